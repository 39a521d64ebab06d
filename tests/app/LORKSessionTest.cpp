// The core and the operator's commands against the platform simulator, in process, over
// real sockets on 127.0.0.1.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/LORKActions.h"
#include "common/SessionRecord.h"
#include "app/LORKDMCore.h"
#include "connect/Logger.h"
#include "lork/LORKClient.h"
#include "net/LoopbackPeer.h"
#include "support/IniFile.h"
#include "tools/GPSimPlatform.h"
#include "tools/GPSimServer.h"
#include "tools/LoopbackSupport.h"

using namespace lork;

namespace {

// Each test gets a simulator platform and server running in this process, plus one client core
// built on a settings text. The core's log lines (through AddLine) and the simulator's HTTP
// traffic (through AddTraffic) are recorded, so tests compare them with Texts, LineCount and
// CountTraffic. The core's clock is FakeTick, which the test sets.
class LORKSessionTest : public ::testing::Test, protected TSessionRecord {
protected:
  // These credentials match the User=demo and Password=pw that Start writes into the client's ini,
  // so the simulator accepts the client's login.
  void SetUp() override {
    SimOptions.User = "demo";
    SimOptions.Password = "pw";
  }

  void TearDown() override {
    // Actions was built on *DM and keeps a reference to it, so it must go before DM does.
    Actions.reset();
    DM.reset(); // closes the session while the simulator still runs
    Server.reset();
  }

  // Starts the simulator (on aPort, 0 for any) and builds the client side once.
  void Start(const std::string& aClientSettings = std::string(), int aPort = 0) {
    // The platform is made once and kept when the server is replaced. A later Start therefore
    // serves the same platform state, such as nicks and scores, on a new listener.
    if (!Platform) Platform = std::make_unique<TGPSimPlatform>(SimOptions);
    // The old listener must be closed before the new one binds, because a restart may ask for the
    // same port again, as Start(std::string(), SimPort) does.
    Server.reset();
    TGPSimServerOptions o;
    o.ListenPort = aPort;
    o.CallbackHost = "127.0.0.1";
    // The client's callback server listens on port 0: the port it was given is read back.
    o.CallbackPortSource = [this] { return CallbackPort(); };
    o.CallbackPath = "/xa";
    o.Timeout = 3000;
    // These are copied from fixture fields when the server is built, so a test must set SimMOEvery
    // and SimClosesConnections before it calls Start.
    o.MOEvery = SimMOEvery;
    o.CloseConnections = SimClosesConnections;
    Server = std::make_unique<TGPSimServer>(*Platform, o, [this](const std::string& aText) {
      // Every exchange the simulator reports is appended to the traffic record. CountTraffic and
      // TrafficText later search this record.
      AddTraffic(aText);
    });
    Server->Start();
    // The port is read back because aPort 0 lets the system choose one. The client's GP_IP_XA_GP
    // below is built from this port.
    SimPort = Server->Port();
    // Only the first Start builds the client. Later calls only replace the server, so any
    // aClientSettings passed to them has no effect.
    if (DM) return;
    // aClientSettings is spliced into the [LORK-Client] section, so each setting it carries must
    // end with \r\n. XA_IP_GP_XA with port 0 lets the callback server take any free port, which
    // CallbackPort reads back.
    Ini.SetText("[LORK-Client]\r\nGPHTTPConnectionTimeout=3000\r\nHTTPReadTimeout=3000\r\n" + aClientSettings +
                "[LORK]\r\nUser=demo\r\nPassword=pw\r\nAPP_ADDR=1234\r\nGP_IP_XA_GP=127.0.0.1:" + IntToStr(SimPort) +
                "\r\nGP_PATH=/lork\r\nXA_IP_GP_XA=127.0.0.1:0\r\nXA_PATH=/xa\r\n");
    DM = std::make_unique<TLORKDMCore>(Client, Logger, HTTPLogger, Ini);
    // Each line is recorded with its channel, which Entries() exposes to the tests alongside the
    // text.
    DM->OnLogLine = [this](Byte aChannel, const std::string& aText) { AddLine(aChannel, aText); };
    // From here on the core reads FakeTick as its time. It starts at 0, and tests move it with
    // TimePasses or by assigning to it directly.
    DM->SetTickSource([this] { return FakeTick.load(); });
    Actions = std::make_unique<TLORKActions>(*DM);
  }

