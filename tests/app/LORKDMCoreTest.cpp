/*
 * Tests TLORKDMCore bound to a TLORKClient: the settings it gives the client and both loggers on
 * construction, the open step that reads the INI into timeouts, log file names and the client's
 * parameters with a password store as fallback, the line it logs for each client event, and the
 * trace formatting that separates the two sides of the HTTP traffic. A fixture fixes the date
 * formats and makes a temporary folder for the log files. The open step is reached directly
 * through LORKClientBeforeOpen or through Client.Open, and two free helpers, FormatConnectionTime
 * and TickDistance, are checked on their own.
 */
#include "app/LORKDMCore.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "connect/Logger.h"
#include "lork/LORKClient.h"
#include "support/IniFile.h"

using namespace lork;

namespace {

// Reads the whole file as bytes; a missing file gives an empty string, which the regex and find
// checks then fail on.
std::string ReadFile(const std::string& aName) {
  std::ifstream f(aName, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A client with the core bound to it, the core's log lines captured, and the regional
// formats fixed so that dates read the same everywhere.
class LORKDMCoreTest : public ::testing::Test {
protected:
  // The current format settings are copied before being replaced by day.month.year and 24-hour
  // time, so the destructor can restore them for later tests.
  LORKDMCoreTest() : FSavedFormats(*FormatSettings()) {
    SetFormatSettings({"%d.%m.%Y", "%H:%M:%S"});
    // mkdtemp fills in the X's of dir in place and returns it; TempDir copies the name before dir
    // goes out of scope.
    char dir[] = "/tmp/lorkdmXXXXXX";
    TempDir = mkdtemp(dir);
    // The core is built after the formats are set, and its hooks are in place before any test runs
    // the open step, so the open step's own line is captured.
    DM = std::make_unique<TLORKDMCore>(Client, Logger, HTTPLogger, Ini);
    DM->OnLogLine = [this](Byte aChannel, const std::string& aText) {
      std::lock_guard<std::mutex> guard(LinesLock);
      Lines.emplace_back(aChannel, aText);
    };
    DM->OnLogFailure = [this](const std::string& aMessage) { Failures.push_back(aMessage); };
  }
  ~LORKDMCoreTest() override {
    // The core is destroyed first, while the formats it used still hold and the folder its logs
    // write to still exists; rm -rf then removes the log files.
    DM.reset();
    SetFormatSettings(FSavedFormats);
    std::system(("rm -rf " + TempDir).c_str());
  }

  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> guard(LinesLock);
    std::vector<std::string> r;
    for (const auto& l : Lines) r.push_back(l.second);
    return r;
  }

  TMemIniFile Ini;
  TFileLogger HTTPLogger;
  TFileLogger Logger;
  TLORKClient Client;
  std::unique_ptr<TLORKDMCore> DM;
  std::mutex LinesLock;
  std::vector<std::pair<Byte, std::string>> Lines;
  std::vector<std::string> Failures;
  std::string TempDir;

private:
  TFormatSettings FSavedFormats;
};

} // namespace

TEST_F(LORKDMCoreTest, GivesClientAndLoggersTheirDesignSettings) {
  // Constructing the core alone sets these values: the HTTP logger becomes the client's logger,
  // the timeouts take 5000 and 3000, and both loggers start inactive on NUL.
  EXPECT_EQ(Client.Logger(), &HTTPLogger);
  EXPECT_EQ(Client.LogName(), "LORK Client");
  EXPECT_EQ(Client.HTTPReadTimeout(), 5000);
  EXPECT_EQ(Client.GPHTTPConnectionTimeout(), 3000);
  EXPECT_EQ(Logger.LogFlags(),
            (TLogFormatFlags{lfDivideNames, lfDivideChannels, lfDivideStream, lfStamp, lfAutoCR}));
  EXPECT_EQ(HTTPLogger.LogFlags(), (TLogFormatFlags{lfDivideNames, lfDivideChannels, lfDivideStream}));
  for (TFileLogger* l : {&Logger, &HTTPLogger}) {
    EXPECT_EQ(l->MaxLineLength(), 0);
    EXPECT_EQ(l->LogFile(), "NUL");
    EXPECT_TRUE(l->AutoOpen());
    EXPECT_FALSE(l->Active());
  }
}

TEST_F(LORKDMCoreTest, OpenStepTakesEverySettingFromTheIniFile) {
  const int httpDefault = Client.HTTPClient()->ConnectTimeout();
  // OLD is set beforehand to show that the open step replaces the client's parameters with the
  // [LORK] section instead of adding to them.
  Client.SetParamValue("OLD", "gone");
  // inquirelinktimeout is lower case and 0x10 is hex, so keys match without regard to case and
  // values may be hex: 0x10 reads as 16.
  Ini.SetText("[LORK-Client]\r\nReconnectTimeout=30\r\ninquirelinktimeout=0x10\r\nLogFile=" + TempDir +
              "/app.log\r\nHttpLogFile=" + TempDir +
              "/http.log\r\nGPHTTPConnectionTimeout=7000\r\nHttpReadTimeout=1234\r\nHttpConnectTimeout=2500\r\n"
              "[LORK]\r\nGP_IP_XA_GP=10.0.0.5:8080\r\nUser=demo\r\nCustom key=kept as it stands\r\n"
              "Password=pw\r\n");
  DM->LORKClientBeforeOpen(&Client);
  EXPECT_EQ(DM->ReconnectTimeout(), 30);
  EXPECT_EQ(DM->InquireLinkTimeout(), 16);
  EXPECT_EQ(Logger.LogFile(), TempDir + "/app.log");
  EXPECT_EQ(HTTPLogger.LogFile(), TempDir + "/http.log");
  EXPECT_EQ(Client.GPHTTPConnectionTimeout(), 7000);
  EXPECT_EQ(Client.HTTPReadTimeout(), 1234);
  EXPECT_EQ(Client.HTTPClient()->ConnectTimeout(), 2500);
  // The parameter lines keep the file's order and text, including a key with a space in it.
  EXPECT_EQ(Client.Params().Lines(), (std::vector<std::string>{"GP_IP_XA_GP=10.0.0.5:8080", "User=demo",
                                                                "Custom key=kept as it stands", "Password=pw"}));
  // The open step logs the host from GP_IP_XA_GP on channel 1, and the same line reaches app.log
  // after a CRLF and a stamp closed by ')'.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Connecting to LORK 10.0.0.5:8080"}));
  EXPECT_EQ(Lines.front().first, 1);
  EXPECT_TRUE(std::regex_match(ReadFile(TempDir + "/app.log"),
                               std::regex("\r\n\\d\\d\\.\\d\\d\\.\\d{4}( \\d\\d:\\d\\d:\\d\\d)?\\)"
                                          "Connecting to LORK 10\\.0\\.0\\.5:8080\r\n")));

  // Missing keys: fixed defaults for the module's own values, the values in force for
  // the client's; garbage reads as the default; an empty log file name means none.
  Ini.SetText("[LORK-Client]\r\nReconnectTimeout=soon\r\nHTTPReadTimeout=fast\r\nLogFile=\r\n[LORK]\r\n");
  DM->LORKClientBeforeOpen(&Client);
  // Unparsable values fall back to 60 for both of the core's timeouts, while the client keeps
  // 7000, 1234 and 2500 from the first call; an empty or missing log file name gives NUL.
  EXPECT_EQ(DM->ReconnectTimeout(), 60);
  EXPECT_EQ(DM->InquireLinkTimeout(), 60);
  EXPECT_EQ(Logger.LogFile(), "NUL");
  EXPECT_EQ(HTTPLogger.LogFile(), "NUL");
  EXPECT_EQ(Client.GPHTTPConnectionTimeout(), 7000);
  EXPECT_EQ(Client.HTTPReadTimeout(), 1234);
  EXPECT_EQ(Client.HTTPClient()->ConnectTimeout(), 2500);
  EXPECT_TRUE(Client.Params().Empty());
  // With no GP_IP_XA_GP the logged address is empty, leaving the trailing space.
  EXPECT_EQ(Texts().back(), "Connecting to LORK ");
  EXPECT_TRUE(Failures.empty());

  // A fresh client without any INI file: the design values.
  TFileLogger l1, l2;
  TLORKClient fresh;
  TMemIniFile empty;
  TLORKDMCore dm(fresh, l1, l2, empty);
  dm.LORKClientBeforeOpen(&fresh);
  EXPECT_EQ(fresh.GPHTTPConnectionTimeout(), 3000);
  EXPECT_EQ(fresh.HTTPReadTimeout(), 5000);
  // ConnectTimeout keeps the HTTP client's own default, read before any open step changed Client.
  EXPECT_EQ(fresh.HTTPClient()->ConnectTimeout(), httpDefault);
  EXPECT_EQ(dm.ReconnectTimeout(), 60);
}

TEST_F(LORKDMCoreTest, OpenStepTakesThePasswordFromTheStoreWhenTheFileHasNone) {
  std::vector<std::pair<std::string, std::string>> asked;
  // The store is asked with the INI file's name and the user; it answers only for demo, and an
  // empty answer counts as nothing stored.
  DM->OnStoredPassword = [&](const std::string& aIniFileName, const std::string& aUser) {
    asked.emplace_back(aIniFileName, aUser);
    return aUser == "demo" ? std::string("from store") : std::string();
  };
  struct TCase {
    std::string Section;
    std::vector<std::string> Params;
    bool Asked;
  };
  const TCase cases[] = {
      // none in the file: the store's, after the file's lines
      {"user=demo\r\nAPP_ADDR=1234\r\n", {"user=demo", "APP_ADDR=1234", "Password=from store"}, true},
      // an empty line in the file counts as none and is filled in place
      {"User=demo\r\nPASSWORD=\r\nAPP_ADDR=1\r\n", {"User=demo", "Password=from store", "APP_ADDR=1"}, true},
      // a password in the file is still read, the store is not asked
      {"User=demo\r\nPassword=in file\r\n", {"User=demo", "Password=in file"}, false},
      // nothing stored for that user: no password line at all
      {"User=other\r\n", {"User=other"}, true},
  };
  // Each case sets the INI afresh and runs the open step again, so asked is cleared to count this
  // case's calls alone.
  for (const auto& c : cases) {
    asked.clear();
    Ini.SetText("[LORK]\r\n" + c.Section);
    DM->LORKClientBeforeOpen(&Client);
    EXPECT_EQ(Client.Params().Lines(), c.Params) << c.Section;
    EXPECT_EQ(asked.size(), c.Asked ? 1u : 0u) << c.Section;
  }
  // The store is asked with the settings file's name and the user name of the file.
  TMemIniFile named(TempDir + "/absent.INI");
  named.SetText("[LORK]\r\nUser=demo\r\n");
  TFileLogger l1, l2;
  TLORKClient other;
  TLORKDMCore dm(other, l1, l2, named);
  dm.OnStoredPassword = DM->OnStoredPassword;
  asked.clear();
  dm.LORKClientBeforeOpen(&other);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_pair(TempDir + "/absent.INI", std::string("demo")));
  // The password is found with an upper-case key, so ParamValue also matches without regard to
  // case.
  EXPECT_EQ(other.ParamValue("PASSWORD"), "from store");
}

