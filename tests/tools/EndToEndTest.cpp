// lorkctl against lork-gpsim, both started as programs on loopback ports: what they
// print, how they end, and what lands in the two log files.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>


#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lork/LORKXML.h"
#include "tools/ChildProcess.h"
#include "tools/EndToEndFixture.h"
#include "tools/GPSimPlatform.h"
#include "tools/DrippingPlatform.h"
#include "tools/LoopbackSupport.h"

using namespace lork;

using namespace lork::e2etest;

// Runs lorkctl without -I: and with XDG_CONFIG_HOME pointed into the test's own directory, so the
// settings file it falls back to is Dir/config/lork/lork-client.INI: first absent, then a copy of
// the written ini.
TEST_F(EndToEndTest, WithoutSwitchTheDesktopProgramsSettingsFileIsRead) {
  StartSim();
  WriteIni();
  // Puts XDG_CONFIG_HOME back as it was (or removes it) when the test body ends, even after a
  // failed ASSERT returns early, so later tests in this process see the old environment.
  struct TRestore {
    // Old must be declared before Saved, since members are initialised in declaration order and
    // Saved reads Old.
    const char* Old = std::getenv("XDG_CONFIG_HOME");
    // Saved keeps its own copy, because the string getenv pointed to may change once setenv runs
    // below.
    std::string Saved = Old ? Old : "";
    ~TRestore() {
      if (Old) setenv("XDG_CONFIG_HOME", Saved.c_str(), 1);
      else unsetenv("XDG_CONFIG_HOME");
    }
  } restore;
  setenv("XDG_CONFIG_HOME", (Dir + "/config").c_str(), 1);
  const std::string shared = Dir + "/config/lork/lork-client.INI";

  // Passing false keeps Ctl from adding -I:, so lorkctl has to find the settings file itself; exit
  // 3 names the path it looked for.
  TRun none = Ctl({"inquire"}, false);
  EXPECT_EQ(none.Code, 3);
  EXPECT_EQ(none.Err, "lorkctl: Settings file \"" + shared + "\" not found\n");

  // std::system yields 0 only if both mkdir -p and cp succeeded.
  ASSERT_EQ(std::system(("mkdir -p " + Dir + "/config/lork && cp " + Ini + " " + shared).c_str()), 0);
  TRun found = Ctl({"inquire"}, false);
  EXPECT_EQ(found.Code, 0) << found.Err;
  EXPECT_TRUE(Contains(found.Lines, "Connected")) << found.Err;
}

TEST_F(EndToEndTest, HelpAndBadCommandLines) {
  TRun help = Ctl({"--help"}, false);
  EXPECT_EQ(help.Code, 0);
  ASSERT_FALSE(help.Lines.empty());
  EXPECT_EQ(help.Lines[0], "Usage: lorkctl [-I:FILE] COMMAND [ARGUMENTS] [OPTIONS]");

  // Each case is rejected before any connection: exit 2, nothing on standard output, the error
  // first on standard error and the usage after it.
  struct TCase {
    std::vector<std::string> Args;
    std::string Error;
  };
  const std::vector<TCase> cases = {
      {{}, "lorkctl: No command given\n"},
      {{"send-sms", "601"}, "lorkctl: Too few arguments for \"send-sms\"\n"},
      {{"inquire", "--bogus"}, "lorkctl: Unknown option \"--bogus\"\n"},
  };
  for (const auto& c : cases) {
    TRun r = Ctl(c.Args, false);
    EXPECT_EQ(r.Code, 2);
    EXPECT_TRUE(r.Lines.empty());
    // rfind with position 0 only matches at the very start, so this is a prefix test.
    EXPECT_EQ(r.Err.rfind(c.Error, 0), 0u) << r.Err;
    EXPECT_NE(r.Err.find("Usage: lorkctl"), std::string::npos);
  }

  // --version: the program's name and the package version, nothing else
  for (const std::string program : {"lorkctl", "lork-gpsim"}) {
    // Both programs must print exactly their name, a space and the version, with nothing on
    // standard error.
    TChildProcess version(program == "lorkctl" ? LORKCTL_PATH : LORK_GPSIM_PATH, {"--version"});
    EXPECT_EQ(version.Wait(ProgramTimeout), 0) << program;
    EXPECT_EQ(version.Out(), program + " " + LORK_VERSION + "\n");
    EXPECT_EQ(version.Err(), "") << program;
  }
  // A version without a dot fails here, although the two equalities above would still hold.
  EXPECT_NE(std::string(LORK_VERSION).find('.'), std::string::npos) << LORK_VERSION;

  TChildProcess simHelp(LORK_GPSIM_PATH, {"--help"});
  EXPECT_EQ(simHelp.Wait(ProgramTimeout), 0);
  EXPECT_EQ(simHelp.Out().rfind("Usage: lork-gpsim", 0), 0u);
  // --callback is left out on purpose: the simulator must refuse with exit 2.
  TChildProcess simBad(LORK_GPSIM_PATH, {"--user", "u", "--password", "p"});
  EXPECT_EQ(simBad.Wait(ProgramTimeout), 2);
  EXPECT_EQ(simBad.Err().rfind("lork-gpsim: Option --callback is required", 0), 0u) << simBad.Err();
}

