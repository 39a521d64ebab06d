// The client session against the in-process fake platform.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ClientProbe.h"
#include "FakePlatform.h"
#include "common/ReservedPort.h"
#include "common/WaitFor.h"
#include "connect/ConnectConsts.h"
#include "connect/Logger.h"
#include "lork/LORKClient.h"
#include "net/LoopbackPeer.h"
#include "net/TestCertificates.h"

using namespace lork;

namespace {

// One message as the memory logger received it: the log name and channel the client passed, and
// the text before any formatting, so tests can assert on each trace line separately.
struct TLogEntry {
  std::string LogName;
  Byte Channel;
  std::string Text;
};

// Keeps every message it is given.
class TMemoryLogger : public TLogger {
public:
  ~TMemoryLogger() override { CloseOnDestroy(); }
  // Returns a copy taken under FLock, so a test can read the list while the callback server's
  // threads may still be adding entries.
  std::vector<TLogEntry> Entries() {
    std::lock_guard<std::recursive_mutex> g(FLock);
    return FEntries;
  }
  void Clear() {
    std::lock_guard<std::recursive_mutex> g(FLock);
    FEntries.clear();
  }

protected:
  void DoOpen() override {}
  void DoClose() override {}
  // Records the message and passes the text through unchanged; WriteText below discards the
  // result, so nothing leaves memory.
  void FormatText(const std::string& aLogName, Byte aChannel, const std::string& aText, std::string& aResult) override {
    FEntries.push_back({aLogName, aChannel, aText});
    aResult = aText;
  }
  void WriteText(const std::string&) override {}

private:
  std::vector<TLogEntry> FEntries;
};

// The XML declaration with its CRLF; every expected request and answer body below starts with it.
const std::string XMLHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// Each test gets one fake platform, one client attached to it and one memory logger; SetUp starts
// the platform first and then gives the client the platform's own parameters.
class LORKClientTest : public ::testing::Test {
protected:
  // StartPlatform is virtual so the TLS fixtures can start the platform with a certificate; a
  // GTEST_SKIP there returns only from StartPlatform, so the rest of this SetUp still runs.
  void SetUp() override {
    Logger.Open();
    Platform.AttachClient(Client);
    StartPlatform();
    Client.SetParams(Platform.ClientParams());
    Client.SetLogger(&Logger);
    Client.SetLogName("LORK Client");
    // Both limits are 5000 here; WithALimit below lowers the connection limit to 300, and
    // WithoutALimit sets it to 0, which makes the open wait with no limit.
    Client.SetGPHTTPConnectionTimeout(5000);
    Client.SetHTTPReadTimeout(5000);
  }
  virtual void StartPlatform() { Platform.Start(); }
  // Close may throw after a test left the client half-failed; that throw is swallowed so that it
  // never adds a second failure to the test's own.
  void TearDown() override {
    try {
      Client.Close();
    } catch (...) {
    }
  }

  // Opens and forgets what the open sent, so that a test sees only its own requests.
  void OpenAndReset() {
    Client.Open();
    ASSERT_TRUE(Client.Active());
    // Everything before this index came from the open (the hello), so CommandsSinceOpen and
    // RequestsSinceOpen slice from here.
    FirstAfterOpen = Platform.RequestCount();
    Logger.Clear();
  }
  // Assumes Commands() holds one entry per request, in the same order as RequestCount counts them.
  std::vector<std::string> CommandsSinceOpen() {
    auto all = Platform.Commands();
    return std::vector<std::string>(all.begin() + FirstAfterOpen, all.end());
  }
  std::vector<TFakeRequest> RequestsSinceOpen() {
    auto all = Platform.Requests();
    return std::vector<TFakeRequest>(all.begin() + FirstAfterOpen, all.end());
  }
  // The failure of an open, as "message|code" (code -99 for errors without one).
  std::string OpenFailure() {
    // An empty string means the open succeeded. ELORKError is caught first so its own code
    // survives; any other Exception is reported with -99.
    try {
      Client.Open();
      return "";
    } catch (const ELORKError& e) {
      return e.Message() + "|" + std::to_string(e.ErrorCode());
    } catch (const Exception& e) {
      return e.Message() + "|-99";
    }
  }
  // An open on a thread of its own, for the cases where it waits for the platform.
  class TBackgroundOpen {
  public:
    // The thread starts in the constructor and calls OpenFailure at once, so the open runs while
    // the test thread goes on to drive the platform.
    explicit TBackgroundOpen(LORKClientTest& aTest) : FThread([this, &aTest] {
      FFailure = aTest.OpenFailure();
      FDone = true;
    }) {}
    // A std::thread destroyed while still joinable calls std::terminate, so the destructor joins
    // even when the test never called Failure().
    ~TBackgroundOpen() {
      if (FThread.joinable()) FThread.join();
    }
    // FDone is atomic and can be polled while the open runs; FFailure is read only in Failure(),
    // after the join.
    bool Done() const { return FDone.load(); }
    // Waits for the open to end and returns what OpenFailure() returned.
    std::string Failure() {
      if (FThread.joinable()) FThread.join();
      return FFailure;
    }

  private:
    std::atomic<bool> FDone{false};
    std::string FFailure;
    std::thread FThread; // last: it starts once the members it writes exist
  };
  // A message that the platform answers with its default "snd_rsp".
  static TLORKXML SendMessage(const std::string& aId) {
    TLORKXML x;
    x.SetCommand("send");
    x.SetTypeName("type");
    x.SetTypeValue("sms");
    x.SetValues("id", aId);
    x.SetValues("msisdn", "601000001");
    return x;
  }
  // What a failed open, a failed relogin or a close must leave behind: no session, no callback
  // listener and no kept-alive HTTP connection.
  void ExpectClosedAndStopped() {
    EXPECT_FALSE(Client.Active());
    EXPECT_FALSE(Client.SessionActive());
    EXPECT_FALSE(Client.CallbackServer()->Active());
    EXPECT_FALSE(Client.HTTPClient()->Connected());
  }