  // This is a whole-line match against every line recorded so far; a line that only contains aText
  // does not count.
  bool HasLine(const std::string& aText) {
    const auto t = Texts();
    return std::find(t.begin(), t.end(), aText) != t.end();
  }
  // The fake tick aMs after the real one, so that the client's LastActivity looks that old.
  void TimePasses(int aMs) { FakeTick = GetTickCount() + static_cast<std::uint32_t>(aMs); }

  TGPSimOptions SimOptions;
  int SimMOEvery = 0;
  bool SimClosesConnections = false;
  // This returns 0 while the callback server listens nowhere; otherwise it returns the port of its
  // first listening address.
  int CallbackPort() const {
    const auto listening = Client.CallbackServer()->ListeningAddresses();
    return listening.empty() ? 0 : listening[0].Port;
  }
  int SimPort = 0;
  std::unique_ptr<TGPSimPlatform> Platform;
  std::unique_ptr<TGPSimServer> Server;
  // The test writes this value and the core reads it through the tick source lambda, so the
  // variable is atomic.
  std::atomic<std::uint32_t> FakeTick{0};

  // These are declared before DM, which is built on them, so in reverse destruction order they
  // outlive it.
  TMemIniFile Ini;
  TFileLogger HTTPLogger;
  TFileLogger Logger;
  TLORKClient Client;
  std::unique_ptr<TLORKDMCore> DM;
  std::unique_ptr<TLORKActions> Actions;
};

} // namespace