// What lorkctl sends is in the journal that `lorkctl history` reads, with the outcome the
// platform gave: the simulator refuses a number ending in 6 and leaves one ending in 8
// without notices.
TEST_F(EndToEndTest, ASentMessageIsInTheHistory) {
  // Every Ctl is a separate process; they share only the journal file that WriteIni names.
  StartSim();
  WriteIni();
  struct TCase {
    std::string Number, Text, State;
    int Code;
  };
  // The number's last digit picks the outcome: 8 is accepted (exit 0, state sent), 6 is refused
  // (exit 1, state refused); neither writes to standard error.
  const std::vector<TCase> cases = {
      {"601000128", "kept as sent", "sent", 0},
      {"601000126", "no credit", "refused", 1},
  };
  for (const TCase& c : cases) {
    TRun r = Ctl({"send-sms", c.Number, c.Text});
    EXPECT_EQ(r.Code, c.Code) << c.Number << ": " << r.Err;
    EXPECT_EQ(r.Err, "") << c.Number;
  }
  // All sends finish before any history run, and history filtered by number must give exactly one
  // line per number.
  for (const TCase& c : cases) {
    TRun h = Ctl({"history", c.Number});
    EXPECT_EQ(h.Code, 0) << h.Err;
    ASSERT_EQ(h.Lines.size(), 1u) << c.Number;
    const std::string& line = h.Lines[0];
    // The spaces around " out " and the state, and the quotes around the text, keep a match inside
    // the text from counting.
    EXPECT_NE(line.find(" out "), std::string::npos) << line;
    EXPECT_NE(line.find(" " + c.State + " "), std::string::npos) << line;
    EXPECT_NE(line.find("\"" + c.Text + "\""), std::string::npos) << line;
  }
}