  // Members are destroyed in reverse order, so Client goes first and Logger, which the client
  // holds through SetLogger, outlives it.
  TMemoryLogger Logger;
  TFakePlatform Platform;
  TLORKClient Client;
  int FirstAfterOpen = 0;
};

// --- open, login, close ---------------------------------------------------------------------

TEST_F(LORKClientTest, OpenLogsInWaitsForTheCallbackConnectionAndCloseLogsOut) {
  // Score is set before the open so the last check can show that neither the login nor the close
  // reseeds it.
  TLORKClientProbe::SetId(Client, idcScore, 7);
  Client.Open();
  EXPECT_TRUE(Client.Active());
  EXPECT_TRUE(Client.SessionActive());
  // The open sends only the hello; the platform's connection back to the callback server is not a
  // request on this list.
  ASSERT_EQ(Platform.Commands(), (std::vector<std::string>{"hello"}));
  TFakeRequest hello = Platform.Requests()[0];
  EXPECT_EQ(hello.Method, "POST");
  EXPECT_EQ(hello.URI, "/gp");
  EXPECT_EQ(hello.Version, "HTTP/1.1");
  EXPECT_EQ(hello.Body, XMLHead + "<message command=\"hello\">\r\n<name>user</name>\r\n<password>secret</password>\r\n"
                                  "</message>");
  EXPECT_EQ(hello.Headers.Get("Content-Type"), "text/xml charset=utf-8");
  EXPECT_EQ(hello.Headers.Get("Accept"), "text/xml");
  EXPECT_EQ(hello.Headers.Get("Accept-Charset"), "utf-8");
  EXPECT_EQ(hello.Headers.Get("User-Agent"), "LORK component library 1.00");
  EXPECT_EQ(hello.Headers.Get("Connection"), "keep-alive");
  EXPECT_EQ(hello.Headers.Get("Host"), Platform.Address());
  // Content-Length must equal the byte count of the body exactly as it was sent.
  EXPECT_EQ(hello.Headers.Get("Content-Length"), std::to_string(hello.Body.size()));
  EXPECT_FALSE(hello.Headers.Has("Cookie"));
  // The version comes from the hello_rsp answer and is written into the client's parameters.
  EXPECT_EQ(Client.Params().Values("VERSION"), "1.0");
  EXPECT_TRUE(Platform.CallbackConnected());
  EXPECT_EQ(Client.CallbackServer()->ConnectionCount(), 1);
  // The open's busy section has ended: every BeginBusy it made was matched by an EndBusy.
  EXPECT_EQ(TLORKClientProbe::BusyCount(Client), 0);

  Client.Close();
  EXPECT_EQ(Platform.Commands(), (std::vector<std::string>{"hello", "by"}));
  EXPECT_EQ(Platform.Requests()[1].Body, XMLHead + "<message command=\"by\"/>\r\n");
  ExpectClosedAndStopped();
  EXPECT_TRUE(Platform.WaitCallbackClosed());
  EXPECT_EQ(TLORKClientProbe::GetId(Client, idcScore), 7); // counters 0 to 2 are never reset
}

// The login seeds the SMS id with the session id and the MMS id with the session id plus 2^32, and
// NextId adds one. With 1000: SMS 1001, MMS 4294967296+1001 = 4294968297. With 2^64-1 both sums
// wrap modulo 2^64: SMS 0 and MMS 4294967296.
TEST_F(LORKClientTest, TheLoginSeedsTheSMSAndMMSIds) {
  struct TCase {
    const char* SessionId;
    std::int64_t NextSMS;
    std::int64_t NextMMS;
  };
  const std::array<TCase, 3> cases{{
      {"1000", 1001, 4294968297LL},
      {"0", 1, 4294967297LL},
      {"18446744073709551615", 0, 4294967296LL}, // all bits set: both series wrap
  }};
  for (const auto& k : cases) {
    Platform.SetSessionId(k.SessionId);
    Client.Open();
    EXPECT_EQ(TLORKClientProbe::NextId(Client, idcSMS), k.NextSMS) << k.SessionId;
    EXPECT_EQ(TLORKClientProbe::NextId(Client, idcMMS), k.NextMMS) << k.SessionId;
    // NextId returns the value it advanced to, so GetId reads back the same number.
    std::int64_t nick = TLORKClientProbe::NextId(Client, idcNick);
    EXPECT_EQ(nick, TLORKClientProbe::GetId(Client, idcNick)) << k.SessionId;
    Client.Close();
    // The platform's side of the callback is closed too, so the next open gets a fresh connection
    // back.
    Platform.CloseCallback();
  }
  // The login does not seed idcNick: one NextId per loop, starting from 0, leaves 3 after three
  // opens.
  EXPECT_EQ(TLORKClientProbe::GetId(Client, idcNick), 3);
}

TEST_F(LORKClientTest, AVersionlessAnswerRemovesTheStoredVersion) {
  Client.SetParamValue("VERSION", "old");
  // An answer that carries no version removes the stored VERSION key entirely instead of leaving
  // the old value in place.
  Platform.SetVersion("");
  Client.Open();
  EXPECT_EQ(Client.Params().IndexOfName("VERSION"), -1);
}

TEST_F(LORKClientTest, AChildSessionIsLoggedOutAndFailsTheOpen) {
  // An empty session id makes the answer a child session: the client logs out with "by", fails
  // with code -1 and leaves the SMS id where it was (55).
  Platform.SetSessionId("");
  TLORKClientProbe::SetId(Client, idcSMS, 55);
  EXPECT_EQ(OpenFailure(), "Main session already exists|-1");
  EXPECT_EQ(Platform.Commands(), (std::vector<std::string>{"hello", "by"}));
  ExpectClosedAndStopped();
  EXPECT_EQ(TLORKClientProbe::GetId(Client, idcSMS), 55);
}

TEST_F(LORKClientTest, LoginRefusalsCarryTheirTexts) {
  struct TCase {
    std::string Answer;
    std::string Failure;
  };
  const std::vector<TCase> cases{
      {TFakePlatform::Doc("hello_rsp", {{"err_code", "1"}}), "Bad name or password|1"},
      {TFakePlatform::Doc("hello_rsp", {{"err_code", "2"}}), "Communication is just terminating|2"},
      {TFakePlatform::Doc("hello_rsp", {{"err_code", "3"}}), "Bad HELLO format|3"},
      {TFakePlatform::Doc("hello_rsp", {{"err_code", "4"}}), "Number of connections exceeded|4"},
      {TFakePlatform::Doc("hello_rsp", {{"id", "5"}, {"err_code", "5"}}), "Error creating callback connection|5"},
      {TFakePlatform::Doc("hello_rsp", {{"err_code", "9"}}), "Unknown error 9|9"},
      {TFakePlatform::Doc("welcome"), "Expected command \"hello_rsp\" but received \"welcome\".|-1"},
      {TFakePlatform::Nak("7", "not now"), "not now (7)|7"},
  };
  // Every login in this list is refused, so the platform is told not to connect back after the
  // hello.
  Platform.SetConnectBackOnHello(false);
  for (const auto& k : cases) {
    // Requests pile up across the cases, so each case looks only at what it added itself.
    int before = Platform.RequestCount();
    Platform.Script(k.Answer);
    EXPECT_EQ(OpenFailure(), k.Failure) << k.Answer;
    // no session was opened, so there is nothing to log out of
    auto commands = Platform.Commands();
    EXPECT_EQ(std::vector<std::string>(commands.begin() + before, commands.end()), (std::vector<std::string>{"hello"}))
        << k.Answer;
    ExpectClosedAndStopped();
  }
}

// Only the first ";"-separated item is used, with spaces trimmed around the IP and the port. A
// non-numeric port, a missing IP, an empty value or a negative port all fail with "No host
// defined" and code -1, before any request is sent.
TEST_F(LORKClientTest, TheHostAddressIsParsedFromTheFirstItem) {
  const std::string port = std::to_string(Platform.Port());
  struct TCase {
    std::string Address;
    bool Opens;
  };
  const std::vector<TCase> cases{
      {"127.0.0.1:" + port + ";10.255.255.1:8080", true},
      {"  127.0.0.1  :  " + port + "  ", true},
      {"127.0.0.1:abc", false},
      {":" + port, false},
      {"", false},
      {"127.0.0.1:-1", false},
  };
  for (const auto& k : cases) {
    Client.SetParamValue("GP_IP_XA_GP", k.Address);
    std::string failure = OpenFailure();
    if (k.Opens) {
      EXPECT_EQ(failure, "") << k.Address;
      EXPECT_TRUE(Client.Active()) << k.Address;
      Client.Close();
      Platform.CloseCallback();
    } else {
      EXPECT_EQ(failure, "No host defined|-1") << k.Address;
      ExpectClosedAndStopped();
    }
  }
}

TEST_F(LORKClientTest, TheCallbackServerListensOnEachValidItem) {
  Client.SetParamValue("XA_IP_GP_XA", "127.0.0.1:0; 127.0.0.1:abc ;127.0.0.1:0");
  Client.Open();
  auto addresses = Client.CallbackServer()->ListeningAddresses();
  ASSERT_EQ(addresses.size(), 2u);
  EXPECT_NE(addresses[0].Port, addresses[1].Port);
  Client.Close();
  Platform.CloseCallback();

  // An empty list still yields one listener, on the wildcard address 0.0.0.0.
  Client.SetParamValue("XA_IP_GP_XA", "");
  Client.Open();
  addresses = Client.CallbackServer()->ListeningAddresses();
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0].IP, "0.0.0.0");
}