TEST_F(LORKSessionTest, EveryCommandLogsItsLinesAndTheCallbacksArrive) {
  Start();
  ASSERT_TRUE(Actions->Connect());
  // A successful Connect logs exactly these three lines, in this order.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Connecting to LORK 127.0.0.1:" + IntToStr(SimPort), "Connected",
                                                "Protocol version: 1.0"}));

  struct TStep {
    const char* Title;
    std::function<bool()> Run;
    // These are the expected lines. A leading "~" marks a line from a callback, and a following
    // "@" makes the rest of the entry a prefix.
    std::vector<std::string> Lines;
  };
  const std::vector<TStep> steps = {
      {"transmit with a report",
       [&] {
         TTransmitFields f;
         f.Number = "601000000";
         f.Message = "Hi there";
         f.DeliveryReport = true;
         f.DCSIndex = 1;
         // Only this transmit sets DeliveryReport and DCSIndex 1. The traffic checks after the
         // loop expect each of their request markers exactly once.
         return Actions->Transmit(f);
       },
       {"Send \"601000000\" \"Hi there\"", "~Accepted- Id=1001 Msisdn=601000000 Code=0", "~@Receipt- Id=1001 "}},
      {"transmit to an error notice",
       [&] {
         TTransmitFields f;
         // For this number the simulator accepts the message and then sends an error notice, as
         // the step's expected lines show.
         f.Number = "601000009";
         f.Message = "x";
         return Actions->Transmit(f);
       },
       {"Send \"601000009\" \"x\"", "~Accepted- Id=1002 Msisdn=601000009 Code=0", "~Error- Id=1002 Type=sms Code=1"}},
      {"add nick", [&] { return Actions->AddNick("601", "Tom"); }, {"Add nick \"601\"/\"Tom\""}},
      {"get score", [&] { return Actions->GetScore("601", "Tom"); },
       {"Get score \"601\"/\"Tom\"", "Current score: Nick=0, Game=0, Total=0"}},
      {"set score", [&] { return Actions->SetScore("601", "Tom", 5, false); },
       {"Change score \"601\"/\"Tom\": +5", "Current score: Nick=5, Game=5, Total=5"}},
      {"set absolute score", [&] { return Actions->SetScore("601", "Tom", 7, true); },
       {"Change score \"601\"/\"Tom\": 7", "Current score: Nick=7, Game=7, Total=7"}},
      {"add second nick", [&] { return Actions->AddNick("601", "Tim"); }, {"Add nick \"601\"/\"Tim\""}},
      {"list nicks", [&] { return Actions->RetrieveNicks("601"); },
       {"Get nicks \"601\"", "Retrieved nicks: ", "  Tom", "  Tim"}},
      {"rename", [&] { return Actions->ModifyNick("601", "Tom", "Thomas"); },
       {"Rename nick \"601\"/\"Tom\" -> \"Thomas\""}},
      {"delete", [&] { return Actions->DeleteNick("601", "Tim"); }, {"Delete nick \"601\"/\"Tim\""}},
      {"credit", [&] { return Actions->Credit("601", "EB1"); },
       {"Display credits: \"601\"/\"EB1\"", "Credits: 100, free events: 5"}},
      {"mms", [&] { return Actions->SendMMS("601000001", "", "", "<subject>Hi</subject>"); },
       {"Send MMS \"601000001\"", "MessageId: MMS4294968297", "~Receipt MMS- Id=MMS4294968297 Msisdn=601000001"}},
      {"check connection", [&] { return Actions->CheckConn(); }, {"Connected"}},
  };
  // "~" marks a callback's line, which may come before the command's last line; "@" a prefix.
  auto matches = [](std::string aPattern, const std::string& aLine) {
    // rfind(x, 0) == 0 holds only when the line starts with x. For example, "@Receipt- Id=1001 "
    // matches any receipt line for that id, whatever follows it.
    if (aPattern[0] == '@') return aLine.rfind(aPattern.substr(1), 0) == 0;
    return aLine == aPattern;
  };
  for (const auto& s : steps) {
    // Lines are counted from this point, so the step's expected lines are compared only with the
    // lines this step added.
    const size_t before = LineCount();
    EXPECT_TRUE(s.Run()) << s.Title << ": " << Actions->LastError();
    // Callbacks arrive on their own connections after Run returns, so the test waits up to 10 s
    // for the expected number of lines.
    ASSERT_TRUE(WaitFor([&] { return LineCount() >= before + s.Lines.size(); }, 10000)) << s.Title;
    std::vector<std::string> own, callbacks;
    // The expected lines are split into two ordered lists: the command's own lines, and the
    // callback lines with "~" removed.
    for (const auto& l : s.Lines) (l[0] == '~' ? callbacks : own).push_back(l[0] == '~' ? l.substr(1) : l);
    size_t o = 0, c = 0;
    const auto got = Texts(before);
    // The counts must match exactly, so any extra line fails the step.
    ASSERT_EQ(got.size(), s.Lines.size()) << s.Title;
    // This merges two streams: each line must be the next own line or the next callback line. For
    // the first step, "Send", "Accepted", "@Receipt" pass in this order; a receipt before its
    // "Accepted" would fail.
    for (const auto& line : got) {
      if (o < own.size() && matches(own[o], line)) ++o;
      else if (c < callbacks.size() && matches(callbacks[c], line)) ++c;
      else ADD_FAILURE() << s.Title << ": unexpected " << line;
    }
  }
  EXPECT_EQ(CountTraffic("<flags>2</flags>"), 1);
  EXPECT_EQ(CountTraffic("<dcs>241</dcs>"), 1);
  Actions->Disconnect();
  // Disconnect logs "Disconnected" as its last line and leaves the client inactive.
  EXPECT_EQ(Texts().back(), "Disconnected");
  EXPECT_FALSE(Client.Active());
}

// A refused command logs its request line, the platform's reason, then "Failed". It returns false,
// and LastError holds the reason.
TEST_F(LORKSessionTest, RefusalsAreLoggedAsMessageAndFailed) {
  Start();
  ASSERT_TRUE(Actions->Connect());
  ASSERT_TRUE(Actions->AddNick("601", "Tom"));
  size_t before = LineCount();
  // The nick is already held by 601, so this second number is refused.
  EXPECT_FALSE(Actions->AddNick("602", "Tom"));
  EXPECT_EQ(Actions->LastError(), "Nick name already used");
  EXPECT_EQ(Texts(before), (std::vector<std::string>{"Add nick \"602\"/\"Tom\"", "Nick name already used", "Failed"}));

  before = LineCount();
  TTransmitFields f;
  // For this number the simulator refuses the transmit for lack of credit.
  f.Number = "601000006";
  f.Message = "x";
  EXPECT_FALSE(Actions->Transmit(f));
  EXPECT_TRUE(DM->TickEnabled()); // restored after a failure too
  EXPECT_EQ(Texts(before), (std::vector<std::string>{"Send \"601000006\" \"x\"", "User has no credit", "Failed"}));

  before = LineCount();
  // There is no such nick for 601, so the platform rejects the combination.
  EXPECT_FALSE(Actions->GetScore("601", "Nobody"));
  EXPECT_EQ(Texts(before), (std::vector<std::string>{"Get score \"601\"/\"Nobody\"",
                                                      "Bad xapp, msisdn, nick combination", "Failed"}));
}

