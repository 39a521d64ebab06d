/*
 * Tests the general helpers: printf-like Format, day-number dates with their text forms, integer
 * text conversion, ASCII-only case handling, system error texts and the tick counter. Dates are
 * counted in days from 1899-12-30, with the time of day as the fraction. The DateTimeTextTest
 * fixture replaces the global format settings for its tests and restores them afterwards, so date
 * texts there have a fixed layout.
 */
#include "support/SysUtils.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

using namespace lork;

namespace {

// Holds the expected text next to the Format result, which is computed when the array is built.
struct TFormatCase {
  std::string Expected;
  std::string Actual;
};

TEST(FormatTest, Conversions) {
  const std::int64_t big = std::numeric_limits<std::int64_t>::min();
  const std::uint64_t ubig = std::numeric_limits<std::uint64_t>::max();
  // %x writes upper-case digits like %X, and an int -1 gives eight digits, so each argument is
  // formatted at its own width. %u on the 64-bit minimum reads its bits as unsigned (2^63), a "-"
  // flag wins over "0", and %s also takes numbers.
  const std::array<TFormatCase, 36> cases{{
      {"FF", Format("%x", 255)},
      {"FF", Format("%X", 255)},
      {"0ABC", Format("%.4x", 2748)},
      {"000000FF", Format("%08x", 255)},
      {"FFFFFFFF", Format("%x", -1)},
      {"FFFFFFFFFFFFFFFF", Format("%x", ubig)},
      {"7FFFFFFFFFFFFFFF", Format("%X", std::numeric_limits<std::int64_t>::max())},
      {"42", Format("%d", 42)},
      {"-42", Format("%i", -42)},
      {"-9223372036854775808", Format("%d", big)},
      {"18446744073709551615", Format("%d", ubig)},
      {"18446744073709551615", Format("%u", ubig)},
      {"4294967295", Format("%u", -1)},
      {"4294967295", Format("%u", 4294967295u)},
      {"9223372036854775808", Format("%u", big)},
      {"   42", Format("%5d", 42)},
      {"42   |", Format("%-5d|", 42)},
      {"00042", Format("%05d", 42)},
      {"-0042", Format("%05d", -42)},
      {"-42  |", Format("%-05d|", -42)},
      {"   42", Format("%*d", 5, 42)},
      {"007", Format("%.3d", 7)},
      {"abcdefghijklmnopqrst", Format("%.20s", "abcdefghijklmnopqrstuvwxyz")},
      {"short", Format("%.20s", "short")},
      {"  ab|ab  |", Format("%4s|%-4s|", "ab", "ab")},
      {"42 7", Format("%s %s", 42, 7u)},
      {"A", Format("%c", 'A')},
      {"100%", Format("%d%%", 100)},
      {"1.50", Format("%f", 1.5)},
      {"2.718", Format("%.3f", 2.71828)},
      {"  1.5", Format("%5.1f", 1.5)},
      {"one %d", Format("%s %d", "one")},     // missing argument: written as it stands
      {"%d", Format("%d", "text")},           // wrong kind: written as it stands
      {"%q 5", Format("%q %d", 5)},           // unknown conversion keeps its argument
      {"end %", Format("end %")},
      {"Cannot create file \"a.ini\". No such file or directory",
       Format("Cannot create file \"%s\". %s", std::string("a.ini"), "No such file or directory")},
  }};
  // The index in the message tells which of the 36 cases failed.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].Actual, cases[i].Expected) << "case " << i;
}

// Results of 500 and 300 characters must come back whole, not cut short.
TEST(FormatTest, LongerThanInternalBuffer) {
  std::string text(500, 'x');
  EXPECT_EQ(Format("[%s]", text), "[" + text + "]");
  EXPECT_EQ(Format("%300d", 1), std::string(299, ' ') + "1");
}

// 1900-03-01 is 61: 1899-12-31 is 1, 1900-01-01 is 2, February 1 is 33, and 1900 has 28 February
// days, so 33 + 28 = 61. Year 1 is the lowest date and 9999 the highest.
TEST(DateTimeTest, KnownDates) {
  struct TCase {
    int Y, M, D;
    double Value;
  };
  const std::array<TCase, 8> cases{{
      {1899, 12, 30, 0},
      {1899, 12, 31, 1},
      {1899, 12, 29, -1},
      {1900, 1, 1, 2},
      {1900, 3, 1, 61},
      {2000, 1, 1, 36526},
      {1, 1, 1, -693593},
      {9999, 12, 31, 2958465},
  }};
  for (const auto& c : cases) {
    // The comparison is exact because every whole date encodes to a whole number.
    EXPECT_EQ(EncodeDate(c.Y, c.M, c.D), c.Value) << c.Y << '-' << c.M << '-' << c.D;
    int y, m, d;
    DecodeDate(c.Value, y, m, d);
    EXPECT_EQ((std::array<int, 3>{y, m, d}), (std::array<int, 3>{c.Y, c.M, c.D})) << c.Value;
  }
}

TEST(DateTimeTest, EveryDayRoundTripsAndFollowsTheLast) {
  // 1600 to 2400 covers every kind of leap-year rule (4, 100, 400).
  TDateTime prev = EncodeDate(1599, 12, 31);
  int leapDays = 0;
  for (int y = 1600; y <= 2400; ++y)
    for (int m = 1; m <= 12; ++m)
      for (int d = 1; d <= 31; ++d) {
        TDateTime v;
        // TryEncodeDate rejects days such as April 31, so looping every month over 31 days visits
        // only real dates.
        if (!TryEncodeDate(y, m, d, v)) continue;
        // Consecutive real dates must differ by exactly one day, with no gaps at the century
        // rules.
        ASSERT_EQ(v, prev + 1) << y << '-' << m << '-' << d;
        int yy, mm, dd;
        // The time of day does not move the date. Before 1899-12-30 the value is negative
        // and its fraction counts the other way: the date minus the time of day.
        DecodeDate(v < 0 ? v - 0.75 : v + 0.75, yy, mm, dd);
        ASSERT_TRUE(yy == y && mm == m && dd == d) << y << '-' << m << '-' << d << " gave " << yy << '-' << mm << '-' << dd;
        // 1600 to 2400 hold 201 multiples of 4; 1700, 1800, 1900, 2100, 2200 and 2300 are not leap
        // years, leaving 195.
        if (m == 2 && d == 29) ++leapDays;
        prev = v;
      }
  EXPECT_EQ(leapDays, 195); // 801 years, 3 of each 4 centuries are no leap years
}

TEST(DateTimeTest, InvalidDatesAndTimes) {
  struct TCase {
    int Y, M, D;
  };
  // The rejected dates cover February 29 in century and ordinary years, day 31 in a 30-day month,
  // month and day out of range, and years outside 1 to 9999.
  const std::array<TCase, 9> badDates{{
      {1900, 2, 29}, {2100, 2, 29}, {2023, 2, 29}, {2024, 4, 31}, {2024, 0, 1}, {2024, 13, 1}, {2024, 1, 0}, {0, 1, 1}, {10000, 1, 1},
  }};
  for (const auto& c : badDates) {
    // A failed TryEncodeDate must leave its output untouched, which the preset 123 shows.
    TDateTime v = 123;
    EXPECT_FALSE(TryEncodeDate(c.Y, c.M, c.D, v)) << c.Y << '-' << c.M << '-' << c.D;
    EXPECT_EQ(v, 123);
    EXPECT_THROW(EncodeDate(c.Y, c.M, c.D), EConvertError);
  }
  EXPECT_NO_THROW(EncodeDate(2000, 2, 29));
  EXPECT_NO_THROW(EncodeDate(2024, 2, 29));
  // Valid ranges are hours 0 to 23, minutes and seconds 0 to 59, milliseconds 0 to 999; negatives
  // throw as well.
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 60, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
  EXPECT_THROW(EncodeTime(-1, 0, 0, 0), EConvertError);
}

TEST(DateTimeTest, TextsKnowTheWeekdayAndTheDayOfTheYear) {
  struct TCase {
    TDateTime Value;
    const char* Text; // "%d.%m. %u %j": weekday 1 (Monday) to 7, day of the year
  };
  const std::array<TCase, 6> cases{{
      {EncodeDate(1, 1, 1), "01.01. 1 001"},
      {EncodeDate(1850, 7, 4), "04.07. 4 185"},
      {EncodeDate(1900, 3, 1), "01.03. 4 060"}, // 1900 is no leap year
      {EncodeDate(2000, 2, 29) + 0.999, "29.02. 2 060"},
      {EncodeDate(2024, 12, 31), "31.12. 2 366"},
      {EncodeDate(9999, 12, 31), "31.12. 5 365"},
  }};
  for (const auto& c : cases) EXPECT_EQ(FormatDateTimeStr("%d.%m. %u %j", c.Value), c.Text) << c.Value;
}

TEST(DateTimeTest, ValuesBeyondTheCalendarStayOnItsEdges) {
  int y, m, d;
  // The decoder reaches one day past the highest encodable date, but values far beyond it clamp to
  // 32767-12-31, and values before year 1 give all zeros.
  DecodeDate(EncodeDate(9999, 12, 31) + 1, y, m, d); // no EncodeDate makes it, a sum can
  EXPECT_EQ((std::array<int, 3>{y, m, d}), (std::array<int, 3>{10000, 1, 1}));
  DecodeDate(1.2e7, y, m, d); // about year 34750
  EXPECT_EQ((std::array<int, 3>{y, m, d}), (std::array<int, 3>{32767, 12, 31}));
  DecodeDate(EncodeDate(1, 1, 1) - 1, y, m, d);
  EXPECT_EQ((std::array<int, 3>{y, m, d}), (std::array<int, 3>{0, 0, 0}));
}

TEST(DateTimeTest, TimeRoundTripsToTheMillisecond) {
  // Stepping 7 seconds while the milliseconds follow s % 1000 covers many time and millisecond
  // pairs, each of which must survive the floating-point sum with the date.
  for (int s = 0; s < 86400; s += 7) {
    int ms = s % 1000;
    TDateTime t = EncodeDate(2024, 2, 29) + EncodeTime(s / 3600, s / 60 % 60, s % 60, ms);
    int h, n, ss, mss;
    DecodeTime(t, h, n, ss, mss);
    ASSERT_TRUE(h == s / 3600 && n == s / 60 % 60 && ss == s % 60 && mss == ms) << "second " << s;
  }
  int h, n, s, ms;
  DecodeTime(-1.25, h, n, s, ms); // before 1899-12-30 the fraction is still the time of day
  EXPECT_EQ(h, 6);
  int y, m, d;
  // The date of -1.25 is day -1, 1899-12-29: the whole part is taken toward zero, not down to -2.
  DecodeDate(-1.25, y, m, d);
  EXPECT_EQ((std::array<int, 3>{y, m, d}), (std::array<int, 3>{1899, 12, 29}));
}

// Installs fixed day.month.year and hour:minute:second patterns, and TearDown puts the saved
// global settings back so later tests are unaffected.
class DateTimeTextTest : public ::testing::Test {
protected:
  void SetUp() override {
    FSaved = *FormatSettings();
    SetFormatSettings({"%d.%m.%Y", "%H:%M:%S"});
  }
  void TearDown() override { SetFormatSettings(FSaved); }
  TFormatSettings FSaved;
};

TEST_F(DateTimeTextTest, TimeIsLeftOutAtExactlyMidnight) {
  TDateTime day = EncodeDate(2024, 2, 29);
  struct TCase {
    TDateTime Value;
    std::string Expected;
  };
  // The time is left out only when the fraction is exactly zero; 1 ms already shows 00:00:00, and
  // 23:59:59.999 truncates instead of rolling into the next day. Subtracting 6 hours from a date
  // before 1899 makes its negative fraction read as 06:00 on that same date.
  const std::array<TCase, 7> cases{{
      {day, "29.02.2024"},
      {day + EncodeTime(13, 5, 9, 0), "29.02.2024 13:05:09"},
      {day + EncodeTime(0, 0, 0, 1), "29.02.2024 00:00:00"},
      {day + EncodeTime(23, 59, 59, 999), "29.02.2024 23:59:59"},
      {0, "30.12.1899"},
      {EncodeDate(1850, 7, 4) - EncodeTime(6, 0, 0, 0), "04.07.1850 06:00:00"},
      {EncodeDate(2100, 12, 31) + EncodeTime(12, 0, 0, 0), "31.12.2100 12:00:00"},
  }};
  for (const auto& c : cases) EXPECT_EQ(DateTimeToStr(c.Value), c.Expected) << c.Value;
  // DateToStr drops the time of day and TimeToStr drops the date.
  EXPECT_EQ(DateToStr(day + 0.5), "29.02.2024");
  EXPECT_EQ(TimeToStr(day + 0.5), "12:00:00");
}

TEST(SysUtilsTest, IntegerTextConversions) {
  struct TCase {
    std::string Text;
    bool Ok;
    long long Value;
  };
  // Surrounding spaces, a sign, and a "$" or "0x" hex prefix are accepted across the full long
  // long range. Overflow, empty text, a lone sign or prefix, and trailing characters fail, and
  // StrToIntDef then returns the default -5.
  const std::array<TCase, 14> cases{{
      {"42", true, 42},
      {" -42 ", true, -42},
      {"+7", true, 7},
      {"$FF", true, 255},
      {"0x1f", true, 31},
      {"-$10", true, -16},
      {"9223372036854775807", true, std::numeric_limits<long long>::max()},
      {"-9223372036854775808", true, std::numeric_limits<long long>::min()},
      {"-$8000000000000000", true, std::numeric_limits<long long>::min()},
      {"9223372036854775808", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"12x", false, 0},
      {"$", false, 0},
  }};
  for (const auto& c : cases) {
    long long v = 0;
    EXPECT_EQ(TryStrToInt(c.Text, v), c.Ok) << '"' << c.Text << '"';
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << '"' << c.Text << '"';
    }
    EXPECT_EQ(StrToIntDef(c.Text, -5), c.Ok ? c.Value : -5) << '"' << c.Text << '"';
  }
  // StrToInt throws EConvertError quoting the text; reaching ADD_FAILURE means it did not throw.
  try {
    StrToInt("abc");
    ADD_FAILURE() << "no error for abc";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
  }
  EXPECT_EQ(IntToStr(-12), "-12");
}