TEST_F(LORKClientTest, TheClientConnectsFromTheConfiguredLocalAddress) {
  const TReservedPort reserved; // the client binds it too: both set SO_REUSEADDR
  const int local = reserved.Port();
  Client.SetParamValue("XA_IP_XA_GP", "127.0.0.1:" + std::to_string(local));
  Client.Open();
  // The hello's source port is the configured local port, so the client bound it before
  // connecting.
  EXPECT_EQ(Platform.Requests().at(0).PeerPort, local);
}

TEST_F(LORKClientTest, WithALimitTheOpenFailsWhenThePlatformDoesNotConnect) {
  Platform.SetConnectBackOnHello(false);
  // With 300 the open stops waiting for the connection back; the failure rolls everything back,
  // and since the session never became active no "by" is sent.
  Client.SetGPHTTPConnectionTimeout(300);
  EXPECT_EQ(OpenFailure(), "Connection from game platform was not established|-1");
  ExpectClosedAndStopped();
  // the open never became active, so no "by" goes out
  EXPECT_EQ(Platform.Commands(), (std::vector<std::string>{"hello"}));
  EXPECT_EQ(TLORKClientProbe::BusyCount(Client), 0);
}

TEST_F(LORKClientTest, WithoutALimitTheOpenWaitsUntilThePlatformConnects) {
  Platform.SetConnectBackOnHello(false);
  Client.SetGPHTTPConnectionTimeout(0);
  TBackgroundOpen open(*this);
  // Waiting for the hello first makes sure the next 500 ms are spent only on the wait for the
  // connection back.
  ASSERT_TRUE(Platform.WaitForRequests(1));
  // WaitFor returns false when its condition is still unmet when the limit runs out; false is the
  // expected result here.
  EXPECT_FALSE(WaitFor([&] { return open.Done(); }, 500)) << "the open did not wait";
  Platform.ConnectBack();
  EXPECT_TRUE(WaitFor([&] { return open.Done(); }));
  EXPECT_EQ(open.Failure(), "");
  EXPECT_TRUE(Client.Active());
}

TEST_F(LORKClientTest, TheOpenWaitsOnlyForAConnectionFromAnAllowedAddress) {
  // A stranger that connects first and stays silent must not pass for the platform.
  TStringList params = Platform.ClientParams();
  params.SetValues("GP_IP_GP_XA", "127.0.0.1");
  Client.SetParams(params);
  Platform.SetConnectBackOnHello(false);
  Client.SetGPHTTPConnectionTimeout(0);
  TBackgroundOpen open(*this);
  ASSERT_TRUE(Platform.WaitForRequests(1));
  const auto listening = Client.CallbackServer()->ListeningAddresses();
  ASSERT_FALSE(listening.empty());
  const int stranger = ConnectFromLoopback("127.0.0.2", listening[0].Port);
  ASSERT_GE(stranger, 0);
  EXPECT_FALSE(WaitFor([&] { return open.Done(); }, 500)) << "a stranger's connection ended the wait";
  Platform.ConnectBack();
  EXPECT_TRUE(WaitFor([&] { return open.Done(); }));
  // The stranger's socket stays open until the open has finished, so it is still connected during
  // the whole wait.
  const std::string failure = open.Failure();
  ::close(stranger);
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(Client.Active());
  EXPECT_TRUE(Platform.CallbackConnected());
}