// Each bad input throws ELORKError with code -1. The line count and the count of outbound POSTs
// must stay unchanged, and the tick must remain enabled.
TEST_F(LORKSessionTest, InputChecksComeBeforeAnythingIsLoggedOrSent) {
  Start();
  ASSERT_TRUE(Actions->Connect());
  const size_t before = LineCount();
  // Outbound requests are counted before the checks, to show later that none of the bad calls
  // reached the platform.
  const int requests = CountTraffic(">> POST");
  struct TCase {
    const char* Title;
    std::function<void()> Run;
    const char* Message;
  };
  const std::vector<TCase> cases = {
      {"blank number", [&] { Actions->Credit("   ", ""); }, "Phone number is empty"},
      {"empty number", [&] { Actions->SendMMS("", "", "", "<a/>"); }, "Phone number is empty"},
      {"transmit", [&] { Actions->Transmit(TTransmitFields{}); }, "Phone number is empty"},
      {"blank nick", [&] { Actions->AddNick("601", " "); }, "Nick is empty"},
      {"blank new nick", [&] { Actions->ModifyNick("601", "Tom", "  "); }, "New nick is empty"},
      {"score without nick", [&] { Actions->SetScore("601", "", 1, false); }, "Nick is empty"},
  };
  for (const auto& c : cases) {
    try {
      c.Run();
      // This is reached only when Run returned without throwing.
      ADD_FAILURE() << c.Title;
    } catch (const ELORKError& e) {
      EXPECT_EQ(e.Message(), c.Message) << c.Title;
      EXPECT_EQ(e.ErrorCode(), -1) << c.Title;
    }
  }
  EXPECT_EQ(LineCount(), before);
  EXPECT_EQ(CountTraffic(">> POST"), requests);
  EXPECT_TRUE(DM->TickEnabled());
}

TEST_F(LORKSessionTest, BinaryMessageIsLoggedAsHexAndSentAs8BitData) {
  Start();
  ASSERT_TRUE(Actions->Connect());
  TTransmitFields f;
  f.Number = "601000008";
  f.Binary = true;
  // The length argument keeps the embedded NUL; without it the string would stop after "He". The
  // bytes 48 65 00 6C FF give the logged hex "4865006CFF".
  f.Message = std::string("He\x00l\xFF", 5);
  f.DCSIndex = 3;
  f.VPHours = 24;
  f.BillKey = std::string(300, 'k');
  ASSERT_TRUE(Actions->Transmit(f)) << Actions->LastError();
  EXPECT_TRUE(HasLine("Send \"601000008\" \"4865006CFF\""));
  EXPECT_EQ(CountTraffic("<dcs>245</dcs>"), 1);
  EXPECT_EQ(CountTraffic("coding=\"base64\""), 1);
  // Only the first 255 of the 300 bill key characters reach the request.
  EXPECT_EQ(CountTraffic("<billkey>" + std::string(255, 'k') + "</billkey>"), 1);
  EXPECT_EQ(CountTraffic("<expiration>-</expiration>"), 0); // 24 hours of validity
}

