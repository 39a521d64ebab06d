// lorkctl history against a journal written here: its lines, filters and CSV, and what it
// says and returns when there is no journal to read.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/Journal.h"
#include "app/JournalConsts.h"
#include "support/SysUtils.h"
#include "support/TempDir.h"
#include "tools/ChildProcess.h"
#include "tools/CtlCommandLine.h"
#include "tools/ToolsConsts.h"
#include "common/EnvVar.h"

using namespace lork;

namespace {

constexpr std::int64_t T0 = 1715083200000; // 2024-05-07T12:00:00Z
// Times are milliseconds since the epoch; SetUp moves the journal clock forward by Hour between
// entries, which gives the one-hour steps in the expected lines.
constexpr std::int64_t Hour = 3600000;

// One run of the program: its exit code (-1 if it did not end within the wait), its standard
// output split into lines and its standard error.
struct TRun {
  int Code = -1;
  std::vector<std::string> Lines;
  std::string Err;
};

// Each test gets its own temporary folder holding a journal and a settings file whose client
// section points at that journal; with TZ at UTC, times print with the Z suffix.
class CtlHistoryTest : public ::testing::Test {
protected:
  TTempDir Dir;
  std::string Journal = Dir.File("journal.db");
  std::string Ini = Dir.File("lork.ini");
  TEnvVar Zone{"TZ", "UTC0"}; // lorkctl shows local time

  // Writes five entries an hour apart: a delivered SMS, a refused SMS, a text reply, a binary
  // reply and an MMS that is never sent. The clock lambda reads clock by reference, so each
  // increment changes the time of the next entry, and j ends with SetUp, before clock does.
  void SetUp() override {
    WriteIni("JournalFile=" + Journal);
    std::int64_t clock = T0;
    TJournalOptions o;
    o.Clock = [&] { return clock; };
    TJournal j(Journal, o);
    const std::int64_t session = j.BeginSession("1000");
    TJournalOutbound sms;
    sms.Number = "601000111";
    sms.Content = "Hello Anna";
    const std::int64_t hello = j.AddOutbound(sms);
    j.Sent(hello, session, 1001);
    // The receipt carries the same session and 1001 as the Sent call, which makes the first
    // message delivered.
    j.Receipt(session, 1001, sms.Number, EncodeDate(2024, 5, 7), EncodeDate(2024, 5, 7));
    clock += Hour;
    sms.Number = "601000222";
    sms.Content = "No \"credit\", sorry";
    // Code 53 and its text are stored with the refusal and appear in brackets after the text.
    j.Refused(j.AddOutbound(sms), 53, "User has no credit");
    clock += Hour;
    TJournalInbound mo;
    mo.Number = "601000111";
    mo.PlatformId = "5002";
    // The escape byte is expected to print as \x1B, so the reply cannot act on a terminal.
    mo.Content = "Yes\x1b[31m please";
    j.AddInbound(mo, session);
    clock += Hour;
    mo.Kind = TJournalKind::BinarySMS;
    mo.Number = "601000333";
    // Binary content is two raw bytes, shown as the hex digits 01AB.
    mo.Content = std::string("\x01\xAB", 2);
    j.AddInbound(mo, session);
    clock += Hour;
    TJournalOutbound mms;
    mms.Kind = TJournalKind::MMS;
    mms.Number = "601000444";
    mms.Content = "<content>x</content>";
    // An MMS that is added but never sent stays in the sending state and is shown as its byte
    // count, 20.
    j.AddOutbound(mms);
  }

  // Replaces the whole settings file with CRLF line ends; aClientLines become the body of the
  // [LORK-Client] section.
  void WriteIni(const std::string& aClientLines) {
    std::ofstream f(Ini, std::ios::binary | std::ios::trunc);
    f << "[LORK-Client]\r\n" << aClientLines << "\r\n\r\n[LORK]\r\nUser=demo\r\n";
  }

