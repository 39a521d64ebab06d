// The session thread against the platform simulator: requests run in the order posted on
// one worker, observers see the events of the worker and of the callback thread in order,
// a command posted during a reconnection waits its turn, the snapshot and Stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/LORKSession.h"
#include "common/SessionRecord.h"
#include "common/WaitFor.h"
#include "connect/Logger.h"
#include "lork/LORKClient.h"
#include "support/IniFile.h"
#include "tools/GPSimPlatform.h"
#include "tools/GPSimServer.h"

using namespace lork;

namespace {

// What an observer saw: the event's name, whether it came on the session's worker, and
// how many event-log lines existed at that moment.
struct TSeen {
  std::string Name;
  bool OnWorker;
  size_t LinesBefore;
};

std::string EventName(const TSessionEvent& aEvent) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, TEvConnecting>) return "connecting";
        else if constexpr (std::is_same_v<T, TEvConnected>) return "connected";
        else if constexpr (std::is_same_v<T, TEvDisconnected>) return "disconnected";
        else if constexpr (std::is_same_v<T, TEvBusy>) return "busy";
        else if constexpr (std::is_same_v<T, TEvIdle>) return "idle";
        else if constexpr (std::is_same_v<T, TEvAccepted>) return "accepted " + std::to_string(e.Id);
        else if constexpr (std::is_same_v<T, TEvReceipt>) return "receipt " + std::to_string(e.Id);
        else if constexpr (std::is_same_v<T, TEvReceived>) return "received " + e.Content;
        else if constexpr (std::is_same_v<T, TEvReconnectScheduled>) return "reconnect scheduled";
        else return "other";
      },
      aEvent);
}

class SessionThreadTest : public ::testing::Test, protected TSessionRecord {
protected:
  void SetUp() override {
    SimOptions.User = "demo";
    SimOptions.Password = "pw";
  }
  void TearDown() override {
    if (Session) Session->Stop(); // logs out while the simulator still runs
    if (Core && Token) Core->Events().Unsubscribe(Token);
    Session.reset();
    Core.reset();
    Server.reset();
  }

  void StartPlatform(int aPort = 0) {
    if (!Platform) Platform = std::make_unique<TGPSimPlatform>(SimOptions);
    Server.reset();
    TGPSimServerOptions o;
    o.ListenPort = aPort;
    o.CallbackHost = "127.0.0.1";
    o.CallbackPortSource = [this] {
      const auto listening = Client.CallbackServer()->ListeningAddresses();
      return listening.empty() ? 0 : listening[0].Port;
    };
    o.CallbackPath = "/xa";
    o.Timeout = 3000;
    Server = std::make_unique<TGPSimServer>(*Platform, o, [this](const std::string& aText) { AddTraffic(aText); });
    Server->Start();
    SimPort = Server->Port();
  }

  // The core, an observer recording every event, then the session (ticking every 20 ms).
  void StartSession(const std::string& aClientSettings = std::string()) {
    Ini.SetText("[LORK-Client]\r\nGPHTTPConnectionTimeout=3000\r\nHTTPReadTimeout=3000\r\n" + aClientSettings +
                "[LORK]\r\nUser=demo\r\nPassword=pw\r\nAPP_ADDR=1234\r\nGP_IP_XA_GP=127.0.0.1:" + IntToStr(SimPort) +
                "\r\nGP_PATH=/lork\r\nXA_IP_GP_XA=127.0.0.1:0\r\nXA_PATH=/xa\r\n");
    Core = std::make_unique<TLORKDMCore>(Client, Logger, HTTPLogger, Ini);
    Core->OnLogLine = [this](Byte aChannel, const std::string& aText) { AddLine(aChannel, aText); };
    Token = Core->Events().Subscribe([this](const TSessionEvent& aEvent) {
      const bool onWorker = std::this_thread::get_id() == WorkerId.load();
      std::lock_guard<std::mutex> g(SeenLock);
      Seen.push_back({EventName(aEvent), onWorker, LineCount()});
      if (OnEvent) OnEvent(aEvent);
    });
    Session = std::make_unique<TLORKSession>(*Core, std::chrono::milliseconds(20));
    // The worker's id, as the worker itself reports it.
    Session->Post([this](TLORKActions&) {
      WorkerId = std::this_thread::get_id();
      return true;
    }).get();
    std::lock_guard<std::mutex> g(SeenLock);
    Seen.clear();
  }

  std::vector<TSeen> SeenEvents() {
    std::lock_guard<std::mutex> g(SeenLock);
    return Seen;
  }
  std::vector<std::string> SeenNames(bool aOnWorker) {
    std::vector<std::string> r;
    for (const TSeen& s : SeenEvents())
      if (s.OnWorker == aOnWorker && s.Name != "other") r.push_back(s.Name);
    return r;
  }