TEST_F(LORKSessionTest, InboundMessagesAreLoggedAndWAPIsAnswered) {
  SimOptions.MO = {{"601000001", "Hi client"}};
  SimOptions.WAP = {{"601000002", "GET /news"}};
  Start();
  ASSERT_TRUE(Actions->Connect());
  // There is one 200 OK answer for the MO delivery and one for the WAP delivery.
  ASSERT_TRUE(WaitFor([&] { return CountTraffic("<= 200 OK") >= 2; }, 10000)) << TrafficText();
  bool mo = false;
  // The SCTS value varies, so only the prefix before it and the quoted text after it are checked.
  for (const auto& t : Texts())
    mo = mo || (t.rfind("Received- Id:900000001 Msisdn:601000001 DCS:$00 ESM:$00 SCTS: \"", 0) == 0 &&
                t.find("\" \"Hi client\"") != std::string::npos);
  EXPECT_TRUE(mo) << ::testing::PrintToString(Texts());
  EXPECT_TRUE(HasLine("Received WAP- Id:900000002 Msisdn:601000002 \"GET /news\""));
  // This is the client's answer to the WAP request, with its HTML body escaped inside the XML.
  EXPECT_EQ(CountTraffic("<content_type>text/html</content_type>"), 1) << TrafficText();
  EXPECT_EQ(CountTraffic("<content type=\"text\">&lt;head&gt;Hello&lt;/head&gt;</content>"), 1) << TrafficText();
}

TEST_F(LORKSessionTest, IdleLinkGetsTheKeepAliveBusyLinkDoesNot) {
  // InquireLinkTimeout is in seconds here: 5000 ms of idle time is too little for a value of 20,
  // and 40000 ms is enough.
  Start("InquireLinkTimeout=20\r\n");
  ASSERT_TRUE(Actions->Connect());
  // The fake clock is set to now, so the freshly connected link does not look idle yet.
  TimePasses(0);
  DM->Tick();
  EXPECT_EQ(CountTraffic("command=\"inquire_link\""), 0);
  TimePasses(5000);
  DM->Tick();
  EXPECT_EQ(CountTraffic("command=\"inquire_link\""), 0);
  TimePasses(40000);
  DM->Tick();
  EXPECT_EQ(CountTraffic("command=\"inquire_link\""), 1);
  // The keep-alive must leave the link up and must leave the tick enabled and not busy.
  EXPECT_TRUE(Client.Active());
  EXPECT_FALSE(HasLine("Disconnected"));
  EXPECT_TRUE(DM->TickEnabled());
  EXPECT_FALSE(DM->TickBusy());
}

TEST_F(LORKSessionTest, AKeepAliveTimeOfZeroOrBelowTurnsTheKeepAliveOff) {
  Start();
  struct TCase {
    const char* Value;
    bool KeepAlive;
  };
  // The values 7100 and 7300 lie on either side of the 7200 s of idle time set below. The value
  // "-2147483648" is the smallest int.
  for (const TCase c : {TCase{"0", false}, TCase{"-1", false}, TCase{"-2147483648", false}, TCase{"1", true},
                        TCase{"7100", true}, TCase{"7300", false},
                        TCase{"x", true} /* not a number: the default, 60 */}) {
    // The value is written after the core was built, so each case holds only if Connect reads the
    // setting again.
    Ini.WriteValue("LORK-Client", "InquireLinkTimeout", c.Value);
    ASSERT_TRUE(Actions->Connect()) << c.Value;
    const int before = CountTraffic("command=\"inquire_link\"");
    // The tick's clock stays two hours ahead of the link's last activity: every tick finds
    // the link idle that long.
    TimePasses(7200 * 1000);
    for (int i = 0; i < 10; ++i) DM->Tick();
    // With the keep-alive on, each of the ten ticks sends one inquire_link.
    EXPECT_EQ(CountTraffic("command=\"inquire_link\"") - before, c.KeepAlive ? 10 : 0) << c.Value;
    EXPECT_TRUE(Client.Active()) << c.Value;
    // The client is closed so that the next case starts with a fresh Connect.
    Client.Close();
  }
}

