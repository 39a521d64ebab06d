// lorkctl send-bulk and the outbox's commands against lork-gpsim: what the platform
// receives (each recipient once), what the journal keeps, and how a batch survives a
// refusal to go on, a stop, a kill and a platform that is down.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iomanip>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/Journal.h"
#include "tools/ChildProcess.h"
#include "tools/EndToEndFixture.h"

using namespace lork;
using namespace lork::e2etest;

namespace {

class BulkEndToEndTest : public EndToEndTest {
protected:
  // The numbers 6010NNNN8 (the simulator accepts them without notices) of aFirst on.
  static std::string Number(int aIndex) {
    std::ostringstream s;
    s << "6010" << std::setw(4) << std::setfill('0') << aIndex << "8";
    return s.str();
  }
  std::string WriteFile(const std::string& aName, const std::string& aText) {
    const std::string file = Dir + "/" + aName;
    std::ofstream(file, std::ios::binary) << aText;
    return file;
  }
  // A list of aCount numbers, one a line.
  std::string WriteList(int aCount, int aFirst = 0) {
    std::string text = "# recipients\n";
    for (int i = aFirst; i < aFirst + aCount; ++i) text += Number(i) + "\n";
    return WriteFile("list.txt", text);
  }
  // How often the platform got the text "Hi <number>".
  int Received(const std::string& aNumber) { return CountOf(Sim->Out(), "Hi " + aNumber + "<"); }

  std::unique_ptr<TJournal> OpenJournal() {
    TJournalOptions o;
    o.Mode = TJournalOptions::Read;
    return std::make_unique<TJournal>(Journal(), o);
  }
  bool JournalExists() const {
    struct stat st {};
    return ::stat(Journal().c_str(), &st) == 0;
  }
};

std::vector<std::string> ErrLines(const TRun& aRun) {
  std::vector<std::string> lines;
  std::istringstream in(aRun.Err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

} // namespace

// 32 lines, two of them numbers that came before in another spelling: 30 messages, each
// received once, the progress on standard error as plain lines (no terminal here).
TEST_F(BulkEndToEndTest, EveryRecipientGetsOneMessageAndTheProgressIsShown) {
  StartSim();
  WriteIni("OutboxRate=1000\r\n");
  std::string text = "# May\n\n";
  for (int i = 0; i < 30; ++i) text += Number(i) + "\n";
  text += "6010 0003-8\n(6010)0007.8\n";
  const std::string list = WriteFile("may.txt", text);
  TRun r = Ctl({"send-bulk", list, "Hi {number}", "--yes"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_TRUE(Contains(r.Lines, "30 recipients, 2 duplicate lines left out")) << ::testing::PrintToString(r.Lines);
  EXPECT_TRUE(Contains(r.Lines, "Batch 1: 30 messages queued")) << ::testing::PrintToString(r.Lines);
  EXPECT_EQ(r.Lines.back(), "Disconnected");
  for (int i = 0; i < 30; ++i) EXPECT_EQ(Received(Number(i)), 1) << Number(i);

  const std::vector<std::string> progress = ErrLines(r);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), "Batch 1: 30/30 100%");
  const std::regex form(R"(Batch 1: \d+/30 \d+%(, 0:\d\d left)?)");
  for (const std::string& line : progress) EXPECT_TRUE(std::regex_match(line, form)) << line;
  EXPECT_EQ(r.Err.find('\r'), std::string::npos);

  auto journal = OpenJournal();
  const std::vector<TJournalBatch> batches = journal->Batches(false);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].Name, "may.txt");
  const TJournalBatchCounts counts = journal->BatchCounts(batches[0].Id);
  EXPECT_EQ(counts.Total, 30);
  EXPECT_EQ(counts.Sent, 30);
}