TEST_F(EndToEndTest, EveryCommandAgainstTheSimulator) {
  StartSim();
  WriteIni();
  const std::string mms = Dir + "/mms.xml";
  // The temporary stream is flushed and closed at the end of this statement, before send-mms reads
  // the file.
  std::ofstream(mms) << "<subject>Hello</subject>\n<content type=\"text/plain\">Hi</content>\n";

  struct TCase {
    std::vector<std::string> Args;
    int Code;
    std::vector<std::string> Lines; // between "Protocol version" and "Disconnected"
    std::string Err;
  };
  // Cases run in order against one simulator and build on each other: +5 gives 5, -2 gives 3,
  // --absolute sets 9 whatever came before; the rename, the list and the delete then work on
  // Thomas, so the last list fails with exit 1.
  const std::vector<TCase> cases = {
      {{"inquire"}, 0, {}, ""},
      {{"nick", "add", "601000001", "Tom"}, 0, {"Add nick \"601000001\"/\"Tom\""}, ""},
      {{"nick", "add", "601000002", "Tom"}, 1,
       {"Add nick \"601000002\"/\"Tom\"", "Nick name already used", "Failed"}, ""},
      {{"score", "set", "601000001", "Tom", "5"}, 0,
       {"Change score \"601000001\"/\"Tom\": +5", "Current score: Nick=5, Game=5, Total=5"}, ""},
      {{"score", "set", "601000001", "Tom", "-2"}, 0,
       {"Change score \"601000001\"/\"Tom\": -2", "Current score: Nick=3, Game=3, Total=3"}, ""},
      {{"score", "set", "601000001", "Tom", "9", "--absolute"}, 0,
       {"Change score \"601000001\"/\"Tom\": 9", "Current score: Nick=9, Game=9, Total=9"}, ""},
      {{"score", "get", "601000001", "Tom"}, 0,
       {"Get score \"601000001\"/\"Tom\"", "Current score: Nick=9, Game=9, Total=9"}, ""},
      {{"nick", "modify", "601000001", "Tom", "Thomas"}, 0, {"Rename nick \"601000001\"/\"Tom\" -> \"Thomas\""}, ""},
      {{"nick", "list", "601000001"}, 0, {"Get nicks \"601000001\"", "Retrieved nicks: ", "  Thomas"}, ""},
      {{"nick", "delete", "601000001", "Thomas"}, 0, {"Delete nick \"601000001\"/\"Thomas\""}, ""},
      {{"nick", "list", "601000001"}, 1,
       {"Get nicks \"601000001\"", "Player msidsn/nick does not exist", "Failed"}, ""},
      {{"credit", "601000001", "EB9"}, 0,
       {"Display credits: \"601000001\"/\"EB9\"", "Credits: 100, free events: 5"}, ""},
      {{"send-sms", "601000006", "Hi"}, 1, {"Send \"601000006\" \"Hi\"", "User has no credit", "Failed"}, ""},
      {{"send-sms", "601000008", "48690A", "--hex", "--class", "2"}, 0, {"Send \"601000008\" \"48690A\""}, ""},
  };
  // Each case is its own lorkctl session; the messages after the stream operators name the failing
  // case.
  for (const auto& c : cases) {
    TRun r = Ctl(c.Args);
    EXPECT_EQ(r.Code, c.Code) << c.Args[0] << " " << c.Args[1];
    // Standard output must be exactly the opening lines, the case's lines and "Disconnected".
    EXPECT_EQ(r.Lines, Session(c.Lines)) << c.Args[0] << " " << c.Args[1];
    EXPECT_EQ(r.Err, c.Err) << c.Args[0] << " " << c.Args[1];
    // every line once, on one of the two streams ("Connected" of the open included)
    for (const std::string& line : Session(c.Lines))
      EXPECT_EQ(LineCount(r, line), 1) << c.Args[0] << " " << c.Args[1] << ": " << line;
  }

  // Callbacks come back while the session stays open.
  TRun sms = Ctl({"send-sms", "601000000", "Hi there", "--report", "--vp", "2", "--wait", "3"});
  // --wait 3 keeps the session open for the callbacks; the expected Id is written as 1000 * 15 +
  // 1, that is 15001, the same Id the receipt carries below.
  EXPECT_EQ(sms.Code, 0) << sms.Err;
  EXPECT_TRUE(Contains(sms.Lines, "Send \"601000000\" \"Hi there\""));
  EXPECT_TRUE(Contains(sms.Lines, "Accepted- Id=" + std::to_string(1000 * 15 + 1) + " Msisdn=601000000 Code=0"))
      << ::testing::PrintToString(sms.Lines);
  // The receipt carries a time stamp after SCTS=, so only its start is compared.
  EXPECT_TRUE(std::any_of(sms.Lines.begin(), sms.Lines.end(), [](const std::string& l) {
    return l.rfind("Receipt- Id=15001 Msisdn=601000000 SCTS=", 0) == 0;
  })) << ::testing::PrintToString(sms.Lines);
  // Callbacks must all come before the closing line.
  EXPECT_EQ(sms.Lines.back(), "Disconnected");

  TRun mmsRun = Ctl({"send-mms", "601000003", mms, "--wait", "3"});
  EXPECT_EQ(mmsRun.Code, 0) << mmsRun.Err;
  EXPECT_TRUE(Contains(mmsRun.Lines, "Send MMS \"601000003\""));
  // The MMS Id from the send must come back in the receipt below.
  EXPECT_TRUE(Contains(mmsRun.Lines, "MessageId: MMS4294983297")) << ::testing::PrintToString(mmsRun.Lines);
  EXPECT_TRUE(Contains(mmsRun.Lines, "Receipt MMS- Id=MMS4294983297 Msisdn=601000003"));

  // The simulator saw what the options asked for.
  const std::string traffic = Sim->Out();
  // Sim->Out() holds the traffic the simulator saw; the single hex send with --class 2 must appear
  // as 245 once and never as 242.
  EXPECT_EQ(CountOf(traffic, "<dcs>242</dcs>"), 0); // binary messages go as 245, whatever the class
  EXPECT_EQ(CountOf(traffic, "<dcs>245</dcs>"), 1);
  EXPECT_EQ(CountOf(traffic, "<content coding=\"base64\">SGkK</content>"), 1);
  EXPECT_EQ(CountOf(traffic, "<subject>Hello</subject>"), 1);
  // The streamed message names the fault if the password shows up.
  EXPECT_EQ(CountOf(traffic, "pw-e2e"), 0) << "the simulator prints the password";

  // The application log: every line with its stamp; the trace: both sides, no password.
  const std::string appLog = ReadFile(Dir + "/app.log");
  // 16 sessions: the 14 table cases plus the SMS and the MMS runs, each logged once.
  EXPECT_EQ(CountOf(appLog, ")Connecting to LORK 127.0.0.1:"), 16);
  // Three failures: the duplicate nick, the list after the delete and the SMS to the number ending
  // in 6.
  EXPECT_EQ(CountOf(appLog, ")Failed\r\n"), 3);
  // Twice: once after the --absolute set and once after score get.
  EXPECT_EQ(CountOf(appLog, ")Current score: Nick=9, Game=9, Total=9\r\n"), 2);
  EXPECT_NE(appLog.find(")Receipt MMS- Id=MMS4294983297 Msisdn=601000003\r\n"), std::string::npos);
  const std::string httpLog = ReadFile(Dir + "/http.log");
  // The trace marks each message with a row of 40 characters: '>' before the request lorkctl posts
  // to /lork, '<' before the callback that arrives on /xa.
  EXPECT_NE(httpLog.find(std::string(40, '>') + "\r\nPOST /lork HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(httpLog.find(std::string(40, '<') + "\r\nPOST /xa HTTP/1.1\r\n"), std::string::npos);
  // One login and one logout per session, so the same 16 as above.
  EXPECT_EQ(CountOf(httpLog, "<message command=\"hello\">"), 16);
  EXPECT_EQ(CountOf(httpLog, "<message command=\"by\"/>"), 16);
  EXPECT_EQ(CountOf(httpLog, "pw-e2e"), 0);
}

// A FIFO with no writer would block a plain open for reading; the time bound checks that neither
// run waits on it.
TEST_F(EndToEndTest, AFifoOrAnUnreadableFileIsAClearErrorAtOnce) {
  StartSim();
  WriteIni();
  const std::string fifo = Dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  TRun ini = Ctl({"-I:" + fifo, "inquire"}, false);
  EXPECT_EQ(ini.Code, 3);
  // The settings file's message ends without a full stop, the content file's below with one; both
  // texts are compared exactly.
  EXPECT_EQ(ini.Err, "lorkctl: Cannot open file \"" + fifo + "\". Not a regular file\n");
  TRun content = Ctl({"send-mms", "601", fifo});
  EXPECT_EQ(content.Code, 2);
  EXPECT_EQ(content.Err, "lorkctl: Cannot open file \"" + fifo + "\". Not a regular file.\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // A loop of links is no "not found".
  ASSERT_EQ(::symlink((Dir + "/b.ini").c_str(), (Dir + "/a.ini").c_str()), 0);
  ASSERT_EQ(::symlink((Dir + "/a.ini").c_str(), (Dir + "/b.ini").c_str()), 0);
  TRun loop = Ctl({"-I:" + Dir + "/a.ini", "inquire"}, false);
  EXPECT_EQ(loop.Code, 3);
  EXPECT_EQ(loop.Err, "lorkctl: Cannot open file \"" + Dir + "/a.ini\". Too many levels of symbolic links\n");
}

// A log file that is a FIFO nobody reads is refused at once: the command runs to its end
// without that log, and each refusal is shown once, naming its file.
TEST_F(EndToEndTest, ALogFileThatIsAFifoIsRefusedAndTheCommandCompletes) {
  // No WriteIni here: each case sets AppLog and HttpLog first and writes its own ini.
  StartSim();
  const std::string appFifo = Dir + "/app.fifo", httpFifo = Dir + "/http.fifo";
  ASSERT_EQ(::mkfifo(appFifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(httpFifo.c_str(), 0600), 0);
  // Builds the one standard-error line expected for a refused log file.
  const auto refusal = [](const std::string& aFile) {
    return "lorkctl: Cannot write the log: Cannot open file \"" + aFile + "\". Not a regular file\n";
  };
  struct TCase {
    std::string AppLog, HttpLog, Err;
  };
  // With both logs refused, the application log's refusal comes before the HTTP log's.
  const std::vector<TCase> cases{
      {appFifo, Dir + "/http.log", refusal(appFifo)},
      {Dir + "/app.log", httpFifo, refusal(httpFifo)},
      {appFifo, httpFifo, refusal(appFifo) + refusal(httpFifo)},
  };
  for (const auto& c : cases) {
    AppLog = c.AppLog;
    HttpLog = c.HttpLog;
    WriteIni();
    // Removes the logs a previous case wrote, so the counts of 1 below belong to this run alone.
    std::remove((Dir + "/app.log").c_str());
    std::remove((Dir + "/http.log").c_str());
    TRun r = Ctl({"inquire"});
    EXPECT_EQ(r.Code, 0) << c.AppLog << " " << c.HttpLog << ": " << r.Err;
    EXPECT_EQ(r.Lines, Session({})) << c.AppLog << " " << c.HttpLog;
    EXPECT_EQ(r.Err, c.Err) << c.AppLog << " " << c.HttpLog;
    // The log that is a file is written as ever.
    if (c.AppLog != appFifo) {
      EXPECT_EQ(CountOf(ReadFile(c.AppLog), ")Connected\r\n"), 1) << c.AppLog;
    }
    if (c.HttpLog != httpFifo) {
      // An inquire sends exactly one keep-alive, so its request is in the trace once.
      EXPECT_EQ(CountOf(ReadFile(c.HttpLog), "<message command=\"inquire_link\"/>"), 1) << c.HttpLog;
    }
  }
}

// Bad input ends with exit 2 before any connection; a missing settings file, a refused login and
// an unreachable platform end with 3.
TEST_F(EndToEndTest, InputChecksAndMissingSessionsHaveTheirExitCodes) {
  StartSim();
  WriteIni();
  // A number of only spaces counts as empty.
  TRun blank = Ctl({"send-sms", "  ", "Hi"});
  EXPECT_EQ(blank.Code, 2);
  EXPECT_TRUE(blank.Lines.empty());
  EXPECT_EQ(blank.Err, "lorkctl: Phone number is empty.\n");
  TRun noNick = Ctl({"nick", "modify", "601", "Tom", ""});
  EXPECT_EQ(noNick.Code, 2);
  EXPECT_EQ(noNick.Err, "lorkctl: New nick is empty.\n");
  TRun noFile = Ctl({"send-mms", "601", Dir + "/absent.xml"});
  EXPECT_EQ(noFile.Code, 2);
  EXPECT_NE(noFile.Err.find("absent.xml"), std::string::npos);

  TRun noIni = Ctl({"-I:" + Dir + "/absent.ini", "inquire"}, false);
  EXPECT_EQ(noIni.Code, 3);
  EXPECT_EQ(noIni.Err, "lorkctl: Settings file \"" + Dir + "/absent.ini\" not found\n");

  // Same settings with a wrong password: the session stops after the login, with no "Connected"
  // and no "Disconnected".
  WriteIni(std::string(), "wrong");
  TRun badLogin = Ctl({"inquire"});
  EXPECT_EQ(badLogin.Code, 3);
  EXPECT_EQ(badLogin.Lines, (std::vector<std::string>{"Connecting to LORK 127.0.0.1:" + std::to_string(SimPort),
                                                       "Bad name or password", "Failed"}));
  EXPECT_EQ(badLogin.Err, "");
  // The refusal is printed once, on standard output only.
  EXPECT_EQ(LineCount(badLogin, "Bad name or password"), 1);

  Sim.reset(); // nobody listens any more
  // The ini is rewritten with the right password and still names the old SimPort, where nothing
  // answers now.
  WriteIni();
  TRun down = Ctl({"credit", "601"});
  EXPECT_EQ(down.Code, 3);
  // Connecting line, reason, "Failed": the reason's text comes from the system, so it is only
  // checked to be non-empty and shown once.
  ASSERT_EQ(down.Lines.size(), 3u);
  EXPECT_EQ(down.Lines[2], "Failed");
  EXPECT_FALSE(down.Lines[1].empty()); // why the platform cannot be reached, once
  EXPECT_EQ(LineCount(down, down.Lines[1]), 1);
  EXPECT_EQ(down.Err, "");
}

TEST_F(EndToEndTest, LostSessionUnderNakEveryIsLoggedInAgain) {
  StartSim({"--nak-every", "2"});
  WriteIni();
  TRun first = Ctl({"nick", "add", "601000001", "Tom"});
  EXPECT_EQ(first.Code, 0) << first.Err;
  TRun second = Ctl({"score", "get", "601000001", "Tom"}); // the 2nd request: answered "nak" 2
  EXPECT_EQ(second.Code, 0) << second.Err;
  EXPECT_EQ(second.Lines, Session({"Get score \"601000001\"/\"Tom\"", "Current score: Nick=0, Game=0, Total=0"}));
  const std::string traffic = Sim->Out();
  EXPECT_EQ(CountOf(traffic, "<message command=\"nak\">"), 1);
  // Three logins: one in the first run and two in the second, whose request got "nak" and was sent
  // again after a new login; hence two score requests.
  EXPECT_EQ(CountOf(traffic, "<message command=\"hello\">"), 3);
  EXPECT_EQ(CountOf(traffic, "<message command=\"score\">"), 2);
  // the second run's trace holds its two logins and the request sent twice
  const std::string httpLog = ReadFile(Dir + "/http.log");
  // Only the first run sends a nick request, so everything after its last occurrence belongs to
  // the second run.
  const std::string secondRun = httpLog.substr(httpLog.rfind("<message command=\"nick\""));
  EXPECT_EQ(CountOf(secondRun, "<message command=\"hello\">"), 2);
  EXPECT_EQ(CountOf(secondRun, "<message command=\"score\">"), 2);
}

TEST_F(EndToEndTest, ListenPrintsEventsAndSurvivesARestartOfThePlatform) {
  // --mo and --wap make the simulator send one event of each kind to the listener;
  // ReconnectTimeout=1 and InquireLinkTimeout=1 shorten the waits below.
  StartSim({"--mo", "601000001:Hello listener", "--wap", "601000002:GET /news", "--echo"});
  WriteIni("ReconnectTimeout=1\r\nInquireLinkTimeout=1\r\n");
  TChildProcess listener(LORKCTL_PATH, {"-I:" + Ini, "listen", "--seconds", "120"});
  ASSERT_TRUE(listener.WaitForOutput("\"Hello listener\"", 30000)) << listener.Out() << listener.Err();
  ASSERT_TRUE(listener.WaitForOutput("Received WAP- Id:900000002 Msisdn:601000002 \"GET /news\"", 30000))
      << listener.Out();
  // The simulator's output shows this text with its markup escaped.
  EXPECT_TRUE(Sim->WaitForOutput("&lt;head&gt;Hello&lt;/head&gt;", 30000)) << Sim->Out();
  // the keep-alive goes out on an idle link
  EXPECT_TRUE(Sim->WaitForOutput("<message command=\"inquire_link\"/>", 30000));

  // SIGKILL gives the simulator no chance to close the session; Wait reports a killed child as 128
  // plus the signal.
  Sim->Signal(SIGKILL);
  EXPECT_EQ(Sim->Wait(30000), 128 + SIGKILL);
  ASSERT_TRUE(listener.WaitForOutput("Cannot connect to socket. I'll try reconnect.", 30000)) << listener.Out();
  // Counted now so the wait below needs one "Connected" more than were printed before the restart.
  const int connectedBefore = listener.CountInOutput("\nConnected\n");

  // Restarted on the same port, since the ini names it.
  StartSim({}, SimPort);
  ASSERT_TRUE(listener.WaitForOutput("\nConnected\n", 30000, connectedBefore + 1)) << listener.Out();
  EXPECT_TRUE(listener.Running());

  // SIGTERM must end the listener with exit 0, "Disconnected" as its last line and a logout the
  // simulator sees.
  listener.Signal(SIGTERM);
  EXPECT_EQ(listener.Wait(30000), 0) << listener.Err();
  const auto lines = listener.OutLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Disconnected");
  EXPECT_TRUE(Sim->WaitForOutput("<message command=\"by\"/>", 30000)) << "no clean logout";
  // the event log holds the same lines with stamps
  const std::string appLog = ReadFile(Dir + "/app.log");
  EXPECT_NE(appLog.find(")Received WAP- Id:900000002 Msisdn:601000002 \"GET /news\"\r\n"), std::string::npos);
  EXPECT_NE(appLog.find(")Cannot connect to socket. I'll try reconnect.\r\n"), std::string::npos);
}

TEST_F(EndToEndTest, ListenEndsAfterItsSeconds) {
  StartSim();
  WriteIni();
  // --seconds 1 ends the run by itself with exit 0 and the bare session lines.
  TRun r = Ctl({"listen", "--seconds", "1"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Lines, Session({}));
}

TEST_F(EndToEndTest, ControlCharactersFromThePlatformReachTheConsoleEscaped) {
  // A subscriber's text with a terminal control sequence, a bell and a line break that
  // would make a forged event line of its own.
  const std::string text = "Hi\x1b]0;owned\x07 x\r\nAccepted- Id=1 Msisdn=1 Code=0";
  StartSim({"--mo", "601000001:" + text});
  WriteIni();
  TChildProcess listener(LORKCTL_PATH, {"-I:" + Ini, "listen"});
  ASSERT_TRUE(listener.WaitForOutput("Received- Id:", 30000)) << listener.Out() << listener.Err();
  listener.Signal(SIGTERM);
  EXPECT_EQ(listener.Wait(30000), 0) << listener.Err();

  const std::string out = listener.Out();
  // No raw ESC, BEL or CR may reach standard output.
  for (const char c : {'\x1b', '\x07', '\r'}) EXPECT_EQ(out.find(c), std::string::npos) << int(c);
  const auto lines = listener.OutLines();
  // The CR LF inside the text must not start a line of its own that looks like an acceptance.
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("Accepted- ", 0) == 0; }))
      << ::testing::PrintToString(lines);
  // Each control byte shows as \x and two upper-case hex digits inside the quoted text.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("\"Hi\\x1B]0;owned\\x07 x\\x0D\\x0AAccepted- Id=1 Msisdn=1 Code=0\"") != std::string::npos;
  })) << ::testing::PrintToString(lines);
  // The application log shows it escaped as well, one event on one line; the HTTP trace
  // keeps the bytes as they came.
  const std::string log = ReadFile(Dir + "/app.log");
  // The raw text must not be in the application log; the escaped form must be there.
  EXPECT_EQ(log.find(text), std::string::npos);
  EXPECT_NE(log.find("\"Hi\\x1B]0;owned\\x07 x\\x0D\\x0AAccepted- Id=1 Msisdn=1 Code=0\""), std::string::npos) << log;
  const std::string trace = ReadFile(Dir + "/http.log");
  // The trace has the word but not its escaped form, so its bytes are kept as received.
  EXPECT_NE(trace.find("owned"), std::string::npos);
  EXPECT_EQ(trace.find("\\x1B]0;owned"), std::string::npos);
}