TEST_F(LORKDMCoreTest, OpenWithoutHostFailsAfterLoggingTheEmptyAddress) {
  // Open runs the open step, which logs the empty address before the open fails with ELORKError,
  // and the client stays inactive.
  EXPECT_THROW(Client.Open(), ELORKError);
  EXPECT_FALSE(Client.Active());
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Connecting to LORK "}));
}

TEST_F(LORKDMCoreTest, AnUnwritableLogFileIsReportedAndTheLineStillShown) {
  Ini.SetText("[LORK-Client]\r\nLogFile=" + TempDir + "/missing/dir/app.log\r\n");
  DM->LORKClientBeforeOpen(&Client);
  // The line still reaches OnLogLine, and OnLogFailure gets one message naming the path.
  EXPECT_EQ(Texts().size(), 1u);
  ASSERT_EQ(Failures.size(), 1u);
  EXPECT_NE(Failures[0].find("missing/dir/app.log"), std::string::npos) << Failures[0];
}

// A log file that is no file (here a FIFO nobody reads) is refused at once, whichever log it
// is; the owner hears of it with the file's name, and the other log goes on.
TEST_F(LORKDMCoreTest, ALogThatIsAFifoIsRefusedAtOnceAndReported) {
  const std::string fifo = TempDir + "/fifo.log", file = TempDir + "/file.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct TCase {
    std::string LogFile, HttpLogFile;
  };
  const std::vector<TCase> cases{{fifo, file}, {file, fifo}, {fifo, fifo}};
  for (const auto& c : cases) {
    std::remove(file.c_str());
    Failures.clear();
    Ini.SetText("[LORK-Client]\r\nLogFile=" + c.LogFile + "\r\nHttpLogFile=" + c.HttpLogFile + "\r\n");
    // The open step runs on another thread because opening a FIFO for writing blocks until a
    // reader appears; the refusal must come back well within 10 seconds.
    auto attempt = std::async(std::launch::async, [&] {
      DM->LORKClientBeforeOpen(&Client);
      try {
        Client.Log(0x49, "POST /lork HTTP/1.1"); // the client drops what this raises
      } catch (const EFileError&) {
      }
    });
    const bool quick = attempt.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // If the attempt hung, opening the read end without blocking lets the stuck writer's open
    // complete, so get can return and the test ends instead of hanging.
    const int rescue = quick ? -1 : ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); // frees a stuck writer
    EXPECT_TRUE(quick) << c.LogFile << " " << c.HttpLogFile << ": the open waited";
    attempt.get();
    if (rescue >= 0) ::close(rescue);
    const std::string refusal = "Cannot open file \"" + fifo + "\". Not a regular file";
    // One refusal per log pointed at the FIFO: 1 in each of the first two cases, 2 when both logs
    // are.
    const std::size_t refused = (c.LogFile == fifo) + (c.HttpLogFile == fifo);
    EXPECT_EQ(Failures, std::vector<std::string>(refused, refusal)) << c.LogFile << " " << c.HttpLogFile;
    // The log left on the regular file still works: app.log gets the open step's line after its
    // stamp, and the HTTP log the traced request.
    if (c.LogFile == file) {
      EXPECT_NE(ReadFile(file).find(")Connecting to LORK \r\n"), std::string::npos) << ReadFile(file);
    }
    if (c.HttpLogFile == file) {
      EXPECT_NE(ReadFile(file).find("POST /lork HTTP/1.1"), std::string::npos) << ReadFile(file);
    }
  }
}