// A file with bad lines: each is named with its line number, nothing is queued and no
// session is opened.
TEST_F(BulkEndToEndTest, BadLinesAreAllReportedAndNothingIsQueued) {
  StartSim();
  WriteIni();
  struct TCase {
    std::string File, Text;
    std::vector<std::string> Errors; // after "<file>: "
  };
  const std::vector<TCase> cases = {
      {"601000018\nabc\n601000028\n\nx y\n601000038\n", "Hi",
       {"line 2: \"abc\" is not a phone number (up to 15 digits) or an alias",
        "line 5: \"x y\" is not a phone number (up to 15 digits) or an alias"}},
      {"number,name\n601000018,Ann\n601000028\n", "Hi {nick}", {"the message text: {nick} names no column of the file"}},
      {"601000018\n", "", {"the message text: no message text given and no \"text\" or \"message\" column"}},
      {"# nobody\n\n", "Hi", {"no recipients"}},
  };
  for (const TCase& c : cases) {
    const std::string file = WriteFile("bad.txt", c.File);
    std::vector<std::string> args = {"send-bulk", file, "--yes"};
    if (!c.Text.empty()) args.insert(args.begin() + 2, c.Text);
    TRun r = Ctl(args);
    EXPECT_EQ(r.Code, 2) << c.File;
    EXPECT_TRUE(r.Lines.empty()) << ::testing::PrintToString(r.Lines);
    std::vector<std::string> expected;
    for (const std::string& e : c.Errors) expected.push_back("lorkctl: " + file + ": " + e);
    EXPECT_EQ(ErrLines(r), expected) << c.File;
  }
  EXPECT_FALSE(JournalExists());
  EXPECT_EQ(CountOf(Sim->Out(), "command=\"hello\""), 0);

  TRun missing = Ctl({"send-bulk", Dir + "/absent.txt", "Hi", "--yes"});
  EXPECT_EQ(missing.Code, 2);
  EXPECT_EQ(missing.Err, "lorkctl: Cannot read \"" + Dir + "/absent.txt\"\n");
}

// Without --yes the question is asked; anything but yes, the end of the input too, queues
// nothing.
TEST_F(BulkEndToEndTest, WithoutConfirmationNothingIsQueued) {
  StartSim();
  WriteIni("OutboxRate=1000\r\n");
  const std::string list = WriteList(3);
  struct TCase {
    std::string Input;
    int Code;
  };
  const std::vector<TCase> cases = {{"n\n", 1}, {"", 1}, {"yess\n", 1}, {"\n", 1}, {"YES\n", 0}};
  for (const TCase& c : cases) {
    const std::string input = WriteFile("answer", c.Input);
    TRun r = Ctl({"send-bulk", list, "Hi {number}"}, true, input);
    EXPECT_EQ(r.Code, c.Code) << "[" << c.Input << "] " << r.Err;
    EXPECT_EQ(r.Err.rfind("Queue 3 messages? [y/N] ", 0), 0u) << r.Err;
    EXPECT_EQ(r.Err.find("Not confirmed: nothing queued") != std::string::npos, c.Code == 1) << r.Err;
    if (c.Code == 1) {
      EXPECT_FALSE(JournalExists()) << c.Input;
      EXPECT_EQ(Received(Number(0)), 0) << c.Input;
    }
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Received(Number(i)), 1) << Number(i);
}

// Killed while it sends: the next outbox send sends the rest, and what was on its way at
// the kill is "unknown" and not sent again, so no recipient gets a message twice.
TEST_F(BulkEndToEndTest, AfterAKillTheRestIsSentAndNothingTwice) {
  StartSim();
  WriteIni("OutboxRate=100\r\n");
  constexpr int Count = 200;
  const std::string list = WriteList(Count);
  {
    TChildProcess sender(LORKCTL_PATH, {"-I:" + Ini, "send-bulk", list, "Hi {number}", "--yes"});
    ASSERT_TRUE(WaitFor([&] { return CountOf(Sim->Out(), "Hi 6010") >= 40 || !sender.Running(); }, 60000));
    sender.Signal(SIGKILL);
    ASSERT_EQ(sender.Wait(30000), 128 + SIGKILL) << "ended before the kill: " << sender.Err();
  }
  const int before = CountOf(Sim->Out(), "Hi 6010");
  ASSERT_LT(before, Count);

  TRun resume = Ctl({"outbox", "send"});
  EXPECT_EQ(resume.Code, 0) << resume.Err;
  auto journal = OpenJournal();
  int missing = 0;
  for (int i = 0; i < Count; ++i) {
    const int got = Received(Number(i));
    EXPECT_LE(got, 1) << Number(i);
    if (got == 1) continue;
    ++missing;
    TJournalFilter f;
    f.Number = Number(i);
    const std::vector<TJournalRow> rows = journal->Query(f);
    ASSERT_EQ(rows.size(), 1u) << Number(i);
    EXPECT_EQ(rows[0].State, TJournalState::Unknown) << Number(i);
  }
  EXPECT_LE(missing, 1);
  const TJournalBatchCounts counts = journal->BatchCounts(1);
  EXPECT_EQ(counts.Total, Count);
  EXPECT_LE(counts.Unknown, 1);
  EXPECT_EQ(counts.Sent + counts.Unknown, Count);
}