TEST_F(EndToEndTest, ListenEndsWithItsLogoutWhenStoppedDuringADrippingKeepAlive) {
  // Each byte of the keep-alive's answer comes well within the read time-out of 5 s, so
  // the whole answer would be allowed 20 s: the stop must end the exchange itself, and
  // the logout still go out after it.
  TDrippingPlatform platform(CallbackPort);
  // SimPort is taken from the dripping platform so that WriteIni points lorkctl at it.
  SimPort = platform.Port;
  WriteIni("InquireLinkTimeout=1\r\n");
  // The 5 s read time-out this test relies on must really be in the written ini.
  ASSERT_NE(ReadFile(Ini).find("HTTPReadTimeout=5000"), std::string::npos);
  TChildProcess listener(LORKCTL_PATH, {"-I:" + Ini, "listen"});
  ASSERT_TRUE(listener.WaitForOutput("Protocol version:", 30000)) << listener.Out() << listener.Err();
  // The platform counts the keep-alive before the first byte of its answer goes out, so the stop
  // below lands during the drip.
  ASSERT_TRUE(WaitFor([&] { return platform.KeepAlives.load() > 0; }, 30000));
  const auto stopped = std::chrono::steady_clock::now();
  listener.Signal(SIGTERM);
  EXPECT_EQ(listener.Wait(30000), 0) << listener.Err();
  // does not hang on the dripping answer (its deadline is 20 s away)
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
  // One logout, and no second keep-alive or reconnect after the stop.
  EXPECT_EQ(platform.Logouts.load(), 1);
  EXPECT_EQ(platform.KeepAlives.load(), 1);
  const auto lines = listener.OutLines();
  EXPECT_FALSE(Contains(lines, "Cannot connect to socket. I'll try reconnect.")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Contains(lines, "Disconnected")) << ::testing::PrintToString(lines);
}