  // Wait joins the output readers once the process has ended, so OutLines and Err return
  // everything the program printed.
  TRun Ctl(const std::vector<std::string>& aArgs) {
    TChildProcess p(LORKCTL_PATH, aArgs);
    TRun r;
    r.Code = p.Wait(60000);
    r.Lines = p.OutLines();
    r.Err = p.Err();
    return r;
  }
};

// Expected lines run newest first. A number matches any part of it ("0222"), a state matches
// regardless of case ("Refused"), --since includes an entry stamped exactly at that time, and a
// filter that matches nothing still exits 0 with no output.
TEST_F(CtlHistoryTest, PrintsTheJournalNewestFirstFilteredByNumberStateAndDate) {
  const std::string anna = "2024-05-07T12:00:00Z out sms    delivered 601000111 \"Hello Anna\"";
  const std::string refused = "2024-05-07T13:00:00Z out sms    refused   601000222 \"No \"credit\", sorry\" "
                              "[53 User has no credit]";
  const std::string reply = "2024-05-07T14:00:00Z in  sms    received  601000111 \"Yes\\x1B[31m please\"";
  const std::string binary = "2024-05-07T15:00:00Z in  binary received  601000333 \"01AB\"";
  const std::string mms = "2024-05-07T16:00:00Z out mms    sending   601000444 \"(20 bytes)\"";
  struct TCase {
    std::vector<std::string> Args;
    std::vector<std::string> Lines;
  };
  const std::array<TCase, 7> cases{{
      {{"history"}, {mms, binary, reply, refused, anna}},
      {{"history", "601000111"}, {reply, anna}},
      {{"history", "0222"}, {refused}},
      {{"history", "--state", "Refused"}, {refused}},
      {{"history", "--since", "2024-05-07T14:00:00Z"}, {mms, binary, reply}},
      {{"history", "601000111", "--since=2024-05-07 13:30:00+00:00", "--state", "received"}, {reply}},
      {{"history", "999"}, {}},
  }};
  for (const TCase& c : cases) {
    std::vector<std::string> args = {"-I:" + Ini};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TRun r = Ctl(args);
    std::string shown;
    for (const std::string& a : c.Args) shown += a + " ";
    EXPECT_EQ(r.Code, 0) << shown << r.Err;
    EXPECT_EQ(r.Lines, c.Lines) << shown;
    EXPECT_EQ(r.Err, "") << shown;
  }
}

// CSV lines end in CRLF, so each line split on '\n' keeps a trailing '\r'; a field holding quotes
// or a comma is quoted, with its inner quotes doubled.
TEST_F(CtlHistoryTest, CsvHasAHeaderLineAndQuotesWhatNeedsIt) {
  const TRun r = Ctl({"-I:" + Ini, "history", "--csv", "--state", "refused"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  ASSERT_EQ(r.Lines.size(), 2u);
  EXPECT_EQ(r.Lines[0], "id,direction,kind,state,number,cc,bcc,app_addr,text,created,sent,accepted,delivered,"
                        "received,submitted,done,our_id,platform_id,code,code_text\r");
  EXPECT_EQ(r.Lines[1], "2,out,sms,refused,601000222,,,,\"No \"\"credit\"\", sorry\",2024-05-07T13:00:00Z,,,,,,,,,53,"
                        "User has no credit\r");
  const TRun all = Ctl({"-I:" + Ini, "history", "--csv"});
  // A header plus the five entries.
  EXPECT_EQ(all.Lines.size(), 6u);
  EXPECT_NE(all.Lines[2].find(",in,binary,received,601000333,,,,01AB,"), std::string::npos) << all.Lines[2];
}

// Four cases with no readable journal: the journal turned off with NUL, a path that does not
// exist, a newer schema, and no JournalFile with a settings file that does not exist, where the
// journal path is derived from XDG_DATA_HOME and the settings file's base name.
TEST_F(CtlHistoryTest, WithoutAJournalItSaysWhyAndEndsWithStatusThree) {
  const std::string missing = Dir.File("none/j.db");
  const std::string newer = Dir.File("newer.db");
  {
    // Opening the journal creates the file; it is closed at the end of this scope, before its
    // bytes are edited.
    TJournal j(newer, TJournalOptions{});
  }
  {
    // A journal of a later version of the program.
    std::string bytes = TTempDir::Read(newer);
    bytes[63] = 9; // the schema version: the header's big-endian word at offset 60
    TTempDir::Write(newer, bytes);
    // The -wal and -shm files beside the journal are removed, leaving only the edited file.
    std::remove((newer + "-wal").c_str());
    std::remove((newer + "-shm").c_str());
  }
  // Sets XDG_DATA_HOME for the rest of the test; the fourth case's journal path depends on it.
  TEnvVar data("XDG_DATA_HOME", Dir.File("data").c_str());
  struct TCase {
    std::string IniLines;
    std::string IniFile; // empty: the fixture's
    std::string Message;
  };
  const std::array<TCase, 4> cases{{
      {"JournalFile=NUL", "", Format(SCtlJournalOff, Ini)},
      {"JournalFile=" + missing, "", Format(SJournalMissing, missing)},
      {"JournalFile=" + newer, "", Format(SJournalNewer, newer, 9, JournalSchemaVersion)},
      {"", Dir.File("absent.INI"), Format(SJournalMissing, Dir.File("data") + "/lork/absent.db")},
  }};
  for (const TCase& c : cases) {
    WriteIni(c.IniLines);
    const TRun r = Ctl({"-I:" + (c.IniFile.empty() ? Ini : c.IniFile), "history"});
    // Each case must exit with status 3, print a single "lorkctl: "-prefixed line on standard
    // error and print nothing on standard output.
    EXPECT_EQ(r.Code, 3) << c.IniLines;
    EXPECT_EQ(r.Err, "lorkctl: " + c.Message + "\n") << c.IniLines;
    EXPECT_TRUE(r.Lines.empty()) << c.IniLines;
  }
  // The path that did not exist must still be absent after the runs, so reading history never
  // creates a journal.
  EXPECT_NE(::access(missing.c_str(), F_OK), 0) << "a reader makes no journal";
  const TRun bad = Ctl({"-I:" + Ini, "history", "--state", "lost"});
  // An unknown state is a usage error, reported with status 2, not 3.
  EXPECT_EQ(bad.Code, 2);
  EXPECT_NE(bad.Err.find("--state: " + Format(SJournalBadState, "lost", JournalStateList())), std::string::npos)
      << bad.Err;
}

// Parser-only checks of history's operand and options; no process is started.
TEST(CtlCommandLine, HistoryTakesANumberAStateADateAndCsv) {
  const TCtlArgs all = ParseCtlArgs({"history"});
  EXPECT_EQ(all.Command, TCtlCommand::History);
  EXPECT_EQ(all.Number, "");
  EXPECT_EQ(all.State, "");
  EXPECT_EQ(all.Since, 0);
  EXPECT_FALSE(all.Csv);
  const TCtlArgs some = ParseCtlArgs({"--csv", "history", "601", "--state", "delivered", "--since", "2024-05-07T00:00Z"});
  EXPECT_EQ(some.Number, "601");
  EXPECT_EQ(some.State, "delivered");
  // The date, given in UTC without seconds, becomes 1715040000000 ms, which is T0 minus 43200000
  // ms (12 hours).
  EXPECT_EQ(some.Since, 1715040000000);
  EXPECT_TRUE(some.Csv);

  struct TCase {
    std::vector<std::string> Args;
    std::string MessagePart;
  };
  const std::array<TCase, 7> cases{{
      {{"history", "--state", "lost"}, "--state: \"lost\" is not a state: one of queued, sending,"},
      {{"history", "--since", "yesterday"}, "--since: " + Format(SJournalBadDate, "yesterday")},
      {{"history", "--since", "2024-02-30"}, "--since: \"2024-02-30\" is not a date"},
      {{"history", "601", "602"}, "Too many arguments for \"history\": \"602\""},
      {{"history", "--wait", "1"}, "Option --wait does not apply to \"history\""},
      {{"inquire", "--csv"}, "Option --csv does not apply to \"inquire\""},
      {{"listen", "--since", "2024-05-07"}, "Option --since does not apply to \"listen\""},
  }};
  for (const TCase& c : cases) {
    try {
      ParseCtlArgs(c.Args);
      // The last argument is printed because it is the one each row's message is about.
      ADD_FAILURE() << "accepted: " << c.Args.back();
    } catch (const ECtlUsage& e) {
      EXPECT_NE(e.Message().find(c.MessagePart), std::string::npos) << c.Args.back() << " -> " << e.Message();
    }
  }
  EXPECT_NE(CtlUsage().find("history [NUMBER] [--state STATE] [--since DATE] [--csv]"), std::string::npos);
}

} // namespace