// Stopped by SIGTERM the batch stays queued; the outbox's commands list it, keep it back,
// let it go again, and the next outbox send finishes it.
TEST_F(BulkEndToEndTest, AStoppedBatchIsListedPausedResumedAndFinished) {
  StartSim();
  WriteIni("OutboxRate=20\r\n");
  constexpr int Count = 60;
  const std::string list = WriteList(Count);
  TChildProcess sender(LORKCTL_PATH, {"-I:" + Ini, "send-bulk", list, "Hi {number}", "--yes", "--name", "June"});
  ASSERT_TRUE(WaitFor([&] { return CountOf(Sim->Out(), "Hi 6010") >= 5 || !sender.Running(); }, 60000));
  sender.Signal(SIGTERM);
  EXPECT_EQ(sender.Wait(30000), 128 + SIGTERM) << sender.Err();
  EXPECT_TRUE(sender.WaitForOutput("Stopped: batch 1 keeps ", 1000)) << sender.Out();
  EXPECT_TRUE(sender.WaitForOutput("\"lorkctl outbox send\" sends them", 1000)) << sender.Out();
  EXPECT_TRUE(sender.OutLines().back() == "Disconnected") << sender.Out();
  EXPECT_TRUE(Sim->WaitForOutput("<message command=\"by\"/>", 30000)) << "no clean logout";
  const int sent = CountOf(Sim->Out(), "Hi 6010");
  ASSERT_LT(sent, Count);

  TRun listed = Ctl({"outbox", "list"});
  EXPECT_EQ(listed.Code, 0) << listed.Err;
  ASSERT_EQ(listed.Lines.size(), 2u) << ::testing::PrintToString(listed.Lines);
  EXPECT_EQ(listed.Lines[0], "Outbox: " + std::to_string(Count - sent) + " waiting");
  EXPECT_TRUE(std::regex_match(listed.Lines[1], std::regex("Batch 1 \"June\" of \\d{4}-\\d\\d-\\d\\dT.*: " +
                                                           std::to_string(sent) + "/60 \\d+%, 0:0\\d left")))
      << listed.Lines[1];

  struct TCase {
    std::vector<std::string> Args;
    int Code;
    std::string Line; // the first line of standard output, or the error
  };
  const std::vector<TCase> cases = {
      {{"outbox", "pause", "1"}, 0, "Batch 1 paused"},
      {{"outbox", "send"}, 1, "Outbox: 0 sent, 0 refused, 0 unknown, " + std::to_string(Count - sent) + " waiting"},
      {{"outbox", "pause", "2"}, 1, "lorkctl: No batch 2 in the journal\n"},
      {{"outbox", "resume", "1"}, 0, "Batch 1 resumed"},
      {{"outbox", "send"}, 0, "Outbox: " + std::to_string(Count - sent) + " sent, 0 refused, 0 unknown, 0 waiting"},
      {{"outbox", "cancel", "1"}, 0, "Batch 1 cancelled: 0 messages taken out of the outbox"},
      {{"outbox", "resume", "1"}, 1, "lorkctl: Batch 1 is cancelled\n"},
  };
  for (const TCase& c : cases) {
    TRun r = Ctl(c.Args);
    EXPECT_EQ(r.Code, c.Code) << c.Args[1] << ": " << r.Err;
    if (c.Code == 0 || c.Args[1] == "send")
      EXPECT_TRUE(Contains(r.Lines, c.Line)) << c.Args[1] << ": " << ::testing::PrintToString(r.Lines);
    else
      EXPECT_EQ(r.Err, c.Line) << c.Args[1];
  }
  for (int i = 0; i < Count; ++i) EXPECT_EQ(Received(Number(i)), 1) << Number(i);
  TRun empty = Ctl({"outbox", "list"});
  EXPECT_EQ(empty.Lines, (std::vector<std::string>{"Outbox: 0 waiting"}));
}