TEST_F(EndToEndTest, InquireTellsAnUnansweredKeepAliveOnceByItsStatusAndOnStandardError) {
  // The answer drips for longer than four read time-outs of 400 ms: the keep-alive fails.
  TDrippingPlatform platform(CallbackPort);
  SimPort = platform.Port;
  WriteIni();
  {
    std::string text = ReadFile(Ini);
    // "HTTPReadTimeout=5000" is exactly 20 characters, so the whole setting is replaced.
    text.replace(text.find("HTTPReadTimeout=5000"), 20, "HTTPReadTimeout=400");
    std::ofstream(Ini, std::ios::binary | std::ios::trunc) << text;
  }
  TRun r = Ctl({"inquire"});
  // The failed keep-alive gives exit 1 while the session still opens and closes as usual.
  EXPECT_EQ(r.Code, 1) << r.Err;
  EXPECT_EQ(r.Lines, Session({})) << ::testing::PrintToString(r.Lines);
  EXPECT_EQ(r.Err, "lorkctl: The platform did not answer the keep-alive\n");
  // Opening and closing lines appear once each across both streams.
  for (const std::string line : {"Connected", "Disconnected"}) EXPECT_EQ(LineCount(r, line), 1) << line;
  EXPECT_EQ(platform.KeepAlives.load(), 1);
  EXPECT_EQ(platform.Logouts.load(), 1);
}