TEST_F(LORKDMCoreTest, EventLoggerWritesStampedLinesWithBreaksAtChannelChanges) {
  Ini.SetText("[LORK-Client]\r\nLogFile=" + TempDir + "/app.log\r\n");
  DM->LORKClientBeforeOpen(&Client); // takes the file name
  // The file is removed after the open step so that only the lines below end up in it.
  std::remove((TempDir + "/app.log").c_str());
  DM->LogMessage("Connected");
  DM->LogMessage("Disconnected");
  DM->LogTickError("Connection refused.");
  DM->LogMessage("Reconnecting");
  const std::string stamp = "\\d\\d\\.\\d\\d\\.\\d{4}( \\d\\d:\\d\\d:\\d\\d)?\\)";
  // A blank line sets off a line whose channel differs from the previous one, so the tick error
  // stands apart from the message lines on both sides.
  EXPECT_TRUE(std::regex_match(ReadFile(TempDir + "/app.log"),
                               std::regex(stamp + "Connected\r\n" + stamp + "Disconnected\r\n\r\n" + stamp +
                                          "Connection refused\\.\r\n\r\n" + stamp + "Reconnecting\r\n")))
      << ReadFile(TempDir + "/app.log");
  // Lines[0] is the open step's line, so Lines[3] is the tick error's, on channel 3 unlike the
  // message lines.
  EXPECT_EQ(Lines[3].first, 3); // after the open step's line
}