TEST_F(LORKSessionTest, LostPlatformIsRebuiltAfterTheReconnectWait) {
  // InquireLinkTimeout=1 with 10 s of idle time makes the first tick send a keep-alive, and that
  // keep-alive fails because the server is gone. ReconnectTimeout=5 is a wait of 5000 ms of fake
  // time.
  Start("InquireLinkTimeout=1\r\nReconnectTimeout=5\r\n");
  ASSERT_TRUE(Actions->Connect());
  Server.reset(); // the platform goes away
  const size_t before = LineCount();
  TimePasses(10000);
  const std::uint32_t failedAt = FakeTick;
  DM->Tick();
  EXPECT_FALSE(Client.Active());
  EXPECT_TRUE(DM->ReconnectPending());
  EXPECT_EQ(DM->ReconnectStamp(), failedAt);
  {
    const auto t = Texts(before);
    // The first three lines are checked by text. The fourth is checked only for its channel, 3,
    // and for not being empty.
    ASSERT_EQ(t.size(), 4u) << ::testing::PrintToString(t);
    EXPECT_EQ(t[0], "Disconnected");
    EXPECT_EQ(t[1], "Connecting to LORK 127.0.0.1:" + IntToStr(SimPort));
    EXPECT_EQ(t[2], "Cannot connect to socket. I'll try reconnect.");
    const auto lines = Entries();
    EXPECT_EQ(lines.back().first, 3);
    EXPECT_FALSE(lines.back().second.empty());
  }

  // Not yet: the wait counts from the failure.
  FakeTick = failedAt + 5000;
  DM->Tick();
  EXPECT_EQ(LineCount(), before + 4);

  // Due, but the platform is still away: the next wait counts from this failure.
  FakeTick = failedAt + 5001;
  DM->Tick();
  // The failed attempt adds two more lines.
  EXPECT_EQ(LineCount(), before + 6);
  // The stamp moves to this attempt, so the next one is due after failedAt + 10001. At failedAt +
  // 9000 nothing happens.
  EXPECT_EQ(DM->ReconnectStamp(), failedAt + 5001);
  EXPECT_TRUE(DM->ReconnectPending());
  FakeTick = failedAt + 9000;
  DM->Tick();
  EXPECT_EQ(LineCount(), before + 6);

  // The same platform is served again on its old port, where the client's settings point.
  Start(std::string(), SimPort); // the platform is back on its address
  // 10002 is past failedAt + 10001, so this tick reconnects, and this time the connect succeeds.
  FakeTick = failedAt + 10002;
  DM->Tick();
  EXPECT_TRUE(Client.Active());
  EXPECT_FALSE(DM->ReconnectPending());
  EXPECT_TRUE(HasLine("Connected"));
}

TEST_F(LORKSessionTest, WithoutReconnectTimeoutALostLinkStaysClosed) {
  // With ReconnectTimeout=0, a failed keep-alive closes the link and schedules no reconnect.
  Start("InquireLinkTimeout=1\r\nReconnectTimeout=0\r\n");
  ASSERT_TRUE(Actions->Connect());
  Server.reset();
  TimePasses(10000);
  DM->Tick();
  EXPECT_FALSE(Client.Active());
  EXPECT_FALSE(DM->ReconnectPending());
  Start(std::string(), SimPort);
  const size_t before = LineCount();
  TimePasses(100000);
  // Even with the platform back and 100 s gone, the tick logs nothing and does not reconnect.
  DM->Tick();
  EXPECT_FALSE(Client.Active());
  EXPECT_EQ(LineCount(), before);
}

TEST_F(LORKSessionTest, TickServesPendingConnectsOnlyWhenReadyAndEnabled) {
  Start();
  // A queued connect is served only by a tick that finds the core ready and its tick enabled;
  // until then it stays counted.
  DM->AddPendingConnect();
  DM->SetReady(false);
  DM->Tick();
  EXPECT_FALSE(Client.Active());
  DM->SetReady(true);
  DM->SetTickEnabled(false);
  DM->Tick();
  EXPECT_FALSE(Client.Active());
  EXPECT_EQ(DM->PendingConnects(), 1);
  DM->SetTickEnabled(true);
  TimePasses(0);
  DM->Tick();
  EXPECT_TRUE(Client.Active());
  EXPECT_EQ(DM->PendingConnects(), 0);
  EXPECT_TRUE(HasLine("Connected"));
}