// Each refused connection, even one sending a 16 MiB body, must produce exactly one short trace
// line, so the body is neither read into the log nor copied into it.
TEST_F(LORKClientTest, ARefusedPeerCostsOneTraceLineWhateverItSends) {
  TStringList params = Platform.ClientParams();
  params.SetValues("GP_IP_GP_XA", "127.0.0.1");
  Client.SetParams(params);
  OpenAndReset();
  // The slot is free: nothing but the address check stands in the stranger's way.
  Platform.CloseCallback();
  // Waits until the callback server itself has dropped the connection, not just the platform's
  // side.
  ASSERT_TRUE(WaitFor([&] { return Client.CallbackServer()->ConnectionCount() == 0; }));
  const int port = Client.CallbackServer()->ListeningAddresses().at(0).Port;
  const std::string body(16 * 1024 * 1024, 'x');
  const std::string request = "POST /xa HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  for (int i = 0; i < 3; ++i) {
    const int fd = ConnectFromLoopback("127.0.0.2", port);
    ASSERT_GE(fd, 0);
    std::size_t done = 0;
    while (done < request.size()) {
      // MSG_NOSIGNAL stops a send on a socket the server has closed from raising SIGPIPE, which
      // would end the test process.
      const ssize_t n = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break; // the server has closed the connection
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  // At least three lines must arrive, and then no fourth one within the next 300 ms.
  ASSERT_TRUE(WaitFor([&] { return Logger.Entries().size() >= 3; }));
  EXPECT_FALSE(WaitFor([&] { return Logger.Entries().size() > 3; }, 300));
  for (const auto& e : Logger.Entries()) {
    EXPECT_EQ(e.Channel, lcCallbackRequestLine);
    // rfind with position 0 checks that the text starts with this prefix; only the first 200
    // characters are printed on failure.
    EXPECT_EQ(e.Text.rfind("Connection from 127.0.0.2:", 0), 0u) << e.Text.substr(0, 200);
    EXPECT_LT(e.Text.size(), 200u);
  }
}

// --- busy notifications ---------------------------------------------------------------------

TEST_F(LORKClientTest, BusyFiresOnceAtTheStartAndOnceAtTheEndOfTheOutermostSection) {
  std::vector<bool> seen;
  // Only the outermost BeginBusy and EndBusy notify, so the exchanges nested inside one section
  // add nothing to this list.
  Client.OnBusyChanged = [&](TComponent* aSender, bool aBusy) {
    EXPECT_EQ(aSender, &Client);
    seen.push_back(aBusy);
  };
  // An EndBusy with no matching BeginBusy neither notifies nor drives the count below zero.
  TLORKClientProbe::EndBusy(Client); // without a matching BeginBusy: nothing
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(TLORKClientProbe::BusyCount(Client), 0);
  Client.Open();
  // The whole open, hello and wait included, is a single busy section: one true, then one false.
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  EXPECT_TRUE(Client.InquireLink());
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
  TLORKClientProbe::BeginBusy(Client);
  EXPECT_TRUE(Client.InquireLink()); // nested: no notification
  TLORKClientProbe::EndBusy(Client);
  // The outer BeginBusy/EndBusy pair adds one true/false; the InquireLink nested inside it adds
  // none. That makes six in all.
  EXPECT_EQ(seen.size(), 6u);
  Client.Close();
  // The close is a section of its own, with its "by" exchange nested inside it.
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false, true, false, true, false}));
  EXPECT_EQ(TLORKClientProbe::BusyCount(Client), 0);
}

// --- exchanges ---------------------------------------------------------------------------------

TEST_F(LORKClientTest, AnExchangeReplacesTheMessageWithTheAnswer) {
  OpenAndReset();
  Platform.Script(TFakePlatform::Doc("snd_rsp", {{"id", "77"}, {"err_code", "0"}}));
  TLORKXML x = SendMessage("77");
  Client.Exchange(x, true);
  // The message object now holds the answer itself: the msisdn field it was sent with is gone.
  EXPECT_EQ(x.Command(), "snd_rsp");
  EXPECT_EQ(x.Values("id"), "77");
  EXPECT_EQ(x.Values("msisdn"), "");
  EXPECT_NE(Client.LastActivity(), 0u);
  auto sent = RequestsSinceOpen();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Body, SendMessage("77").Data());
  // After a successful exchange the HTTP connection stays open for the next one.
  EXPECT_TRUE(Client.HTTPClient()->Connected());
}

TEST_F(LORKClientTest, AnExchangeNeedsAnOpenSessionWhenAsked) {
  TLORKXML x = SendMessage("1");
  try {
    // With the check on and no open session, the failure is the connection layer's EConnectError,
    // not an ELORKError, and nothing is sent.
    Client.Exchange(x, true);
    FAIL() << "no failure";
  } catch (const ELORKError&) {
    FAIL() << "wrong class";
  } catch (const EConnectError& e) {
    EXPECT_EQ(e.Message(), SConnectionInactive);
  }
  EXPECT_EQ(Platform.RequestCount(), 0);
  // InquireLink turns the same failure into false, still without sending anything.
  EXPECT_FALSE(Client.InquireLink());
  EXPECT_EQ(Platform.RequestCount(), 0);
  // without the check it goes out (the login's way)
  Client.Exchange(x, false);
  EXPECT_EQ(x.Command(), "snd_rsp");
}