TEST_F(LORKDMCoreTest, TrafficTraceSeparatesTheTwoSidesAndEndsBodies) {
  struct TStep {
    Byte Channel;
    std::string Text;
    std::string Expected;
  };
  const std::string out(40, '>');
  const std::string in(40, '<');
  // The formatter rewrites text in place and remembers the last channel, so these steps must run
  // in this order: a line of 40 '>' or '<' comes before text when the trace switches sides, a
  // repeat of the same side gets none, and some bodies gain a trailing CRLF even when empty.
  const std::vector<TStep> steps = {
      {0x49, "POST /lork HTTP/1.1", out + "\r\nPOST /lork HTTP/1.1"},
      {0x51, "Host: x\r\n", "Host: x\r\n"},
      {0x41, "<a/>", "<a/>\r\n"},
      {0x4A, "HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
      {0x52, "", ""},
      {0x42, "<b/>", "<b/>\r\n"},
      {0x49, "POST /lork HTTP/1.1", "POST /lork HTTP/1.1"}, // a second request: no separator
      {0x6A, "POST /xa HTTP/1.1", in + "\r\nPOST /xa HTTP/1.1"},
      {0x62, "<c/>", "<c/>\r\n"},
      {0x61, "", "\r\n"},
      {0x69, "HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
      {0x01, "not traffic", "not traffic"},
      {0x49, "POST /lork HTTP/1.1", out + "\r\nPOST /lork HTTP/1.1"},
      {0x01, "", ""},                                          // empty: remembered channel stays 0x49
      {0x42, "", "\r\n"},
      {0x03, "x", "x"},
      {0x6A, "", in + "\r\n"},                                 // a separator makes an empty text count
      {0x6A, "GET / HTTP/1.1", "GET / HTTP/1.1"},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    std::string text = steps[i].Text;
    DM->LORKClientFormatLog(&Client, steps[i].Channel, text);
    EXPECT_EQ(text, steps[i].Expected) << "step " << i;
  }
}

TEST_F(LORKDMCoreTest, TraceReachesTheHTTPLogFileWithSeparators) {
  Ini.SetText("[LORK-Client]\r\nHttpLogFile=" + TempDir + "/http.log\r\n");
  DM->LORKClientBeforeOpen(&Client);
  Client.Log(0x49, "POST /lork HTTP/1.1");
  Client.Log(0x41, "<x/>");
  Client.Log(0x6A, "POST /xa HTTP/1.1");
  // The written file opens with a CRLF before the '>' separator and has a blank line between the
  // body and the '<' separator.
  EXPECT_EQ(ReadFile(TempDir + "/http.log"), "\r\n" + std::string(40, '>') + "\r\nPOST /lork HTTP/1.1\r\n<x/>\r\n\r\n" +
                                                 std::string(40, '<') + "\r\nPOST /xa HTTP/1.1");
}

TEST_F(LORKDMCoreTest, EventLinesOfEveryInboundEvent) {
  const TDateTime scts = EncodeDate(2003, 12, 31) + EncodeTime(23, 59, 58, 0);
  const TDateTime midnight = EncodeDate(2004, 1, 2);
  // Ids print as unsigned 64-bit values: -1 becomes 18446744073709551615 (2^64 - 1) and INT64_MIN
  // 9223372036854775808 (2^63).
  DM->LORKClientError(&Client, nullptr, 1001, "sms", 7);
  DM->LORKClientError(&Client, nullptr, -1, "wap", -3);
  DM->LORKClientAccepted(&Client, nullptr, INT64_MIN, "601000001", 0);
  // A delivery time of exactly midnight prints only the date; a zero time prints nothing after
  // Delivered=.
  DM->LORKClientReceipt(&Client, nullptr, 1002, "601000002", scts, midnight);
  DM->LORKClientReceipt(&Client, nullptr, 1003, "601000003", scts, 0);
  // DCS and ESM print in hex after $, so 241 is $F1 and 64 is $40, and binary content prints as
  // hex bytes, so the three bytes 0x00, 0xAB and a newline give 00AB0A.
  DM->LORKClientReceive(&Client, nullptr, 5002, "601000004", "1234", 241, 0, false, "Hello", scts);
  DM->LORKClientReceive(&Client, nullptr, 5003, "601000005", "1234", 245, 64, true, std::string("\x00\xAB\n", 3),
                        scts);
  std::string type = "x", resp = "y";
  bool binary = false;
  // The WAP handler fills in the content type and the response; binary is not touched, as the
  // second call with binary set shows.
  DM->LORKClientReceiveWAP(&Client, nullptr, 5004, "601000006", "User-Agent: a", "GET /", type, binary, resp);
  EXPECT_EQ(type, "text/html");
  EXPECT_EQ(resp, "<head>Hello</head>");
  EXPECT_FALSE(binary);
  binary = true;
  DM->LORKClientReceiveWAP(&Client, nullptr, 5005, "601000007", "", "", type, binary, resp);
  EXPECT_TRUE(binary); // left as the client passed it
  DM->LORKClientReceiptMMS(&Client, nullptr, "000MMS17", "601000008");
  DM->LORKClientReceiveMMSXML(&Client, nullptr, "M1", "601", "602;603", "a@b.c", "", "<content/>");
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "Error- Id=1001 Type=sms Code=7",
                         "Error- Id=18446744073709551615 Type=wap Code=-3",
                         "Accepted- Id=9223372036854775808 Msisdn=601000001 Code=0",
                         "Receipt- Id=1002 Msisdn=601000002 SCTS=31.12.2003 23:59:58 Delivered=02.01.2004",
                         "Receipt- Id=1003 Msisdn=601000003 SCTS=31.12.2003 23:59:58 Delivered=",
                         "Received- Id:5002 Msisdn:601000004 DCS:$F1 ESM:$00 SCTS: \"31.12.2003 23:59:58\" \"Hello\"",
                         "Received- Id:5003 Msisdn:601000005 DCS:$F5 ESM:$40 SCTS: \"31.12.2003 23:59:58\" \"00AB0A\"",
                         "Received WAP- Id:5004 Msisdn:601000006 \"GET /\"",
                         "Received WAP- Id:5005 Msisdn:601000007 \"\"",
                         "Receipt MMS- Id=000MMS17 Msisdn=601000008",
                         "Received MMS- Id:M1 From:601, To: 602;603, CC: a@b.c, BCC: ",
                     }));
  // Every event line goes to channel 1.
  for (const auto& l : Lines) EXPECT_EQ(l.first, 1) << l.second;
}