// AddPendingConnect returns a ticket for one queued connect. CancelPendingConnect returns true
// only while that ticket is still queued.
TEST_F(LORKSessionTest, AConnectTakenBackBeforeItsTickIsNeverServed) {
  Start();
  struct TCase {
    const char* Name;
    int Made;
    std::vector<int> TakenBack; // by position in the order made
    std::vector<int> Served;    // which of them the ticks serve, in order
  };
  std::vector<int> all(1000);
  // The values are 0 to 999, so the second case takes back every ticket it made.
  for (int i = 0; i < 1000; ++i) all[i] = i;
  const TCase cases[] = {
      {"one made and taken back", 1, {0}, {}},
      {"a thousand made and taken back", 1000, all, {}},
      {"three made, the first and the last taken back", 3, {0, 2}, {1}},
      {"three made, the middle one taken back", 3, {1}, {0, 2}},
  };
  for (const TCase& c : cases) {
    std::vector<std::uint64_t> tickets;
    for (int i = 0; i < c.Made; ++i) tickets.push_back(DM->AddPendingConnect());
    for (int i : c.TakenBack) EXPECT_TRUE(DM->CancelPendingConnect(tickets[i])) << c.Name << " " << i;
    // After the take-backs, only the connects still to be served are counted.
    EXPECT_EQ(DM->PendingConnects(), static_cast<int>(c.Served.size())) << c.Name;
    for (int served : c.Served) {
      ASSERT_TRUE(DM->ConnectPending(tickets[served])) << c.Name << " " << served;
      TimePasses(0);
      // Each tick serves only the oldest queued connect. With tickets 0 and 2 queued, ticket 2 is
      // still pending after the tick that served ticket 0.
      DM->Tick();
      EXPECT_TRUE(Client.Active()) << c.Name;
      EXPECT_FALSE(DM->ConnectPending(tickets[served])) << c.Name << " " << served;
      // Served already: taking it back now changes nothing.
      EXPECT_FALSE(DM->CancelPendingConnect(tickets[served])) << c.Name << " " << served;
      // The client is closed so that the next served connect shows in Client.Active.
      Client.Close();
    }
    // The operator's disconnect stands: no tick reopens the client.
    for (int i = 0; i < 5; ++i) DM->Tick();
    EXPECT_FALSE(Client.Active()) << c.Name;
    EXPECT_EQ(DM->PendingConnects(), 0) << c.Name;
  }
}

TEST_F(LORKSessionTest, LostSessionIsLoggedInAgainAndTheRequestRepeated) {
  // The simulator answers the 2nd request of each session with a nak.
  SimOptions.NakEvery = 2;
  Start();
  ASSERT_TRUE(Actions->Connect());
  ASSERT_TRUE(Actions->AddNick("601", "Tom"));
  ASSERT_TRUE(Actions->GetScore("601", "Tom")) << Actions->LastError(); // the 2nd request of the session
  // After the nak, the client logs in again (a second hello) and repeats the score request (two
  // score commands), so nothing is logged as Failed.
  EXPECT_EQ(CountTraffic("command=\"hello\""), 2);
  EXPECT_EQ(CountTraffic("command=\"nak\""), 1);
  EXPECT_EQ(CountTraffic("command=\"score\""), 2);
  EXPECT_FALSE(HasLine("Failed"));
  EXPECT_TRUE(Client.Active());
}

TEST_F(LORKSessionTest, APlatformThatClosesIdleConnectionsKeepsTheSessionAndEveryDelivery) {
  // The platform drops the client's HTTP connection after every answer while it delivers
  // an SMS every 50 ms: each keep-alive goes out on a fresh connection, the session and
  // the callback server stay up, and no delivery fails.
  SimOptions.MO = {{"601000001", "tick"}};
  SimMOEvery = 50;
  SimClosesConnections = true;
  Start("InquireLinkTimeout=1\r\nReconnectTimeout=5\r\n");
  ASSERT_TRUE(Actions->Connect());
  for (int i = 0; i < 8; ++i) {
    // Each round first waits until the simulator has dropped the client's HTTP connection. Then 5
    // s of idle time against InquireLinkTimeout=1 makes the tick send a keep-alive.
    ASSERT_TRUE(WaitFor([&] { return !Client.HTTPClient()->Connected(); }, 5000)) << i;
    TimePasses(5000);
    DM->Tick();
    EXPECT_TRUE(Client.Active()) << i;
  }
  ASSERT_TRUE(WaitFor([&] { return CountTraffic("<= 200 OK") >= 10; }, 10000)) << TrafficText();
  // There is one inquire_link per round, and the single hello shows the session was never logged
  // in again.
  EXPECT_EQ(CountTraffic("command=\"inquire_link\""), 8);
  EXPECT_EQ(CountTraffic("command=\"hello\""), 1) << TrafficText();
  EXPECT_EQ(CountTraffic("!! callback not delivered"), 0) << TrafficText();
  EXPECT_FALSE(HasLine("Disconnected"));
  Actions.reset();
  DM.reset();
  // Every delivery sent was answered.
  EXPECT_EQ(CountTraffic("<= 200 OK"), CountTraffic("=> POST "));
}