TEST_F(LORKClientTest, AnInvalidHostFailsEveryExchange) {
  OpenAndReset();
  // The host is parsed again for every exchange, so changing it while the session is open makes
  // each exchange fail with -1.
  Client.SetParamValue("GP_IP_XA_GP", "nohost:abc");
  TLORKXML x = SendMessage("1");
  try {
    Client.Exchange(x, true);
    FAIL();
  } catch (const ELORKError& e) {
    EXPECT_EQ(e.Message(), "No host defined");
    EXPECT_EQ(e.ErrorCode(), -1);
  }
  EXPECT_FALSE(Client.InquireLink());
  EXPECT_TRUE(Client.Active());
  // The busy section was ended even though the exchange threw.
  EXPECT_EQ(TLORKClientProbe::BusyCount(Client), 0);
}

// The nak's text is trimmed and followed by its code in parentheses; without text the message is
// "Error code: " plus the raw code. A code that is not a number reaches ErrorCode as -1, but its
// raw text still appears in the message. A line break inside the text is kept.
TEST_F(LORKClientTest, NakAnswersFailWithTheirTextAndCode) {
  struct TCase {
    std::string Answer;
    std::string Message;
    int Code;
  };
  const std::vector<TCase> cases{
      {TFakePlatform::Nak("7", "  busy  "), "busy (7)", 7},
      {TFakePlatform::Nak("7"), "Error code: 7", 7},
      {TFakePlatform::Nak("abc"), "Error code: abc", -1},
      {TFakePlatform::Nak("12", "two\nwords"), "two\nwords (12)", 12},
      {TFakePlatform::Doc("nak"), "Error code: ", -1},
  };
  OpenAndReset();
  for (const auto& k : cases) {
    Platform.Script(k.Answer);
    TLORKXML x = SendMessage("5");
    try {
      Client.Exchange(x, true);
      ADD_FAILURE() << k.Answer;
    } catch (const ELORKError& e) {
      EXPECT_EQ(e.Message(), k.Message) << k.Answer;
      EXPECT_EQ(e.ErrorCode(), k.Code) << k.Answer;
    }
    EXPECT_TRUE(Client.Active()) << k.Answer;
  }
  // none of them made the client log in again
  for (const auto& c : CommandsSinceOpen()) EXPECT_EQ(c, "send");
}

// A nak with code 2 means the session was lost: the client logs in again and resends the very same
// body, with the same id.
TEST_F(LORKClientTest, ALostSessionIsLoggedInAgainAndTheSameRequestRepeated) {
  OpenAndReset();
  Platform.Script(TFakePlatform::Nak("2"));
  TLORKXML x = SendMessage("77");
  const std::string body = x.Data();
  Client.Exchange(x, true);
  EXPECT_EQ(x.Command(), "snd_rsp");
  EXPECT_EQ(CommandsSinceOpen(), (std::vector<std::string>{"send", "hello", "send"}));
  auto sent = RequestsSinceOpen();
  EXPECT_EQ(sent[0].Body, body);
  EXPECT_EQ(sent[2].Body, body);
  EXPECT_EQ(sent[2].Id, "77");
  EXPECT_TRUE(Client.Active());
}

TEST_F(LORKClientTest, AChildSessionAtReloginIsLoggedOutAndLoggedInOnceMore) {
  OpenAndReset();
  // Scripted answers are used in order: the lost session, then a child-session hello_rsp, then the
  // logout's answer, then a real login with session id 2000. The resent "send" gets the platform's
  // default answer.
  Platform.Script(TFakePlatform::Nak("2"));
  Platform.Script(TFakePlatform::Doc("hello_rsp", {{"err_code", "0"}}));
  Platform.Script(TFakePlatform::Doc("by_rsp"));
  Platform.Script(TFakePlatform::Doc("hello_rsp", {{"id", "2000"}}));
  TLORKXML x = SendMessage("77");
  Client.Exchange(x, true);
  EXPECT_EQ(x.Command(), "snd_rsp");
  EXPECT_EQ(CommandsSinceOpen(), (std::vector<std::string>{"send", "hello", "by", "hello", "send"}));
  EXPECT_EQ(RequestsSinceOpen()[4].Body, RequestsSinceOpen()[0].Body);
  // The second login reseeded the SMS id with its session id, 2000.
  EXPECT_EQ(TLORKClientProbe::GetId(Client, idcSMS), 2000);
  EXPECT_TRUE(Client.Active());
}

// Each relogin failure logs out, closes the client and rethrows: a child session a second time, a
// nak where hello_rsp was expected, or a refused login. The exchange itself is never resent.
TEST_F(LORKClientTest, AFailedReloginClosesTheSession) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Script;
    std::string Message;
    std::vector<std::string> Commands;
  };
  const std::string child = TFakePlatform::Doc("hello_rsp", {{"err_code", "0"}});
  const std::string by = TFakePlatform::Doc("by_rsp");
  const std::vector<TCase> cases{
      {"child twice", {TFakePlatform::Nak("2"), child, by, child},
       "Error when reconnecting, child session opened", {"send", "hello", "by", "hello", "by"}},
      {"nak inside the relogin", {TFakePlatform::Nak("2"), TFakePlatform::Nak("2")},
       "Expected command \"hello_rsp\" but received \"nak\".", {"send", "hello", "by"}},
      {"refused relogin", {TFakePlatform::Nak("2"), TFakePlatform::Doc("hello_rsp", {{"err_code", "1"}})},
       "Bad name or password", {"send", "hello", "by"}},
  };
  for (const auto& k : cases) {
    OpenAndReset();
    for (const auto& s : k.Script) Platform.Script(s);
    TLORKXML x = SendMessage("77");
    try {
      Client.Exchange(x, true);
      ADD_FAILURE() << k.Name;
    } catch (const ELORKError& e) {
      EXPECT_EQ(e.Message(), k.Message) << k.Name;
    }
    EXPECT_EQ(CommandsSinceOpen(), k.Commands) << k.Name;
    ExpectClosedAndStopped();
    EXPECT_EQ(TLORKClientProbe::BusyCount(Client), 0);
    Platform.CloseCallback();
  }
}