TEST_F(LORKDMCoreTest, AReceiptPrintsNothingForADateItDoesNotHave) {
  const TDateTime scts = EncodeDate(2003, 12, 31) + EncodeTime(23, 59, 58, 0);
  const TDateTime delivered = EncodeDate(2004, 1, 2) + EncodeTime(0, 0, 1, 0);
  const TDateTime midnight = EncodeDate(2004, 1, 2);
  const TDateTime early = EncodeDate(1899, 12, 30) + EncodeTime(0, 0, 1, 0); // just past the zero date
  struct TCase {
    TDateTime SCTS, Delivered;
    const char* Line;
  };
  // Only an exact 0 counts as no date: a time one second past the zero date is printed in full.
  const TCase cases[] = {
      {scts, delivered, "Receipt- Id=7 Msisdn=601 SCTS=31.12.2003 23:59:58 Delivered=02.01.2004 00:00:01"},
      {scts, midnight, "Receipt- Id=7 Msisdn=601 SCTS=31.12.2003 23:59:58 Delivered=02.01.2004"},
      {scts, 0, "Receipt- Id=7 Msisdn=601 SCTS=31.12.2003 23:59:58 Delivered="},
      {0, delivered, "Receipt- Id=7 Msisdn=601 SCTS= Delivered=02.01.2004 00:00:01"},
      {0, 0, "Receipt- Id=7 Msisdn=601 SCTS= Delivered="},
      {scts, early, "Receipt- Id=7 Msisdn=601 SCTS=31.12.2003 23:59:58 Delivered=30.12.1899 00:00:01"},
  };
  Ini.SetText("[LORK-Client]\r\nLogFile=" + TempDir + "/events.log\r\n");
  DM->LORKClientBeforeOpen(&Client);
  // Lines is cleared before each receipt so that each case yields exactly one line.
  for (const TCase& c : cases) {
    Lines.clear();
    DM->LORKClientReceipt(&Client, nullptr, 7, "601", c.SCTS, c.Delivered);
    ASSERT_EQ(Texts().size(), 1u) << c.Line;
    EXPECT_EQ(Texts().back(), c.Line); // what lorkctl prints
  }
  // The log file (and so the pane) carries the same lines after their time stamps.
  const std::string written = ReadFile(TempDir + "/events.log");
  for (const TCase& c : cases)
    EXPECT_NE(written.find(std::string(")") + c.Line + "\r\n"), std::string::npos) << c.Line << "\n" << written;
}