// A message sent while the platform is down waits in the outbox, and the next session
// sends it once: send-sms says so by its status, outbox send delivers it, a second finds
// nothing to send.
TEST_F(EndToEndTest, SendSmsWhileThePlatformIsDownIsQueuedAndOutboxSendDeliversItOnce) {
  StartSim();
  // The port is kept so the simulator can come back on it; the ini written next already names it.
  const int port = SimPort;
  WriteIni();
  Sim.reset(); // nobody listens until the simulator comes back on the same port
  TRun queued = Ctl({"send-sms", "601000128", "kept for later"});
  // Exit 4 tells the message was queued, not sent.
  EXPECT_EQ(queued.Code, 4) << queued.Err;
  EXPECT_TRUE(Contains(queued.Lines, "Queued: will be sent when connected"))
      << ::testing::PrintToString(queued.Lines);
  EXPECT_TRUE(Contains(queued.Lines, "The platform is not reachable: the message is kept in the outbox (1 waiting)"))
      << ::testing::PrintToString(queued.Lines);
  TRun before = Ctl({"history", "601000128"});
  ASSERT_EQ(before.Lines.size(), 1u) << before.Err;
  // The journal already holds the message, in state queued.
  EXPECT_NE(before.Lines[0].find(" queued "), std::string::npos) << before.Lines[0];

  // Back on the port the ini names, so the outbox can reach it.
  StartSim({}, port);
  TRun first = Ctl({"outbox", "send"});
  EXPECT_EQ(first.Code, 0) << first.Err;
  EXPECT_TRUE(Contains(first.Lines, "Send \"601000128\" \"kept for later\"")) << ::testing::PrintToString(first.Lines);
  EXPECT_TRUE(Contains(first.Lines, "Outbox: 1 sent, 0 refused, 0 unknown, 0 waiting"))
      << ::testing::PrintToString(first.Lines);
  // The second run finds the outbox empty: the first one removed the sent message.
  TRun second = Ctl({"outbox", "send"});
  EXPECT_EQ(second.Code, 0) << second.Err;
  EXPECT_TRUE(Contains(second.Lines, "Outbox: 0 sent, 0 refused, 0 unknown, 0 waiting"))
      << ::testing::PrintToString(second.Lines);
  // Across both outbox runs the simulator saw the text once.
  EXPECT_EQ(CountOf(Sim->Out(), "kept for later"), 1) << Sim->Out();
  TRun after = Ctl({"history", "601000128"});
  ASSERT_EQ(after.Lines.size(), 1u) << after.Err;
  // The same single journal line now reads sent.
  EXPECT_NE(after.Lines[0].find(" sent "), std::string::npos) << after.Lines[0];
}