// If the resent message is also lost (code 2 again), the client logs out once, closes and rethrows
// that nak with its code 2, instead of logging in a third time.
TEST_F(LORKClientTest, ASecondLostSessionClosesAndFails) {
  struct TCase {
    std::string SecondAnswer;
    std::string Message;
  };
  const std::vector<TCase> cases{
      {TFakePlatform::Nak("2", " gone "), "gone (2)"},
      {TFakePlatform::Nak("2"), "Error code: 2"},
  };
  for (const auto& k : cases) {
    OpenAndReset();
    Platform.Script(TFakePlatform::Nak("2"));
    Platform.Script(TFakePlatform::Doc("hello_rsp", {{"id", "3000"}}));
    Platform.Script(k.SecondAnswer);
    TLORKXML x = SendMessage("77");
    try {
      Client.Exchange(x, true);
      ADD_FAILURE() << k.SecondAnswer;
    } catch (const ELORKError& e) {
      EXPECT_EQ(e.Message(), k.Message);
      EXPECT_EQ(e.ErrorCode(), 2);
    }
    EXPECT_EQ(CommandsSinceOpen(), (std::vector<std::string>{"send", "hello", "send", "by"})) << k.SecondAnswer;
    ExpectClosedAndStopped();
    Platform.CloseCallback();
  }
}

TEST_F(LORKClientTest, Status204LeavesTheMessageAsSent) {
  OpenAndReset();
  // A 204 answer has no body, so there is nothing to replace the message with.
  Platform.Script(TFakeAnswer{204, "", "", {}, false});
  TLORKXML x = SendMessage("9");
  Client.Exchange(x, true);
  EXPECT_EQ(x.Command(), "send");
  EXPECT_EQ(x.Values("msisdn"), "601000001");
  try {
    x.ExpectCommand("snd_rsp");
    FAIL();
  } catch (const ELORKError& e) {
    EXPECT_EQ(e.Message(), "Expected command \"snd_rsp\" but received \"send\".");
  }
  Platform.Script(TFakeAnswer{204, "", "", {}, false});
  // The same answer fails the keep-alive, but the session stays active.
  EXPECT_FALSE(Client.InquireLink());
  EXPECT_TRUE(Client.Active());
  auto log = Logger.Entries();
  ASSERT_FALSE(log.empty());
  // The trace still ends with the response-body channel, here with empty text.
  EXPECT_EQ(log.back().Channel, lcResponseBody);
  EXPECT_EQ(log.back().Text, "");
}

// An HTTP error status comes out as the HTTP layer's EHTTPError with the standard reason phrase.
// Nothing is traced, the message is left as it was sent and the session stays usable for the next
// exchange.
TEST_F(LORKClientTest, AnErrorStatusRaisesTheLayersErrorAndIsNotTraced) {
  OpenAndReset();
  Platform.Script(TFakeAnswer{503, "busy", "text/plain", {}, false});
  TLORKXML x = SendMessage("9");
  try {
    Client.Exchange(x, true);
    FAIL();
  } catch (const EHTTPError& e) {
    EXPECT_EQ(e.StatusCode(), 503);
    EXPECT_EQ(e.Reason(), "Service Unavailable");
  }
  EXPECT_TRUE(Logger.Entries().empty());
  EXPECT_TRUE(Client.Active());
  EXPECT_EQ(x.Command(), "send");
  EXPECT_TRUE(Client.InquireLink());
}

TEST_F(LORKClientTest, TheKeepAliveAsksAndAnswersTrue) {
  OpenAndReset();
  EXPECT_TRUE(Client.InquireLink());
  ASSERT_EQ(CommandsSinceOpen(), (std::vector<std::string>{"inquire_link"}));
  EXPECT_EQ(RequestsSinceOpen()[0].Body, XMLHead + "<message command=\"inquire_link\"/>\r\n");
  // any failure gives false: a wrong answer, a refusal, a dead platform
  Platform.Script(TFakePlatform::Doc("by_rsp"));
  // InquireLink turns every failure into false instead of throwing.
  EXPECT_FALSE(Client.InquireLink());
  Platform.Script(TFakePlatform::Nak("9"));
  EXPECT_FALSE(Client.InquireLink());
  Platform.Stop();
  EXPECT_FALSE(Client.InquireLink());
}