TEST(LORKDMCoreHelpers, ConnectionTimeText) {
  struct TCase {
    TDateTime Elapsed;
    const char* Text;
  };
  // s is one second as a fraction of a day, the unit TDateTime counts in.
  const double s = 1.0 / 86400;
  // Zero parts are left out, each part but seconds ends with a space, and anything under a second,
  // negative times included, gives an empty text: 61 s gives "1 min 1 s", 0.4 s nothing.
  const TCase cases[] = {
      {1 + 2.0 / 24 + 5 * s, "1 d 2 h 5 s"},
      {3 * 60 * s, "3 min "},
      {2.0 / 24, "2 h "},
      {1.0, "1 d "},
      {0.4 * s, ""},
      {0, ""},
      {-5 * s, ""},
      {3 + 23.0 / 24 + 59 * 60 * s + 59 * s, "3 d 23 h 59 min 59 s"},
      {61 * s, "1 min 1 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatConnectionTime(c.Elapsed), c.Text) << c.Elapsed;
}

TEST(LORKDMCoreHelpers, TickDistanceSurvivesTheWrapOfTheCounter) {
  struct TCase {
    std::uint32_t Now, Then;
    std::int64_t Distance;
  };
  // The distance is the same either way round and crosses the 32-bit wrap: from 0xFFFFFFF0 (2^32 -
  // 16) to 5 is 16 + 5 = 21, and 2^31 comes back positive as a 64-bit value.
  const TCase cases[] = {
      {1000, 400, 600},
      {400, 1000, 600},
      {5, 0xFFFFFFF0u, 21},
      {0xFFFFFFF0u, 5, 21},
      {7, 7, 0},
      {0x80000000u, 0, 2147483648LL},
  };
  for (const auto& c : cases) EXPECT_EQ(TickDistance(c.Now, c.Then), c.Distance) << c.Now << " " << c.Then;
}
