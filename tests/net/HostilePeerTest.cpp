// The networking layer against peers that do not play by the rules: a platform that
// drips or never ends its answer, strangers and squatters on the callback server's only
// connection. The peers here are raw sockets so that every byte and pause is the test's.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "common/WaitFor.h"
#include "net/HTTPClient.h"
#include "net/HTTPServer.h"
#include "net/NetIntercept.h"
#include "RawPeer.h"

using namespace lork;

namespace {

using TClock = std::chrono::steady_clock;

long long MsSince(TClock::time_point aStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - aStart).count();
}

// A descriptor closed when it goes.
struct TFd {
  int Fd = -1;
  TFd() = default;
  explicit TFd(int aFd) : Fd(aFd) {}
  TFd(TFd&& o) noexcept : Fd(o.Fd) { o.Fd = -1; }
  TFd& operator=(TFd&& o) noexcept {
    std::swap(Fd, o.Fd);
    return *this;
  }
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

sockaddr_in Loopback(const char* aIP, int aPort) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(aPort));
  ::inet_pton(AF_INET, aIP, &a.sin_addr);
  return a;
}

TFd ConnectFrom(const char* aFrom, int aPort) { return TFd(ConnectFromLoopback(aFrom, aPort)); }

// Sends what it can; false once the peer has closed or reset.
bool SendAll(int aFd, const std::string& aData) {
  std::size_t done = 0;
  while (done < aData.size()) {
    ssize_t n = ::send(aFd, aData.data() + done, aData.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// True when the peer closes (or resets) within aTimeoutMs; what arrives meanwhile is dropped.
bool WaitClosed(int aFd, int aTimeoutMs) {
  const auto until = TClock::now() + std::chrono::milliseconds(aTimeoutMs);
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - TClock::now()).count();
    if (left <= 0) return false;
    pollfd p{aFd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    if (::recv(aFd, buf, sizeof buf, 0) <= 0) return true;
  }
}

std::string Post(const std::string& aBody) {
  return "POST / HTTP/1.1\r\nHost: t\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(aBody.size()) +
         "\r\n\r\n" + aBody;
}

// ---------------------------------------------------------------------------------------
// A platform that answers as the test scripts it
// ---------------------------------------------------------------------------------------

// Listens on 127.0.0.1:0; for each connection reads one request (headers and a
// Content-Length body), then runs the script on the socket until it returns.
class TScriptedPeer {
public:
  using TScript = std::function<void(int aFd)>;

  explicit TScriptedPeer(TScript aScript) : FScript(std::move(aScript)) {
    FListen = TFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    ::setsockopt(FListen.Fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Loopback("127.0.0.1", 0);
    ::bind(FListen.Fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FListen.Fd, 8);
    socklen_t len = sizeof a;
    ::getsockname(FListen.Fd, reinterpret_cast<sockaddr*>(&a), &len);
    Port = ntohs(a.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  ~TScriptedPeer() {
    Stop = true;
    ::shutdown(FListen.Fd, SHUT_RDWR);
    FThread.join();
  }

  int Port = 0;
  std::atomic<bool> Stop{false};
  std::atomic<long long> Sent{0}; // body bytes the script managed to send

private:
  void Run() {
    while (!Stop) {
      pollfd p{FListen.Fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      TFd c(::accept4(FListen.Fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (c.Fd < 0) continue;
      std::string in;
      char buf[4096];
      std::size_t headEnd;
      while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(c.Fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
      }
      if (headEnd == std::string::npos) continue;
      std::size_t length = 0;
      std::size_t at = in.find("Content-Length: ");
      if (at != std::string::npos) length = std::stoul(in.substr(at + 16));
      while (in.size() < headEnd + 4 + length) {
        ssize_t n = ::recv(c.Fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
      }
      FScript(c.Fd);
    }
  }

  TScript FScript;
  TFd FListen;
  std::thread FThread;
};

// Sends aText one byte at a time with aPauseMs between bytes, until done or stopped.
void Drip(int aFd, const std::string& aText, int aPauseMs, const std::atomic<bool>& aStop) {
  for (char c : aText) {
    if (aStop || !SendAll(aFd, std::string(1, c))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(aPauseMs));
  }
}

TEST(HTTPClientHostilePeerTest, ADrippingAnswerFailsAtTheDeadlineOfTheWholeAnswer) {
  // Each byte comes well within the read time-out, so only the whole answer's deadline
  // (four read time-outs) can end the exchange.
  const std::string body(200, 'x');
  struct TCase {
    const char* Title;
    std::string Head;   // sent at once
    std::string Dripped;
  };
  const std::vector<TCase> cases{
      {"status line", "", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"},
      {"header lines", "HTTP/1.1 200 OK\r\n", "X-Slow: " + body + "\r\nContent-Length: 3\r\n\r\nabc"},
      {"length body", "HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n", body},
      {"chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nc8\r\n", body + "\r\n0\r\n\r\n"},
      {"endless interim answers", "", [] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += "HTTP/1.1 100 Continue\r\n\r\n";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    std::atomic<bool> stop{false};
    TScriptedPeer peer([&](int aFd) {
      if (SendAll(aFd, c.Head)) Drip(aFd, c.Dripped, 20, stop);
      WaitClosed(aFd, 5000);
    });
    THTTPClient client;
    client.SetReadTimeout(150);
    const auto start = TClock::now();
    try {
      client.Post("http://127.0.0.1:" + std::to_string(peer.Port) + "/gp", "x");
      ADD_FAILURE() << c.Title << ": the dripped answer was accepted";
    } catch (const ENetError& e) {
      EXPECT_STREQ(e.what(), "Read timed out") << c.Title;
    }
    const long long took = MsSince(start);
    EXPECT_GE(took, 4 * 150 - 50) << c.Title;
    EXPECT_LT(took, 4 * 150 + 1000) << c.Title;
    EXPECT_FALSE(client.Connected()) << c.Title; // the connection is dropped
    stop = true;
  }
}

TEST(HTTPClientHostilePeerTest, AFewInterimAnswersAreSkippedAndTooManyFailAtOnce) {
  // The read time-out is long: a failure before it passes comes from the count alone.
  constexpr int ReadTimeout = 10000;
  const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string hints = "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n";
  const std::string final = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  auto repeat = [](const std::string& aText, int aCount) {
    std::string s;
    for (int i = 0; i < aCount; ++i) s += aText;
    return s;
  };
  struct TCase {
    const char* Title;
    std::string Answer;
    bool Endless;  // the interim answers go on until the client goes away
    bool Accepted; // else it fails with the count's message
  };
  const std::vector<TCase> cases{
      {"none", final, false, true},
      {"one", cont + final, false, true},
      {"eight of two kinds", repeat(cont + hints, 4) + final, false, true},
      {"nine", repeat(cont, 9) + final, false, false},
      {"nine of two kinds", repeat(hints, 5) + repeat(cont, 4) + final, false, false},
      {"endless", cont, true, false},
  };
  for (const auto& c : cases) {
    TScriptedPeer peer([&](int aFd) {
      if (!SendAll(aFd, c.Answer)) return;
      // Never more than 64 MiB: a client without a limit would read on until its deadline.
      for (long long sent = 0; c.Endless && sent < 64LL * 1024 * 1024 && SendAll(aFd, c.Answer);)
        sent += static_cast<long long>(c.Answer.size());
      WaitClosed(aFd, 5000);
    });
    THTTPClient client;
    client.SetReadTimeout(ReadTimeout);
    const auto start = TClock::now();
    try {
      const std::string body = client.Post("http://127.0.0.1:" + std::to_string(peer.Port) + "/gp", "x");
      EXPECT_TRUE(c.Accepted) << c.Title << ": accepted";
      EXPECT_EQ(body, "ok") << c.Title;
      EXPECT_EQ(client.ResponseCode(), 200) << c.Title;
    } catch (const ENetError& e) {
      EXPECT_FALSE(c.Accepted) << c.Title << ": " << e.what();
      EXPECT_STREQ(e.what(), "Too many interim (1xx) answers") << c.Title;
      EXPECT_FALSE(client.Connected()) << c.Title; // the connection is dropped
    }
    EXPECT_LT(MsSince(start), ReadTimeout) << c.Title;
    peer.Stop = true;
  }
}

TEST(HTTPClientHostilePeerTest, AbortEndsTheExchangeInProgressAndEveryOneUntilResume) {
  // The read time-out is long: only the abort can end these exchanges early.
  constexpr int ReadTimeout = 10000;
  struct TCase {
    const char* Title;
    bool Drip;          // the peer drips its answer; else it never answers
    bool AbortFirst;    // aborted before the Post begins
  };
  const std::vector<TCase> cases{
      {"a dripping answer", true, false},
      {"no answer at all", false, false},
      {"aborted before the exchange", true, true},
  };
  for (const auto& c : cases) {
    std::atomic<bool> stop{false};
    std::atomic<int> requests{0};
    TScriptedPeer peer([&](int aFd) {
      ++requests;
      if (c.Drip) Drip(aFd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x'), 20, stop);
      WaitClosed(aFd, 15000);
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port) + "/gp";
    THTTPClient client;
    client.SetReadTimeout(ReadTimeout);
    if (c.AbortFirst) client.Abort();
    std::thread aborter([&] {
      if (!c.AbortFirst && WaitFor([&] { return requests.load() > 0; })) client.Abort();
    });
    const auto start = TClock::now();
    try {
      client.Post(url, "x");
      ADD_FAILURE() << c.Title << ": the exchange was not aborted";
    } catch (const ESocketError& e) {
      EXPECT_STREQ(e.what(), "Exchange aborted") << c.Title;
    }
    aborter.join();
    EXPECT_LT(MsSince(start), ReadTimeout) << c.Title;
    EXPECT_FALSE(client.Connected()) << c.Title;
    // Until Resume every exchange fails at once, without reaching the peer.
    const int reached = requests.load();
    EXPECT_THROW(client.Post(url, "again"), ESocketError) << c.Title;
    EXPECT_EQ(requests.load(), reached) << c.Title;
    stop = true;
    peer.Stop = true;
  }
  // After Resume the next exchange goes out on a fresh connection with its normal deadline.
  TScriptedPeer answering([](int aFd) { SendAll(aFd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); });
  THTTPClient client;
  client.SetReadTimeout(ReadTimeout);
  client.Abort();
  client.Resume();
  EXPECT_EQ(client.Post("http://127.0.0.1:" + std::to_string(answering.Port) + "/gp", "x"), "ok");
}

TEST(HTTPClientHostilePeerTest, AnAnswerAboveTheCapFailsWithoutBeingReadAndDropsTheConnection) {
  constexpr std::size_t Cap = 1024 * 1024;
  struct TCase {
    const char* Title;
    std::string Head;
    std::string Endless; // repeated until the client goes away
  };
  const std::vector<TCase> cases{
      {"2 GB length", "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n", std::string(65536, 'x')},
      {"length one above", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Cap + 1) + "\r\n\r\n",
       std::string(65536, 'x')},
      {"endless chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "8000\r\n" + std::string(0x8000, 'y') + "\r\n"},
      {"one huge chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffff\r\n", std::string(65536, 'x')},
      {"until the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", std::string(65536, 'z')},
  };
  for (const auto& c : cases) {
    std::atomic<long long> sent{0};
    TScriptedPeer peer([&](int aFd) {
      if (!SendAll(aFd, c.Head)) return;
      // Never more than 64 MiB: a client without a cap would read on for ever.
      while (sent < 64LL * 1024 * 1024 && SendAll(aFd, c.Endless)) sent += static_cast<long long>(c.Endless.size());
    });
    THTTPClient client;
    client.SetReadTimeout(5000);
    client.SetMaxResponseSize(Cap);
    try {
      client.Post("http://127.0.0.1:" + std::to_string(peer.Port) + "/gp", "x");
      ADD_FAILURE() << c.Title << ": the answer was accepted";
    } catch (const ENetError& e) {
      EXPECT_STREQ(e.what(), "Response too large") << c.Title;
    }
    EXPECT_FALSE(client.Connected()) << c.Title;
    // The client stopped reading at the cap: the peer could not push much more than the
    // cap and what the socket buffers hold.
    EXPECT_TRUE(WaitFor([&] {
      const long long before = sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return sent == before;
    })) << c.Title;
    EXPECT_LT(sent.load(), static_cast<long long>(Cap) + 16LL * 1024 * 1024) << c.Title;
  }
}

TEST(HTTPClientHostilePeerTest, AnAnswerAtTheCapAndAConnectionCloseAnswerAreRead) {
  constexpr std::size_t Cap = 4096;
  const std::string body(Cap, 'b');
  std::atomic<int> served{0};
  TScriptedPeer peer([&](int aFd) {
    ++served;
    SendAll(aFd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Cap) + "\r\nConnection: close\r\n\r\n" + body);
  });
  THTTPClient client;
  client.SetReadTimeout(5000);
  client.SetMaxResponseSize(Cap);
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port) + "/gp";
  EXPECT_EQ(client.Post(url, "1"), body);
  EXPECT_FALSE(client.Connected()); // "Connection: close" is honoured
  EXPECT_EQ(client.Post(url, "2"), body);
  EXPECT_EQ(served.load(), 2);
}

// ---------------------------------------------------------------------------------------
// The callback server's only connection
// ---------------------------------------------------------------------------------------

class TCountingIntercept : public TNetIntercept {
public:
  void Connected(const std::string&) override {}
  void Disconnected() override {}
  void Sent(std::string_view) override {}
  void Received(std::string_view aData) override { Bytes += static_cast<long long>(aData.size()); }
  std::atomic<long long> Bytes{0};
};

class HostileCallbackPeerTest : public ::testing::Test {
protected:
  void Start(int aReadTimeout, bool aReplaceIdle) {
    Server.AddBinding("127.0.0.1", 0);
    Server.SetMaxConnections(1);
    Server.SetReadTimeout(aReadTimeout);
    Server.SetReplaceIdle(aReplaceIdle);
    Server.SetIntercept(&Intercept);
    Server.AcceptPeer = [](const std::string& aPeer) { return aPeer == "127.0.0.1"; };
    Server.OnPeerRefused = [this](const std::string& aPeer, std::uint16_t) {
      std::lock_guard<std::mutex> g(Lock);
      Refused.push_back(aPeer);
    };
    Server.OnConnected = [this] { ++Connected; };
    Server.OnRequest = [this](THTTPServerConnection*, THTTPServerRequest& q, THTTPServerResponse& r) {
      ++Served;
      r.Body = "echo:" + q.Body;
    };
    Server.Start();
    Port = Server.ListeningAddresses().at(0).Port;
  }
  void TearDown() override { Server.Stop(); }

  // The platform (127.0.0.1) posts on a fresh connection; the time until its answer.
  long long PlatformServedIn(std::string& aBody) {
    const auto start = TClock::now();
    THTTPClient c;
    ConnectTo(c, Port);
    c.Send(Post("sms"));
    aBody = c.ReadResponse(10000).Body;
    return MsSince(start);
  }
  std::size_t RefusedCount() {
    std::lock_guard<std::mutex> g(Lock);
    return Refused.size();
  }

  THTTPServer Server;
  TCountingIntercept Intercept;
  int Port = 0;
  std::atomic<int> Served{0};
  std::atomic<int> Connected{0};
  std::mutex Lock;
  std::vector<std::string> Refused;
};

TEST_F(HostileCallbackPeerTest, AStrangerIsClosedAtAcceptAndNothingOfItIsRead) {
  Start(30000, true);
  const std::string big(16 * 1024 * 1024, 'a');
  for (int i = 0; i < 3; ++i) {
    TFd stranger = ConnectFrom("127.0.0.2", Port);
    ASSERT_GE(stranger.Fd, 0);
    SendAll(stranger.Fd, Post(big)); // fails part-way once the server has closed
    EXPECT_TRUE(WaitClosed(stranger.Fd, 5000)) << i;
  }
  ASSERT_TRUE(WaitFor([&] { return RefusedCount() == 3; }));
  EXPECT_EQ(Refused, std::vector<std::string>(3, "127.0.0.2"));
  EXPECT_EQ(Intercept.Bytes.load(), 0);
  EXPECT_EQ(Served.load(), 0);
}

TEST_F(HostileCallbackPeerTest, ThePlatformIsServedWhileStrangersSquatOrTrickle) {
  Start(30000, true);
  TFd silent = ConnectFrom("127.0.0.2", Port);
  TFd trickler = ConnectFrom("127.0.0.3", Port);
  ASSERT_GE(silent.Fd, 0);
  ASSERT_GE(trickler.Fd, 0);
  std::atomic<bool> stop{false};
  std::thread trickle([&] { Drip(trickler.Fd, "POST / HTTP/1.1\r\nHost: t\r\n", 100, stop); });
  std::string body;
  EXPECT_LT(PlatformServedIn(body), 1000);
  EXPECT_EQ(body, "echo:sms");
  stop = true;
  trickle.join();
  EXPECT_TRUE(WaitClosed(silent.Fd, 2000));
}

TEST_F(HostileCallbackPeerTest, AReconnectingPeerReplacesAnIdleConnection) {
  // The read time-out is long: only the replacement can free the slot in time.
  Start(30000, true);
  struct TCase {
    const char* Title;
    bool ServedBefore; // the old connection carried a request and now sits idle
  };
  for (const TCase c : {TCase{"silent since connected", false}, TCase{"idle after a request", true}}) {
    THTTPClient old;
    ConnectTo(old, Port);
    if (c.ServedBefore) {
      old.Send(Post("first"));
      EXPECT_EQ(old.ReadResponse(5000).Body, "echo:first") << c.Title;
    }
    ASSERT_TRUE(WaitFor([&] { return Server.ConnectionCount() == 1; })) << c.Title;
    std::string body;
    EXPECT_LT(PlatformServedIn(body), 1000) << c.Title;
    EXPECT_EQ(body, "echo:sms") << c.Title;
    EXPECT_TRUE(old.WaitClosed(2000)) << c.Title;
    ASSERT_TRUE(WaitFor([&] { return Server.ConnectionCount() == 0; })) << c.Title;
  }
}

TEST_F(HostileCallbackPeerTest, ARequestInProgressIsNeverCutByANewConnection) {
  Start(30000, true);
  THTTPClient busy;
  ConnectTo(busy, Port);
  const std::string request = Post("in progress");
  busy.Send(request.substr(0, 20));
  ASSERT_TRUE(WaitFor([&] { return Intercept.Bytes.load() == 20; }));
  THTTPClient late;
  ConnectTo(late, Port);
  EXPECT_TRUE(late.WaitClosed(5000)); // turned away: the slot is busy
  busy.Send(request.substr(20));
  EXPECT_EQ(busy.ReadResponse(5000).Body, "echo:in progress");
}

TEST_F(HostileCallbackPeerTest, ASilentConnectionIsKeptButABegunRequestMustFinishInTime) {
  // The platform connects right after its login and may send its first callback much
  // later; once a request has begun, the read time-out holds as before.
  constexpr int Timeout = 300;
  Start(Timeout, false);
  struct TCase {
    const char* Title;
    bool Drip; // the request comes a byte at a time, never in full within the time-out
  };
  for (const TCase c : {TCase{"a whole request", false}, TCase{"a dripping request", true}}) {
    const int servedBefore = Served.load();
    THTTPClient platform;
    ConnectTo(platform, Port);
    EXPECT_FALSE(platform.WaitClosed(3 * Timeout)) << c.Title << ": a silent connection was cut";
    ASSERT_EQ(Server.ConnectionCount(), 1) << c.Title;
    if (!c.Drip) {
      platform.Send(Post("sms"));
      const THTTPClientResponse r = platform.ReadResponse(5000);
      EXPECT_EQ(r.Status, 200) << c.Title;
      EXPECT_EQ(r.Body, "echo:sms") << c.Title;
      EXPECT_EQ(Served.load(), servedBefore + 1) << c.Title;
      platform.Disconnect();
    } else {
      // 20 ms a byte: the request line and headers would take seconds to arrive
      const std::string request = "POST / HTTP/1.1\r\nHost: t\r\nX-Slow: " + std::string(100, 'x') + "\r\n\r\n";
      std::atomic<bool> stop{false};
      std::atomic<bool> closed{false};
      std::thread drip([&] {
        for (char ch : request) {
          if (stop) return;
          try {
            platform.Send(std::string(1, ch));
          } catch (const ENetError&) {
            closed = true;
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      });
      EXPECT_TRUE(WaitFor([&] { return closed.load() || Server.ConnectionCount() == 0; }, 10000)) << c.Title;
      stop = true;
      drip.join();
      EXPECT_EQ(Served.load(), servedBefore) << c.Title << ": the dripped request was served";
    }
    ASSERT_TRUE(WaitFor([&] { return Server.ConnectionCount() == 0; })) << c.Title;
  }
  std::string body;
  PlatformServedIn(body);
  EXPECT_EQ(body, "echo:sms");
}

TEST_F(HostileCallbackPeerTest, OnlyAConnectionTakenInIsToldAsConnected) {
  Start(30000, true);
  TFd stranger = ConnectFrom("127.0.0.2", Port);
  ASSERT_GE(stranger.Fd, 0);
  ASSERT_TRUE(WaitFor([&] { return RefusedCount() == 1; }));
  EXPECT_EQ(Connected.load(), 0);
  TFd platform = ConnectFrom("127.0.0.1", Port);
  ASSERT_GE(platform.Fd, 0);
  EXPECT_TRUE(WaitFor([&] { return Connected.load() == 1; }));
  EXPECT_EQ(Server.ConnectionCount(), 1);
}

TEST(HTTPServerStopWake, AHandlerWaitingOnItsOwnConditionIsWokenByTheStop) {
  // The handler waits for nothing but the stop, without a limit: the server's Stop()
  // joins it, so it must be woken.
  THTTPServer server;
  server.AddBinding("127.0.0.1", 0);
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<bool> waiting{false}, woken{false};
  server.OnRequest = [&](THTTPServerConnection* aThread, THTTPServerRequest&, THTTPServerResponse&) {
    aThread->SetStopWake([&] {
      { std::lock_guard<std::mutex> g(lock); }
      changed.notify_all();
    });
    {
      std::unique_lock<std::mutex> g(lock);
      waiting = true;
      changed.wait(g, [&] { return aThread->StopRequested(); });
    }
    aThread->SetStopWake(nullptr);
    woken = true;
  };
  server.Start();
  TFd peer = ConnectFrom("127.0.0.1", server.ListeningAddresses().at(0).Port);
  ASSERT_GE(peer.Fd, 0);
  SendAll(peer.Fd, Post("x"));
  ASSERT_TRUE(WaitFor([&] { return waiting.load(); }));
  std::thread stop([&] { server.Stop(); });
  EXPECT_TRUE(WaitFor([&] { return woken.load(); }, 10000));
  stop.join();
}

} // namespace
