// Reading the journal: the history's filters and pages, CSV export, counts for the chart,
// and the dates they take and show.

#include <array>
#include <ctime>
#include <sstream>

#include "app/JournalTestSupport.h"
#include "app/JournalTime.h"
#include "support/StringList.h"
#include "support/SysUtils.h"

using namespace lork;
using namespace lork::journaltest;

namespace {

using S = TJournalState;

TEST(JournalTimeTest, ReadsIsoDatesInLocalTimeOrWithTheirOffset) {
  // A POSIX zone at UTC+2 with no summer time.
  TTimeZone zone("<+02>-2");
  struct TCase {
    const char* Text;
    std::optional<std::int64_t> Expected;
  };
  // T0 is 2024-05-07T12:00Z, 14:00 here. A bare date is local midnight, 14 hours earlier, and
  // 2024-02-29 is 68 days before 2024-05-07. Rejected: 29 February of a common year, month 13,
  // hour 24, unpadded fields, an hour without minutes, and an offset of one digit.
  const std::array<TCase, 14> cases{{
      {"2024-05-07", T0 - 14 * Hour},
      {"2024-05-07T14:00", T0},
      {"2024-05-07 14:00:30", T0 + 30000},
      {"2024-05-07T12:00:00Z", T0},
      {"2024-05-07T13:30:00+01:30", T0},
      {"2024-05-07T07:00:00-05:00", T0},
      {"2024-02-29", T0 - 68 * Day - 14 * Hour},
      {"2023-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-05-07T24:00", std::nullopt},
      {"2024-5-7", std::nullopt},
      {"2024-05-07T14", std::nullopt},
      {"2024-05-07T14:00:00+2", std::nullopt},
      {"yesterday", std::nullopt},
  }};
  for (const TCase& c : cases) {
    std::int64_t value = 0;
    const bool ok = ParseIsoDateTime(c.Text, value);
    EXPECT_EQ(ok, c.Expected.has_value()) << c.Text;
    // The value is checked only when the parse succeeded.
    if (ok && c.Expected) {
      EXPECT_EQ(value, *c.Expected) << c.Text;
    }
  }
  // The local zone's offset is written out.
  EXPECT_EQ(IsoDateTime(T0), "2024-05-07T14:00:00+02:00");
  // Zero stands for no time and prints as empty.
  EXPECT_EQ(IsoDateTime(0), "");
  TTimeZone utc("UTC0");
  // In UTC the zone is written as Z, and milliseconds are dropped: T0+999 prints as 12:00:00Z.
  EXPECT_EQ(IsoDateTime(T0 + 999), "2024-05-07T12:00:00Z");
  std::int64_t back = 0;
  // Whole seconds survive the round trip: T0+61000 is 12:01:01Z and reads back the same.
  ASSERT_TRUE(ParseIsoDateTime(IsoDateTime(T0 + 61000), back));
  EXPECT_EQ(back, T0 + 61000);
}

// A local time the platform gives (a submit or delivery time) comes back as the instant it
// named, through every offset and both sides of the summer time's changes; a change of TZ
// takes effect at once.
TEST(JournalTimeTest, LocalTimesConvertToTheirInstantInEveryZoneAndHour) {
  // A zone with European-style summer time, one with a -3:30 offset, one at +10:30/+11 whose
  // summer spans the new year, and UTC.
  const std::array<const char*, 4> zones{"CET-1CEST,M3.5.0,M10.5.0/3", "NST3:30NDT,M3.2.0,M11.1.0",
                                         "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0/2", "UTC0"};
  for (const char* name : zones) {
    TTimeZone zone(name);
    const std::time_t from = 1704067200; // 2024-01-01T00:00:00Z
    // A step of 2233 s over the whole leap year 2024 lands on many different hours, minutes and
    // seconds.
    for (std::time_t t = from; t < from + 366 * 86400; t += 37 * 60 + 13) {
      std::tm before{}, at{}, after{};
      // If the offset two hours before or after differs from the offset at t, a change lies near
      // t; tm_gmtoff is the glibc/BSD field.
      const std::time_t early = t - 7200, late = t + 7200;
      localtime_r(&early, &before);
      localtime_r(&t, &at);
      localtime_r(&late, &after);
      // An hour that is skipped or comes twice names no one instant.
      if (before.tm_gmtoff != at.tm_gmtoff || after.tm_gmtoff != at.tm_gmtoff) continue;
      // Only to vary the milliseconds: t is in seconds, so t % 1000 is just a spread of values.
      const int ms = static_cast<int>(t % 1000);
      const TDateTime local = EncodeDate(at.tm_year + 1900, at.tm_mon + 1, at.tm_mday) +
                              EncodeTime(at.tm_hour, at.tm_min, at.tm_sec, ms);
      ASSERT_EQ(UnixMsFromDateTime(local), static_cast<std::int64_t>(t) * 1000 + ms) << name << " at " << t;
    }
  }
  // Noon as a local wall time.
  const TDateTime noon = EncodeDate(2024, 5, 7) + EncodeTime(12, 0, 0, 0);
  {
    TTimeZone utc("UTC0");
    // In UTC, noon is T0.
    EXPECT_EQ(UnixMsFromDateTime(noon), T0);
  }
  TTimeZone east("<+02>-2");
  // The zone set on the line before takes effect at once: noon at +02 is 10:00Z.
  EXPECT_EQ(UnixMsFromDateTime(noon), T0 - 2 * Hour);
}

TEST(JournalCsvTest, FieldsAreQuotedAndFormulasDisarmedButNumbersKept) {
  struct TCase {
    const char* Text;
    const char* Expected;
  };
  // Commas, quotes and CRLF force quoting with doubled quotes. A leading +, -, =, @ or tab gets an
  // apostrophe unless the whole field is a number, so +420601000123, -5 and -2.5 stay as they are
  // while "+1 (800)" and "-2+3" do not. =HYPERLINK gets both the apostrophe and quoting.
  const std::array<TCase, 13> cases{{
      {"", ""},
      {"Hello", "Hello"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"+420601000123", "+420601000123"},
      {"-5", "-5"},
      {"-2.5", "-2.5"},
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1 (800)", "'+1 (800)"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tcmd", "'\tcmd"},
  }};
  for (const TCase& c : cases) EXPECT_EQ(CsvField(c.Text), c.Expected) << c.Text;
}

class JournalQueryTest : public JournalFixture {
protected:
  // The member initializers run before SetUp, so Session exists when SetUp adds the messages.
  std::unique_ptr<TJournal> J = Open();
  std::int64_t Session = J->BeginSession("1000");