TEST_F(LORKSessionTest, ATextWithALineBreakCannotForgeAnEventLine) {
  // The pid in the name keeps concurrent runs apart. Removing the file first leaves only this
  // run's lines in it.
  const std::string file = ::testing::TempDir() + "lork-forged-" + IntToStr(static_cast<long long>(::getpid())) + ".log";
  std::remove(file.c_str());
  // The MO text contains CR LF and LF breaks, followed by text shaped like a time-stamped
  // "Connected" line.
  SimOptions.MO = {{"601000001", "Hi\r\n12:00:00 Connected\nok"}};
  Start("LogFile=" + file + "\r\n");
  ASSERT_TRUE(Actions->Connect());
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& t : Texts())
      if (t.rfind("Received-", 0) == 0) return true;
    return false;
  }, 10000));
  Actions.reset();
  DM.reset();
  std::string received;
  for (const auto& t : Texts())
    if (t.rfind("Received-", 0) == 0) received = t;
  // In the recorded line, the breaks appear as \x0D, \x0A and \x0A, so the text stays on one line.
  EXPECT_NE(received.find("\"Hi\\x0D\\x0A12:00:00 Connected\\x0Aok\""), std::string::npos) << received;
  // In the file: the event is one stamped line, and no line of its own says "Connected"
  // but the genuine one.
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int receivedLines = 0, connectedLines = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // getline splits only at LF, so a CR left by a CRLF line end is removed before the end of the
    // line is compared.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find("Received-") != std::string::npos) ++receivedLines;
    // The only line that may end in "Connected" is the one Connect logged. A forged line would
    // make a second.
    if (line.size() >= 9 && line.compare(line.size() - 9, 9, "Connected") == 0) ++connectedLines;
  }
  EXPECT_EQ(receivedLines, 1) << text;
  EXPECT_EQ(connectedLines, 1) << text;
  std::remove(file.c_str());
}

TEST_F(LORKSessionTest, ARefusedPeerIsNamedInTheEventLogOncePerMinute) {
  Start("InquireLinkTimeout=60\r\n");
  Ini.WriteValue("LORK", "GP_IP_GP_XA", "127.0.0.1");
  ASSERT_TRUE(Actions->Connect());
  const std::string line =
      "Refused a callback connection from 127.0.0.2: not a platform address; add it to GP_IP_GP_XA to accept it";
  auto strangerCalls = [&] {
    const int fd = ConnectFromLoopback("127.0.0.2", CallbackPort());
    ASSERT_GE(fd, 0);
    char c;
    // A result of 0 (closed) or -1 (error) both show that the server dropped the connection
    // without reading anything.
    EXPECT_LE(::recv(fd, &c, 1, 0), 0); // closed at once, nothing asked of it
    ::close(fd);
  };
  auto count = [&] {
    const auto t = Texts();
    return std::count(t.begin(), t.end(), line);
  };
  // Timeline: the refusal at fake time 0 is logged. The refusals right after it and at 59 s are
  // not. The one at 61 s is logged again, more than 60 s after the first.
  TimePasses(0);
  strangerCalls();
  ASSERT_TRUE(WaitFor([&] { return count() == 1; }, 5000));
  strangerCalls();
  TimePasses(59000);
  strangerCalls();
  // This wait is expected to time out, because no second line may appear within 300 ms.
  EXPECT_FALSE(WaitFor([&] { return count() > 1; }, 300));
  TimePasses(61000);
  strangerCalls();
  EXPECT_TRUE(WaitFor([&] { return count() == 2; }, 5000));
  EXPECT_TRUE(Client.Active()); // the platform's own connection was not disturbed
  // The refused connections were closed, so only the platform's own connection remains.
  EXPECT_EQ(Client.CallbackServer()->ConnectionCount(), 1);
}