// With the journal off there is no outbox: send-sms fails as before, outbox send says why.
TEST_F(EndToEndTest, WithTheJournalOffNothingIsQueued) {
  // StartSim only learns a port for WriteIni; the simulator is then stopped, so nothing answers.
  StartSim();
  Sim.reset();
  const std::string journalLine = "JournalFile=NUL";
  WriteIni();
  {
    std::string text = ReadFile(Ini);
    const std::size_t at = text.find("JournalFile=");
    // Replaces the JournalFile setting up to its CR LF with JournalFile=NUL, keeping the rest of
    // the ini.
    text.replace(at, text.find("\r\n", at) - at, journalLine);
    std::ofstream(Ini, std::ios::binary) << text;
  }
  TRun sms = Ctl({"send-sms", "601000128", "lost"});
  // Exit 3, not the 4 of a queued message: nothing is kept.
  EXPECT_EQ(sms.Code, 3) << sms.Err;
  EXPECT_FALSE(Contains(sms.Lines, "Queued: will be sent when connected"));
  TRun outbox = Ctl({"outbox", "send"});
  EXPECT_EQ(outbox.Code, 3);
  EXPECT_EQ(outbox.Err, "lorkctl: The outbox is off: \"JournalFile\" is NUL in \"" + Ini + "\"\n");
}