// With the platform down a bulk send and an MMS wait in the outbox (status 4), and the
// next outbox send delivers them.
TEST_F(BulkEndToEndTest, WithThePlatformDownTheBatchAndAnMMSWaitForTheNextSession) {
  StartSim();
  const int port = SimPort;
  WriteIni("OutboxRate=1000\r\n");
  Sim.reset();
  const std::string list = WriteList(3);
  TRun bulk = Ctl({"send-bulk", list, "Hi {number}", "--yes"});
  EXPECT_EQ(bulk.Code, 4) << bulk.Err;
  EXPECT_TRUE(Contains(bulk.Lines, "Batch 1: 3 messages stay queued; \"lorkctl outbox send\" sends them"))
      << ::testing::PrintToString(bulk.Lines);

  const std::string mms = WriteFile("mms.xml", "<subject>Later</subject>\n");
  TRun later = Ctl({"send-mms", "601000003", mms});
  EXPECT_EQ(later.Code, 4) << later.Err;
  EXPECT_TRUE(Contains(later.Lines, "Queued: will be sent when connected")) << ::testing::PrintToString(later.Lines);
  EXPECT_TRUE(Contains(later.Lines, "The platform is not reachable: the message is kept in the outbox (4 waiting)"))
      << ::testing::PrintToString(later.Lines);
  TRun waiting = Ctl({"history", "601000003"});
  ASSERT_EQ(waiting.Lines.size(), 1u) << waiting.Err;
  EXPECT_NE(waiting.Lines[0].find(" mms    queued "), std::string::npos) << waiting.Lines[0];

  StartSim({}, port);
  TRun sent = Ctl({"outbox", "send"});
  EXPECT_EQ(sent.Code, 0) << sent.Err;
  EXPECT_TRUE(Contains(sent.Lines, "Outbox: 4 sent, 0 refused, 0 unknown, 0 waiting"))
      << ::testing::PrintToString(sent.Lines);
  EXPECT_EQ(CountOf(Sim->Out(), "<subject>Later</subject>"), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Received(Number(i)), 1) << Number(i);
  TRun history = Ctl({"history", "601000003"});
  ASSERT_EQ(history.Lines.size(), 1u) << history.Err;
  EXPECT_NE(history.Lines[0].find(" mms "), std::string::npos) << history.Lines[0];
  EXPECT_EQ(history.Lines[0].find(" queued "), std::string::npos) << history.Lines[0];
}

// The platform goes away while the batch is sent: lorkctl ends with status 4, the rest
// stays queued, and once the platform is back the rest goes out, nothing twice.
TEST_F(BulkEndToEndTest, APlatformLostOnTheWayLeavesTheRestQueued) {
  StartSim();
  const int port = SimPort;
  WriteIni("OutboxRate=20\r\n");
  constexpr int Count = 40;
  const std::string list = WriteList(Count);
  TChildProcess sender(LORKCTL_PATH, {"-I:" + Ini, "send-bulk", list, "Hi {number}", "--yes"});
  ASSERT_TRUE(WaitFor([&] { return CountOf(Sim->Out(), "Hi 6010") >= 5 || !sender.Running(); }, 60000));
  Sim->Signal(SIGKILL);
  EXPECT_EQ(Sim->Wait(30000), 128 + SIGKILL);
  EXPECT_EQ(sender.Wait(ProgramTimeout), 4) << sender.Err();
  EXPECT_TRUE(sender.WaitForOutput("messages stay queued; \"lorkctl outbox send\" sends them", 1000)) << sender.Out();

  StartSim({}, port);
  TRun resume = Ctl({"outbox", "send"});
  EXPECT_EQ(resume.Code, 0) << resume.Err;
  auto journal = OpenJournal();
  const TJournalBatchCounts counts = journal->BatchCounts(1);
  EXPECT_EQ(counts.Queued + counts.Sending, 0);
  EXPECT_LE(counts.Unknown, 1) << "only the message on its way when the platform went";
  EXPECT_EQ(counts.Sent + counts.Unknown, Count);
  // What the new platform got, each once; what the old one got is gone with it.
  for (int i = 0; i < Count; ++i) EXPECT_LE(Received(Number(i)), 1) << Number(i);
}