  // The first message is at T0, the sixth at T0+5h.
  void SetUp() override {
    // Oldest first; one hour apart.
    Add("601000111", "Hello Anna", S::Delivered);
    Add("601000222", "50% off today", S::Failed);
    AddIn("601000111", "Yes please");
    Add("601000333", "hello again", S::Queued);
    AddIn("420601000222", "STOP");
    Add("601000111", "Last call", S::Sent);
  }
  void Add(const std::string& aNumber, const std::string& aText, S aState) {
    // Queued stays queued; every other message is sent with the next platform id, then a receipt
    // or an error moves it on.
    const std::int64_t m = J->AddOutbound(Sms(aNumber, aText), aState == S::Queued ? S::Queued : S::Sending);
    if (aState != S::Queued) J->Sent(m, Session, ++FId);
    if (aState == S::Delivered) J->Receipt(Session, FId, aNumber, 1, 1);
    if (aState == S::Failed) J->Error(Session, FId, "sms", 1);
    Clock += Hour;
  }
  void AddIn(const std::string& aNumber, const std::string& aText) {
    // Inbound platform ids come from the same counter as the outbound ones.
    J->AddInbound(Mo(std::to_string(++FId), aNumber, aText), Session);
    Clock += Hour;
  }
  std::string Texts(const TJournalFilter& aFilter) {
    std::string texts;
    // Contents in the order Query returns them, joined by "|".
    for (const TJournalRow& r : J->Query(aFilter)) texts += (texts.empty() ? "" : "|") + r.Content;
    return texts;
  }

private:
  // The first id handed out is 1001.
  std::int64_t FId = 1000;
};

TEST_F(JournalQueryTest, FiltersCombineAndListNewestFirst) {
  struct TCase {
    const char* Name;
    TJournalFilter Filter;
    const char* Expected;
  };
  // Number matches part of a number, so "0222" finds both numbers that contain it; text ignores
  // letter case; % and _ match only themselves; Since includes its instant, while Until excludes
  // its own ("Yes please" at T0+2h falls outside "until").
  const std::array<TCase, 12> cases{{
      {"everything", {}, "Last call|STOP|hello again|Yes please|50% off today|Hello Anna"},
      {"a number", {.Number = "601000111"}, "Last call|Yes please|Hello Anna"},
      {"part of a number", {.Number = "0222"}, "STOP|50% off today"},
      {"text, any letter case", {.Text = "HELLO"}, "hello again|Hello Anna"},
      {"a wildcard taken as it stands", {.Text = "50%"}, "50% off today"},
      {"an underscore too", {.Text = "_"}, ""},
      {"a state", {.State = S::Delivered}, "Hello Anna"},
      {"inbound", {.Direction = TJournalDirection::Inbound}, "STOP|Yes please"},
      {"since", {.Since = T0 + 3 * Hour}, "Last call|STOP|hello again"},
      {"until", {.Until = T0 + 2 * Hour}, "50% off today|Hello Anna"},
      {"a range and a number", {.Number = "111", .Since = T0 + Hour, .Until = T0 + 5 * Hour}, "Yes please"},
      {"a limit", {.Limit = 2}, "Last call|STOP"},
  }};
  for (const TCase& c : cases) EXPECT_EQ(Texts(c.Filter), c.Expected) << c.Name;
}

TEST_F(JournalQueryTest, PagesFollowTheLastIdWithoutGapsOrRepeats) {
  // 19 more rows with one number: pages of 7, 7 and 5.
  for (int i = 0; i < 19; ++i) AddIn("601000999", "page " + std::to_string(i));
  TJournalFilter filter{.Number = "601000999", .Limit = 7};
  std::vector<std::int64_t> ids;
  std::vector<std::size_t> sizes;
  for (;;) {
    const std::vector<TJournalRow> page = J->Query(filter);
    sizes.push_back(page.size());
    for (const TJournalRow& r : page) ids.push_back(r.Id);
    if (page.size() < 7) break;
    // The next page takes only ids below the last one shown.
    filter.BeforeId = page.back().Id;
  }
  // The short third page ends the loop; a count of 21 would need one more, empty, page.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{7, 7, 5}));
  ASSERT_EQ(ids.size(), 19u);
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_LT(ids[i], ids[i - 1]);
}

TEST_F(JournalQueryTest, CsvHasAHeaderIsoDatesAndEveryMatchingRowPastOnePage) {
  // UTC, so the dates are written with Z.
  TTimeZone zone("UTC0");
  TJournalInbound binary = Mo("77", "601000444", std::string("\x01\xAB", 2));
  binary.Kind = TJournalKind::BinarySMS;
  // SetUp left the clock at T0+6h, which is 18:00Z; the binary content is written as hex.
  J->AddInbound(binary, Session);
  std::ostringstream out;
  J->ExportCsv({.Number = "601000444"}, out);
  TStringList lines;
  lines.SetText(out.str());
  ASSERT_EQ(lines.Count(), 2) << out.str();
  EXPECT_EQ(lines[0], "id,direction,kind,state,number,cc,bcc,app_addr,text,created,sent,accepted,delivered,received,"
                      "submitted,done,our_id,platform_id,code,code_text");
  EXPECT_NE(lines[1].find(",in,binary,received,601000444,,,1234,01AB,2024-05-07T18:00:00Z,,,,2024-05-07T18:00:00Z,,,,77,,"),
            std::string::npos)
      << lines[1];
  EXPECT_EQ(out.str().substr(out.str().size() - 2), "\r\n");

  // 1005 rows, more than one page of 1000.
  for (int i = 0; i < 1005; ++i) J->AddInbound(Mo(std::to_string(5000 + i), "601000777", "bulk"), Session);
  std::ostringstream all;
  J->ExportCsv({.Number = "601000777", .Limit = 3}, all);
  lines.SetText(all.str());
  // The export writes every matching row; the filter's Limit does not cut it.
  EXPECT_EQ(lines.Count(), 1 + 1005) << "the filter's limit is not the export's";
}

TEST_F(JournalQueryTest, CountTakesTheFilterButNotItsPaging) {
  struct TCase {
    const char* Name;
    TJournalFilter Filter;
    std::int64_t Expected;
  };
  // "hello" matches in any case; the range [T0+1h, T0+3h) holds the messages at 13:00 and 14:00;
  // paging fields do not narrow a count.
  const std::array<TCase, 6> cases{{
      {"everything", {}, 6},
      {"a number", {.Number = "601000111"}, 3},
      {"text", {.Text = "hello"}, 2},
      {"a state and a direction", {.State = S::Received, .Direction = TJournalDirection::Inbound}, 2},
      {"a range", {.Since = T0 + Hour, .Until = T0 + 3 * Hour}, 2},
      {"paging ignored", {.BeforeId = 2, .Limit = 1}, 6},
  }};
  for (const TCase& c : cases) EXPECT_EQ(J->Count(c.Filter), c.Expected) << c.Name;
}

TEST_F(JournalQueryTest, CsvExportTellsItsProgressPerPageAndStopsWhenAsked) {
  for (int i = 0; i < 2500; ++i) J->AddInbound(Mo(std::to_string(5000 + i), "601000777", "bulk"), Session);
  std::vector<std::int64_t> heard;
  std::ostringstream all;
  // Called after each page with the running total of rows; returning true goes on.
  EXPECT_EQ(J->ExportCsv({.Number = "601000777"}, all, [&](std::int64_t aRows) {
    heard.push_back(aRows);
    return true;
  }), 2500);
  EXPECT_EQ(heard, (std::vector<std::int64_t>{1000, 2000, 2500}));
  std::ostringstream part;
  // Returning false stops after the first page and returns the rows written so far.
  EXPECT_EQ(J->ExportCsv({.Number = "601000777"}, part, [](std::int64_t) { return false; }), 1000);
  TStringList lines;
  lines.SetText(part.str());
  EXPECT_EQ(lines.Count(), 1 + 1000) << "stopped after the first page";
}

TEST_F(JournalQueryTest, CountsPerHourAndDayOfWhatWasSentAndHowItEnded) {
  // UTC, so days start at midnight UTC.
  TTimeZone zone("UTC0");
  // The fixture: 12:00 delivered, 13:00 failed, 15:00 queued (not sent), 17:00 sent.
  const std::vector<TJournalCount> hours = J->Counts(T0, T0 + Day, false);
  ASSERT_EQ(hours.size(), 3u);
  EXPECT_EQ(hours[0].Start, T0);
  EXPECT_EQ(hours[0].Sent, 1);
  EXPECT_EQ(hours[0].Delivered, 1);
  EXPECT_EQ(hours[1].Start, T0 + Hour);
  EXPECT_EQ(hours[1].Failed, 1);
  EXPECT_EQ(hours[2].Start, T0 + 5 * Hour);
  EXPECT_EQ(hours[2].Delivered + hours[2].Failed, 0);
  // 13:00 of the next day.
  Clock = T0 + Day + Hour;
  const std::int64_t next = J->AddOutbound(Sms("601000888", "tomorrow"));
  J->Refused(next, 53, "User has no credit");
  const std::vector<TJournalCount> days = J->Counts(T0 - Day, T0 + 3 * Day, true);
  ASSERT_EQ(days.size(), 2u);
  // Daily buckets start at midnight: T0 is noon, so its day starts at T0-12h.
  EXPECT_EQ(days[0].Start, T0 - 12 * Hour);
  EXPECT_EQ(days[0].Sent, 3);
  EXPECT_EQ(days[0].Delivered, 1);
  EXPECT_EQ(days[0].Failed, 1);
  EXPECT_EQ(days[1].Sent, 1);
  EXPECT_EQ(days[1].Failed, 1) << "a refusal counts as failed";
  // A range with nothing sent gives no buckets at all.
  EXPECT_TRUE(J->Counts(T0 + 10 * Day, T0 + 11 * Day, true).empty());
}

TEST_F(JournalQueryTest, DetailsShowEveryChangeAndAnMMSsContent) {
  TJournalOutbound mms;
  mms.Kind = TJournalKind::MMS;
  mms.Number = "601000500";
  mms.Content = std::string(100000, 'm');
  const std::int64_t m = J->AddOutbound(mms);
  // The newest row, which is the MMS.
  const std::vector<TJournalRow> list = J->Query({.Limit = 1});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Id, m);
  EXPECT_TRUE(list[0].Content.empty()) << "lists leave an MMS's content out";
  EXPECT_EQ(list[0].ContentSize, 100000);
  EXPECT_EQ(J->Details(m)->Message.Content, mms.Content);
  // The text search finds the MMS, but Texts shows "" because its content is left out of the list.
  EXPECT_EQ(Texts({.Text = "mmmm", .Limit = 5}), "") << "found, listed without content";
  EXPECT_EQ(J->Query({.Text = "mmmm"}).size(), 1u);
  // An unknown id gives no value rather than an error.
  EXPECT_FALSE(J->Details(999999).has_value());
}

} // namespace