  TGPSimOptions SimOptions;
  int SimPort = 0;
  std::unique_ptr<TGPSimPlatform> Platform;
  std::unique_ptr<TGPSimServer> Server;
  TMemIniFile Ini;
  TFileLogger HTTPLogger;
  TFileLogger Logger;
  TLORKClient Client;
  std::unique_ptr<TLORKDMCore> Core;
  std::unique_ptr<TLORKSession> Session;
  TSessionEventHub::TToken Token = 0;
  std::atomic<std::thread::id> WorkerId{};
  std::mutex SeenLock;
  std::vector<TSeen> Seen;
  std::function<void(const TSessionEvent&)> OnEvent; // set before the events it is for
};

} // namespace

TEST_F(SessionThreadTest, ObserversSeeTheWorkersAndTheCallbackThreadsEventsInOrder) {
  StartPlatform();
  StartSession();
  ASSERT_TRUE(Session->Post([](TLORKActions& a) { return a.Connect(); }).get()) << TrafficText();
  EXPECT_TRUE(Session->Active());
  EXPECT_GT(Session->ConnectedAt(), 0);
  TTransmitFields sms;
  sms.Number = "601000001"; // delivered, with a report
  sms.Message = "Hi";
  sms.DeliveryReport = true;
  ASSERT_TRUE(Session->Post([sms](TLORKActions& a) { return a.Transmit(sms); }).get());
  ASSERT_TRUE(WaitFor([&] {
    const auto c = SeenNames(false);
    return std::find(c.begin(), c.end(), "receipt 1001") != c.end();
  })) << TrafficText();
  ASSERT_TRUE(Session->Post([](TLORKActions& a) {
    a.Disconnect();
    return true;
  }).get());

  // The worker's events: each request between busy and idle, the session's changes inside.
  EXPECT_EQ(SeenNames(true), (std::vector<std::string>{"busy", "connecting", "connected", "idle",
                                                       "busy", "idle", "busy", "disconnected", "idle"}));
  // The platform's deliveries on the callback thread, the acceptance before the receipt.
  EXPECT_EQ(SeenNames(false), (std::vector<std::string>{"accepted 1001", "receipt 1001"}));
  // The event-log lines observe first: each observer sees an event after its line, and
  // the acceptance only after the command's own "Send" line.
  const auto all = SeenEvents();
  const auto lines = Texts();
  for (const TSeen& s : all) {
    if (s.Name != "accepted 1001") continue;
    ASSERT_GE(s.LinesBefore, 1u);
    EXPECT_EQ(lines[s.LinesBefore - 1], "Accepted- Id=1001 Msisdn=601000001 Code=0");
    EXPECT_NE(std::find(lines.begin(), lines.begin() + static_cast<long>(s.LinesBefore), "Send \"601000001\" \"Hi\""),
              lines.begin() + static_cast<long>(s.LinesBefore));
  }
  EXPECT_TRUE(Session->Idle());
  EXPECT_FALSE(Session->Active());
}

TEST_F(SessionThreadTest, RequestsRunOneAtATimeInTheOrderPostedAndReportTheirOutcome) {
  StartPlatform();
  StartSession();
  std::vector<std::future<bool>> results;
  std::vector<std::string> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  auto step = [&](const std::string& aName, std::function<bool(TLORKActions&)> aCall) {
    return [&, aName, aCall](TLORKActions& a) {
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(aName); // written on the worker only
      const bool ok = aCall(a);
      running.fetch_sub(1);
      return ok;
    };
  };
  results.push_back(Session->Post(step("connect", [](TLORKActions& a) { return a.Connect(); })));
  results.push_back(Session->Post(step("add", [](TLORKActions& a) { return a.AddNick("601", "Tom"); })));
  results.push_back(Session->Post(step("taken", [](TLORKActions& a) { return a.AddNick("602", "Tom"); })));
  results.push_back(Session->Post(step("score", [](TLORKActions& a) { return a.GetScore("601", "Tom"); })));
  bool doneOk = true;
  std::promise<void> doneSeen;
  Session->Post(step("raises", [](TLORKActions&) -> bool { throw std::runtime_error("bad request"); }),
                [&](bool aOk) {
                  doneOk = aOk;
                  doneSeen.set_value();
                });
  const std::vector<bool> expected = {true, true, false, true};
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i].get(), expected[i]) << i;
  doneSeen.get_future().wait();
  EXPECT_FALSE(doneOk);
  EXPECT_THROW(Session->Post([](TLORKActions&) -> bool { throw std::runtime_error("x"); }).get(), std::runtime_error);
  EXPECT_EQ(order, (std::vector<std::string>{"connect", "add", "taken", "score", "raises"}));
  EXPECT_FALSE(overlapped.load());
  // The platform saw them in that order.
  const std::string traffic = TrafficText();
  const size_t hello = traffic.find("command=\"hello\""), nick = traffic.find("command=\"nick\""),
               score = traffic.find("command=\"score\"");
  EXPECT_LT(hello, nick) << traffic;
  EXPECT_LT(nick, score) << traffic;
  EXPECT_NE(score, std::string::npos) << traffic;
}