TEST(SysUtilsTest, TextComparisonIgnoresAsciiCaseOnly) {
  EXPECT_TRUE(SameText("GP_IP_XA_GP", "gp_ip_xa_gp"));
  EXPECT_FALSE(SameText("abc", "abcd"));
  // Only ASCII letters change case, so bytes above 0x7F are compared and copied as they are.
  EXPECT_FALSE(SameText("\xE4", "\xC4"));
  // CompareText returns exactly -1, 0 or 1, and a shorter prefix sorts first.
  EXPECT_EQ(CompareText("a", "B"), -1);
  EXPECT_EQ(CompareText("b", "A"), 1);
  EXPECT_EQ(CompareText("ab", "AB"), 0);
  EXPECT_EQ(CompareText("ab", "abc"), -1);
  EXPECT_EQ(UpperCase("aZ\xE4"), "AZ\xE4");
  EXPECT_EQ(LowerCase("Az\xC4"), "az\xC4");
  EXPECT_EQ(SysErrorMessage(ENOENT), "No such file or directory");
}

TEST(SysUtilsTest, TickCounterAdvances) {
  std::uint32_t start = GetTickCount();
  // Waits until the counter changes, giving up after 5000 ticks. The signed difference keeps the
  // deadline check correct when the 32-bit counter wraps between start and deadline.
  std::uint32_t deadline = start + 5000;
  std::uint32_t now = start;
  while (now == start && static_cast<std::int32_t>(deadline - now) > 0) now = GetTickCount();
  EXPECT_NE(now, start);
}

} // namespace