TEST_F(LORKClientTest, TheTraceShowsEachChannelOfAnExchange) {
  OpenAndReset();
  ASSERT_TRUE(Client.InquireLink());
  auto log = Logger.Entries();
  // One exchange gives six lines, in this order: request line, request headers, request body,
  // status line, response headers, response body.
  ASSERT_EQ(log.size(), 6u);
  const std::array<Byte, 6> channels{'I', 'Q', 'A', 'J', 'R', 'B'};
  for (std::size_t i = 0; i < channels.size(); ++i) {
    EXPECT_EQ(log[i].Channel, channels[i]) << i;
    EXPECT_EQ(log[i].LogName, "LORK Client") << i;
  }
  EXPECT_EQ(log[0].Text, "POST /gp HTTP/1.1");
  const std::string& q = log[1].Text;
  EXPECT_NE(q.find("Content-Type: text/xml charset=utf-8\r\n"), std::string::npos) << q;
  EXPECT_NE(q.find("Accept: text/xml\r\n"), std::string::npos) << q;
  EXPECT_NE(q.find("Connection: keep-alive\r\n"), std::string::npos) << q;
  EXPECT_NE(q.find("Host: " + Platform.Address() + "\r\n"), std::string::npos) << q;
  const std::string body = XMLHead + "<message command=\"inquire_link\"/>\r\n";
  EXPECT_NE(q.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << q;
  EXPECT_EQ(log[2].Text, body);
  EXPECT_EQ(log[3].Text, "HTTP/1.1 200 OK");
  EXPECT_NE(log[4].Text.find("Content-Type: text/xml\r\n"), std::string::npos) << log[4].Text;
  const std::string answer = TFakePlatform::Doc("inq_rsp");
  EXPECT_NE(log[4].Text.find("Content-Length: " + std::to_string(answer.size()) + "\r\n"), std::string::npos)
      << log[4].Text;
  EXPECT_EQ(log[5].Text, answer);
}

// The password is XML-escaped on the wire, e.g. p<&>" becomes p&lt;&amp;&gt;&quot;, but the traced
// login body always shows eight asterisks, whether the password has 3 or 25 characters.
TEST_F(LORKClientTest, TheTraceMasksTheLoginPasswordButTheWireCarriesIt) {
  struct TCase {
    std::string Password;
    std::string OnTheWire;
  };
  const std::vector<TCase> cases{
      {"secret", "secret"},
      {"abc", "abc"},
      {"a much longer pass phrase", "a much longer pass phrase"},
      {"p<&>\"", "p&lt;&amp;&gt;&quot;"},
  };
  for (const auto& k : cases) {
    Client.SetParamValue("PASSWORD", k.Password);
    // the platform knows one password: these logins are let in by a scripted answer
    Platform.Script(TFakePlatform::Doc("hello_rsp", {{"id", "1000"}, {"ver", "1.0"}, {"err_code", "0"}}));
    Logger.Clear();
    int before = Platform.RequestCount();
    Client.Open();
    const TFakeRequest hello = Platform.Requests().at(before);
    EXPECT_NE(hello.Body.find("<password>" + k.OnTheWire + "</password>"), std::string::npos) << k.Password;
    std::string traced;
    for (const auto& e : Logger.Entries())
      if (e.Channel == lcRequestBody) {
        traced = e.Text;
        break;
      }
    EXPECT_EQ(traced, XMLHead + "<message command=\"hello\">\r\n<name>user</name>\r\n<password>********</password>\r\n"
                                "</message>")
        << k.Password;
    Client.Close();
    Platform.CloseCallback();
  }
  // an exchange that is not the login is traced as sent
  Client.SetParamValue("PASSWORD", "secret");
  OpenAndReset();
  TLORKXML x = SendMessage("1");
  x.SetValues("password", "visible");
  Client.Exchange(x, true);
  bool found = false;
  // Masking applies only to the login; a password field in any other message is traced as it was
  // sent.
  for (const auto& e : Logger.Entries()) found = found || (e.Channel == lcRequestBody && e.Text.find("visible") != std::string::npos);
  EXPECT_TRUE(found);
}

TEST_F(LORKClientTest, ALoggingFailureNeverFailsAnExchange) {
  OpenAndReset();
  // A handler that throws does not fail the exchange; the exception stays inside the logging.
  Client.OnFormatLog = [](TComponent*, Byte, std::string&) { throw Exception("log broken"); };
  EXPECT_TRUE(Client.InquireLink());
  // The handler may rewrite the text before the logger gets it; entry 0 is the request line, so it
  // is the one rewritten.
  Client.OnFormatLog = [](TComponent*, Byte aChannel, std::string& aText) {
    if (aChannel == lcRequestLine) aText = "rewritten";
  };
  EXPECT_TRUE(Client.InquireLink());
  EXPECT_EQ(Logger.Entries().at(0).Text, "rewritten");
}

TEST_F(LORKClientTest, AnIdleConnectionThePlatformClosedIsReplacedForTheNextExchange) {
  OpenAndReset();
  ASSERT_TRUE(Client.InquireLink());
  // The platform drops the kept-alive connection while it is idle; the client notices, and the
  // next exchange opens a new connection from another port.
  ASSERT_TRUE(Platform.DropClientConnections());
  EXPECT_TRUE(WaitFor([&] { return !Client.HTTPClient()->Connected(); }));
  EXPECT_TRUE(Client.InquireLink());
  auto sent = RequestsSinceOpen();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].PeerPort, sent[1].PeerPort);
  EXPECT_TRUE(Client.HTTPClient()->Connected());
}

TEST_F(LORKClientTest, ThePlatformClosingRightAfterItsAnswerDoesNotFailTheNextExchange) {
  OpenAndReset();
  // The last field set to true makes the platform close the connection right after this answer.
  // The second InquireLink must still succeed, on a new connection, and the third reuses that
  // connection.
  Platform.Script(TFakeAnswer{200, TFakePlatform::Doc("inq_rsp"), "text/xml", {}, true});
  ASSERT_TRUE(Client.InquireLink());
  EXPECT_TRUE(Client.InquireLink());
  EXPECT_TRUE(Client.InquireLink());
  auto sent = RequestsSinceOpen();
  EXPECT_NE(sent[0].PeerPort, sent[1].PeerPort);
  EXPECT_EQ(sent[1].PeerPort, sent[2].PeerPort);
}

TEST_F(LORKClientTest, DestroyingAnOpenClientLogsOut) {
  auto client = std::make_unique<TLORKClient>();
  client->SetParams(Client.Params());
  client->SetGPHTTPConnectionTimeout(5000);
  Platform.AttachClient(*client);
  client->Open();
  // Destroying the open client sends "by" and closes its callback server, just as Close does.
  client.reset();
  EXPECT_EQ(Platform.Commands(), (std::vector<std::string>{"hello", "by"}));
  EXPECT_TRUE(Platform.WaitCallbackClosed());
}

TEST_F(LORKClientTest, TLSMethodsThatNoLongerExistFailTheOpenNamingTheSetting) {
  struct TCase {
    const char* Key;
    const char* Value;
    const char* Fragment;
  };
  // SSL 2 (1) and SSL 3 (3) are rejected before any connection is made, with a message that names
  // the setting and its value.
  const std::array<TCase, 4> cases{{
      {"GP_SSL_METHOD", "1", "GP_SSL_METHOD is 1 (SSL 2)"},
      {"GP_SSL_METHOD", "3", "GP_SSL_METHOD is 3 (SSL 3)"},
      {"XA_SSL_METHOD", "1", "XA_SSL_METHOD is 1 (SSL 2)"},
      {"XA_SSL_METHOD", "3", "XA_SSL_METHOD is 3 (SSL 3)"},
  }};
  for (const auto& k : cases) {
    // Both keys are cleared in each loop so that only the setting under test is set.
    Client.SetParamValue("GP_SSL_METHOD", "");
    Client.SetParamValue("XA_SSL_METHOD", "");
    Client.SetParamValue(k.Key, k.Value);
    std::string f = OpenFailure();
    EXPECT_NE(f.find(k.Fragment), std::string::npos) << f;
    ExpectClosedAndStopped();
  }
  EXPECT_EQ(Platform.RequestCount(), 0);
}