TEST_F(SessionThreadTest, ACommandPostedDuringAReconnectionWaitsItsTurn) {
  StartPlatform();
  StartSession("InquireLinkTimeout=1\r\nReconnectTimeout=1\r\n");
  ASSERT_TRUE(Session->Post([](TLORKActions& a) { return a.Connect(); }).get());
  Core->SetReady(true);
  const int port = SimPort;
  Server.reset(); // the platform goes away: the keep-alive fails, the reopen too
  ASSERT_TRUE(WaitFor([&] { return Session->ReconnectPending(); }, 15000)) << ::testing::PrintToString(Texts());
  EXPECT_FALSE(Session->Active());

  // While the tick's reopen runs, another thread posts a command.
  std::mutex lock;
  std::condition_variable changed;
  bool reopening = false, posted = false;
  {
    std::lock_guard<std::mutex> g(SeenLock);
    OnEvent = [&](const TSessionEvent& aEvent) {
      if (!std::holds_alternative<TEvConnecting>(aEvent)) return;
      std::unique_lock<std::mutex> l(lock);
      if (reopening) return;
      reopening = true;
      changed.notify_all();
      changed.wait_for(l, std::chrono::seconds(10), [&] { return posted; });
    };
  }
  StartPlatform(port);
  std::future<bool> added;
  {
    std::unique_lock<std::mutex> l(lock);
    ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(15), [&] { return reopening; })) << TrafficText();
    added = Session->Post([](TLORKActions& a) { return a.AddNick("601", "Tom"); });
    posted = true;
  }
  changed.notify_all();
  EXPECT_TRUE(added.get()) << ::testing::PrintToString(Texts());
  EXPECT_TRUE(Session->Active());
  EXPECT_FALSE(Session->ReconnectPending());
  // The command ran after the reopen: its lines after "Connected", its request after the login.
  const auto t = Texts();
  const auto connected = std::find(t.rbegin(), t.rend(), "Connected");
  const auto command = std::find(t.rbegin(), t.rend(), "Add nick \"601\"/\"Tom\"");
  ASSERT_NE(command, t.rend());
  EXPECT_LT(command - t.rbegin(), connected - t.rbegin()) << ::testing::PrintToString(t);
  const std::string traffic = TrafficText();
  EXPECT_LT(traffic.rfind("command=\"hello\""), traffic.find("command=\"nick\"")) << traffic;
  {
    std::lock_guard<std::mutex> g(SeenLock);
    OnEvent = nullptr;
  }
}

TEST_F(SessionThreadTest, StopLogsOutAndCompletesWhatItDidNotRun) {
  StartPlatform();
  StartSession();
  ASSERT_TRUE(Session->Post([](TLORKActions& a) { return a.Connect(); }).get());
  // A request holds the worker while more are posted behind it; Stop comes meanwhile.
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  auto first = Session->Post([&, releaseFuture](TLORKActions&) {
    entered.set_value();
    releaseFuture.wait();
    return true;
  });
  entered.get_future().wait();
  auto second = Session->Post([](TLORKActions& a) { return a.AddNick("601", "Tom"); });
  std::thread stopper([&] { Session->Stop(); });
  ASSERT_TRUE(WaitFor([&] { return Session->Stopping(); }));
  release.set_value();
  stopper.join();
  EXPECT_TRUE(first.get());
  EXPECT_FALSE(second.get()); // never ran
  EXPECT_EQ(CountTraffic("command=\"nick\""), 0);
  EXPECT_EQ(CountTraffic("command=\"by\""), 1);
  EXPECT_FALSE(Session->Active());
  // Without the lines of a close, as a data module that goes away.
  const auto lines = Texts();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Disconnected"), 0);
  // A request posted after the stop is completed at once, not run.
  EXPECT_FALSE(Session->Post([](TLORKActions&) { return true; }).get());
  EXPECT_TRUE(Session->Idle());
}