TEST_F(LORKClientTest, PlainHTTPForMethodZeroEmptyOrNotANumber) {
  // 0, an empty value and a non-number all select plain HTTP.
  for (const char* value : {"0", "", "abc"}) {
    Client.SetParamValue("GP_SSL_METHOD", value);
    EXPECT_EQ(OpenFailure(), "") << value;
    EXPECT_FALSE(Client.HTTPClient()->HasTLS()) << value;
    Client.Close();
    Platform.CloseCallback();
  }
}

class LORKClientTLSTest : public LORKClientTest {
protected:
  static const TTestCertificates& Pki() { return TTestCertificates::Get(); }
  void StartPlatform() override {
    // Skips when the test certificates could not be made; the SetUp below then returns early
    // through IsSkipped.
    if (!Pki().Ok) GTEST_SKIP() << "openssl could not make certificates: " << Pki().Error;
    TTLSSettings server{smTLSv1, Pki().ServerCrt, Pki().ServerKey, ""};
    Platform.Start(&server);
  }
  void SetUp() override {
    LORKClientTest::SetUp();
    if (IsSkipped()) return;
    Client.SetParamValue("GP_SSL_METHOD", "4");
    Client.SetParamValue("GP_SSL_ROOT_CRT", Pki().RootCrt);
  }
};

TEST_F(LORKClientTLSTest, ASessionOverTLSWithTheRightRoot) {
  // Methods 4 and 2 both give a working TLS session.
  for (const char* method : {"4", "2"}) {
    Client.SetParamValue("GP_SSL_METHOD", method);
    Client.Open();
    EXPECT_TRUE(Client.HTTPClient()->HasTLS());
    EXPECT_TRUE(Client.InquireLink());
    Client.Close();
    Platform.CloseCallback();
  }
  EXPECT_EQ(Platform.Commands(), (std::vector<std::string>{"hello", "inquire_link", "by", "hello", "inquire_link", "by"}));
  auto sent = Platform.Requests();
  // The hello and the inquire_link went over the same port, so the TLS connection was kept alive
  // between them.
  EXPECT_EQ(sent[0].PeerPort, sent[1].PeerPort); // one kept-alive TLS connection
}

TEST_F(LORKClientTLSTest, ThePlatformCertificateIsRefusedWithoutItsRoot) {
  // A root that did not sign the platform's certificate fails the handshake, so no request ever
  // reaches the platform.
  Client.SetParamValue("GP_SSL_ROOT_CRT", Pki().OtherRootCrt);
  std::string f = OpenFailure();
  EXPECT_NE(f.find("certificate"), std::string::npos) << f;
  EXPECT_EQ(Platform.RequestCount(), 0);
  ExpectClosedAndStopped();
  // plain HTTP to a TLS platform fails too
  Client.SetParamValue("GP_SSL_METHOD", "0");
  EXPECT_NE(OpenFailure(), "");
  EXPECT_EQ(Platform.RequestCount(), 0);
}

class LORKClientWrongNameTest : public LORKClientTLSTest {
protected:
  void StartPlatform() override {
    if (!Pki().Ok) GTEST_SKIP() << "openssl could not make certificates: " << Pki().Error;
    // The platform presents a certificate made for a different host name.
    TTLSSettings server{smTLSv1, Pki().WrongNameCrt, Pki().WrongNameKey, ""};
    Platform.Start(&server);
  }
};

TEST_F(LORKClientWrongNameTest, ACertificateForAnotherHostIsRefusedNamingTheKeyThatAllowsIt) {
  std::vector<std::string> warnings;
  Client.OnWarning = [&](TComponent*, const std::string& aText) { warnings.push_back(aText); };
  // An empty value, "1", "yes" and " " all keep the host check on; the error names both the
  // problem and the setting that disables the check.
  for (const char* value : {"", "1", "yes", " "}) {
    Client.SetParamValue("GP_SSL_VERIFY_HOST", value);
    std::string f = OpenFailure();
    EXPECT_NE(f.find("does not name the host"), std::string::npos) << value << ": " << f;
    EXPECT_NE(f.find("GP_SSL_VERIFY_HOST=0"), std::string::npos) << value << ": " << f;
    ExpectClosedAndStopped();
  }
  EXPECT_EQ(Platform.RequestCount(), 0);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(LORKClientWrongNameTest, VerifyHostZeroChecksOnlyTheChainAndWarnsAtTheOpen) {
  std::vector<std::string> warnings;
  Client.OnWarning = [&](TComponent*, const std::string& aText) { warnings.push_back(aText); };
  // With "0" the host name is not checked; the one open that succeeds raises exactly one warning
  // that names the setting.
  Client.SetParamValue("GP_SSL_VERIFY_HOST", "0");
  Client.Open();
  EXPECT_TRUE(Client.InquireLink());
  Client.Close();
  Platform.CloseCallback();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("GP_SSL_VERIFY_HOST"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("not for the host name"), std::string::npos) << warnings[0];
  // the chain is still checked: another root is refused
  Client.SetParamValue("GP_SSL_ROOT_CRT", Pki().OtherRootCrt);
  // Only the chain check fails here: the error names the certificate and does not mention the
  // host.
  std::string f = OpenFailure();
  EXPECT_NE(f.find("certificate"), std::string::npos) << f;
  EXPECT_EQ(f.find("does not name the host"), std::string::npos) << f;
  ExpectClosedAndStopped();
  EXPECT_EQ(Platform.Commands(), (std::vector<std::string>{"hello", "inquire_link", "by"}));
}

TEST_F(LORKClientTLSTest, TheCallbackServerSpeaksTLSWithItsOwnCertificate) {
  Client.SetParamValue("XA_SSL_METHOD", "4");
  Client.SetParamValue("XA_SSL_CRT", Pki().ServerCrt);
  Client.SetParamValue("XA_SSL_KEY", Pki().ServerKey);
  // The platform connects back with its own client certificate and trusts the root that signed the
  // callback server's certificate.
  Platform.SetCallbackTLS({smTLSv1, Pki().ClientCrt, Pki().ClientKey, Pki().RootCrt});
  Client.Open();
  EXPECT_TRUE(Client.CallbackServer()->HasTLS());
  EXPECT_TRUE(Platform.CallbackConnected());
}

} // namespace
