/*
 * Tests THTTPServer by driving it over loopback with THTTPClient's raw Send, Receive and
 * ReadResponse, so each test writes exact request bytes and checks exact answers, closes and
 * connection counts. The fixture binds an OS-chosen port and installs a handler that records each
 * request and its connection, echoes the body as "echo:" + body, and throws on "/fail". Tests that
 * break a connection wait for ConnectionCount to reach zero, then call StillServes to show that a
 * fresh connection is still answered. The TLS fixture reuses all of this with certificates from
 * TTestCertificates.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/ReservedPort.h"
#include "common/WaitFor.h"
#include "TestCertificates.h"
#include "net/HTTPServer.h"
#include "RawPeer.h"

using namespace lork;

namespace {

// aExtra is inserted as extra header lines, each ending in its own "\r\n". For example, Post("/",
// "hi") sends Content-Length: 2.
std::string Post(const std::string& aPath, const std::string& aBody, const std::string& aExtra = "") {
  return "POST " + aPath + " HTTP/1.1\r\nHost: t\r\nContent-Type: text/xml\r\nContent-Length: " +
         std::to_string(aBody.size()) + "\r\n" + aExtra + "\r\n" + aBody;
}

class HTTPServerTest : public ::testing::Test {
protected:
  // A limit of 0 is used for no connection limit, as WithoutALimitConnectionsAreServedSideBySide
  // relies on. aReadTimeout is in milliseconds.
  void StartServer(int aMaxConnections = 1, int aReadTimeout = 5000) {
    Server.AddBinding("127.0.0.1", 0);
    Server.SetMaxConnections(aMaxConnections);
    Server.SetReadTimeout(aReadTimeout);
    Server.SetServerSoftware("Test/1");
    // The handler runs on server threads, so Seen and Connections are appended under Lock. The
    // request is copied into Seen, so tests can inspect it after the call returns.
    Server.OnRequest = [this](THTTPServerConnection* aConn, THTTPServerRequest& q, THTTPServerResponse& r) {
      {
        std::lock_guard<std::mutex> g(Lock);
        Seen.push_back(q);
        Connections.push_back(aConn);
      }
      // The thrown message becomes the body of a 500 answer, as
      // AHandlerExceptionIsAnswered500WithItsMessage checks.
      if (q.Path() == "/fail") throw Exception("handler failed");
      r.ContentType = "text/plain";
      r.Body = "echo:" + q.Body;
    };
    Server.Start();
    ASSERT_FALSE(Server.ListeningAddresses().empty());
    // Port 0 was bound, so the actual port is read back from the listening addresses.
    Port = Server.ListeningAddresses()[0].Port;
    ASSERT_GT(Port, 0);
  }
  void TearDown() override { Server.Stop(); }

  int SeenCount() {
    std::lock_guard<std::mutex> g(Lock);
    return static_cast<int>(Seen.size());
  }
  void Connect(THTTPClient& c) { ConnectTo(c, Port); }
  // True when a fresh connection is served normally.
  bool StillServes() {
    THTTPClient c;
    Connect(c);
    c.Send(Post("/", "ok"));
    auto r = c.ReadResponse(5000);
    return r.Status == 200 && r.Body == "echo:ok";
  }

  THTTPServer Server;
  int Port = 0;
  std::mutex Lock;
  std::vector<THTTPServerRequest> Seen;
  std::vector<THTTPServerConnection*> Connections;
};

TEST_F(HTTPServerTest, AnswerIsStatusLineHeadersAndBodyExactly) {
  StartServer();
  THTTPClient c;
  Connect(c);
  c.Send(Post("/xa?x=1", "hi", "X-Extra: 1\r\n"));
  // Content-Length 7 is the size of "echo:hi". The string fixes both the header order and the
  // exact bytes.
  const std::string expected =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 7\r\nConnection: keep-alive\r\n"
      "Server: Test/1\r\n\r\necho:hi";
  std::string got;
  // The answer can arrive in pieces, so pieces are collected until the expected size is reached.
  // An empty piece fails the test instead of looping.
  while (got.size() < expected.size()) {
    std::string part = c.Receive(5000);
    ASSERT_FALSE(part.empty()) << got;
    got += part;
  }
  EXPECT_EQ(got, expected);
  ASSERT_EQ(SeenCount(), 1);
  // Seen is read directly because the handler appended the request before the answer went out.
  const THTTPServerRequest& q = Seen[0];
  EXPECT_EQ(q.Method, "POST");
  EXPECT_EQ(q.URI, "/xa?x=1");
  EXPECT_EQ(q.Path(), "/xa");
  EXPECT_EQ(q.Version, "HTTP/1.1");
  EXPECT_EQ(q.PeerHost, "127.0.0.1");
  EXPECT_EQ(q.ContentType(), "text/xml");
  // Header lookup ignores case: "x-extra" finds "X-Extra".
  EXPECT_EQ(q.Headers.Get("x-extra"), "1");
  EXPECT_EQ(q.Body, "hi");
}

// A program told its port before it starts gets it held by the one that starts it (a socket
// bound, not listening): until the server listens a connection is refused, then it is served.
TEST_F(HTTPServerTest, AServerListensOnAPortHeldForIt) {
  const TReservedPort held;
  THTTPClient early;
  // Before Start, the held port refuses connections.
  EXPECT_THROW(ConnectTo(early, held.Port()), ENetError);
  Server.AddBinding("127.0.0.1", held.Port());
  Server.OnRequest = [](THTTPServerConnection*, THTTPServerRequest& q, THTTPServerResponse& r) { r.Body = q.Body; };
  Server.Start();
  ASSERT_EQ(Server.ListeningAddresses().at(0).Port, held.Port());
  THTTPClient c;
  ConnectTo(c, held.Port());
  c.Send(Post("/", "held"));
  EXPECT_EQ(c.ReadResponse(5000).Body, "held");
}

TEST_F(HTTPServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  StartServer();
  THTTPClient c;
  Connect(c);
  c.Send(Post("/", "one"));
  EXPECT_EQ(c.ReadResponse(5000).Body, "echo:one");
  // two requests in one write are answered in order
  c.Send(Post("/", "two") + Post("/", "three"));
  EXPECT_EQ(c.ReadResponse(5000).Body, "echo:two");
  EXPECT_EQ(c.ReadResponse(5000).Body, "echo:three");
  ASSERT_EQ(SeenCount(), 3);
  // The same peer port and the same connection object for the first and third requests show
  // keep-alive was used.
  EXPECT_EQ(Seen[0].PeerPort, Seen[2].PeerPort);
  EXPECT_EQ(Connections[0], Connections[2]);
  EXPECT_TRUE(c.Connected());
}

TEST_F(HTTPServerTest, ConnectionEndsWhenTheRequestAsksOrTheVersionImpliesIt) {
  struct TCase {
    const char* Version;
    const char* Extra;
    bool Keep;
  };
  const std::array<TCase, 4> cases{{
      {"HTTP/1.1", "", true},
      {"HTTP/1.1", "Connection: close\r\n", false},
      {"HTTP/1.0", "", false},
      {"HTTP/1.0", "Connection: keep-alive\r\n", true},
  }};
  // With no limit, a case's new connection is not refused while the previous one is still being
  // closed.
  StartServer(0);
  for (const auto& k : cases) {
    THTTPClient c;
    Connect(c);
    // These requests carry no Host header, and the server still answers them with 200.
    c.Send(std::string("POST / ") + k.Version + "\r\nContent-Length: 1\r\n" + k.Extra + "\r\nx");
    auto r = c.ReadResponse(5000);
    EXPECT_EQ(r.Status, 200) << k.Version << " " << k.Extra;
    EXPECT_EQ(r.Headers.Get("Connection"), k.Keep ? "keep-alive" : "close") << k.Version << " " << k.Extra;
    if (k.Keep) {
      c.Send(Post("/", "again"));
      EXPECT_EQ(c.ReadResponse(5000).Body, "echo:again");
    } else
      EXPECT_TRUE(c.WaitClosed(5000)) << k.Version << " " << k.Extra;
  }
}

TEST_F(HTTPServerTest, SecondConnectionIsRefusedAtOnceAndTheSlotIsFreedAfterwards) {
  StartServer(1);
  THTTPClient first;
  Connect(first);
  // The first connection must be registered before the second connects, so that the second is the
  // one over the limit.
  ASSERT_TRUE(WaitFor([&] { return Server.ConnectionCount() == 1; }));
  THTTPClient second;
  Connect(second);
  // Over the limit, the second connection is accepted and closed at once without being counted.
  EXPECT_TRUE(second.WaitClosed(5000));
  EXPECT_EQ(Server.ConnectionCount(), 1);
  first.Send(Post("/", "a"));
  EXPECT_EQ(first.ReadResponse(5000).Body, "echo:a");
  first.Disconnect();
  ASSERT_TRUE(WaitFor([&] { return Server.ConnectionCount() == 0; }));
  EXPECT_TRUE(StillServes());
}

TEST_F(HTTPServerTest, WithoutALimitConnectionsAreServedSideBySide) {
  StartServer(0);
  THTTPClient a, b;
  Connect(a);
  Connect(b);
  ASSERT_TRUE(WaitFor([&] { return Server.ConnectionCount() == 2; }));
  b.Send(Post("/", "b"));
  a.Send(Post("/", "a"));
  EXPECT_EQ(b.ReadResponse(5000).Body, "echo:b");
  EXPECT_EQ(a.ReadResponse(5000).Body, "echo:a");
}

TEST_F(HTTPServerTest, BodiesAboveTheLimitAreAnswered413WithoutBeingRead) {
  StartServer();
  {
    // the default limit is 16 MiB; only the header announcing more is sent
    THTTPClient c;
    Connect(c);
    // 16777217 is 16 MiB (16777216) plus one. No body follows, so a 413 answer proves the server
    // did not wait to read it.
    c.Send("POST / HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n");
    auto r = c.ReadResponse(5000);
    EXPECT_EQ(r.Status, 413);
    EXPECT_EQ(r.Reason, "Request Entity To Long");
    EXPECT_EQ(r.Headers.Get("Connection"), "close");
    EXPECT_TRUE(c.WaitClosed(5000));
  }
  EXPECT_EQ(SeenCount(), 0);
  EXPECT_TRUE(StillServes());
}

TEST_F(HTTPServerTest, BodyLimitAppliesToLengthAndChunkedBodies) {
  // The limit must be set before StartServer. Bodies of exactly 1000 bytes pass and 1001 fail,
  // whether sent with Content-Length or chunked.
  Server.SetMaxBodySize(1000);
  StartServer();
  struct TCase {
    std::string Request;
    int Status;
  };
  auto chunked = [](std::size_t aSize) {
    std::string body(aSize, 'c');
    char head[32];
    // The chunk size is written in hex: 1000 becomes "3e8\r\n".
    std::snprintf(head, sizeof head, "%zx\r\n", aSize);
    return "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(head) + body + "\r\n0\r\n\r\n";
  };
  const std::vector<TCase> cases{
      {Post("/", std::string(1000, 'x')), 200},
      {Post("/", std::string(1001, 'x')), 413},
      {chunked(1000), 200},
      {chunked(1001), 413},
  };
  for (const auto& k : cases) {
    THTTPClient c;
    Connect(c);
    c.Send(k.Request);
    auto r = c.ReadResponse(5000);
    EXPECT_EQ(r.Status, k.Status) << k.Request.substr(0, 60);
    if (k.Status == 200) {
      // 1005 is the 5 bytes of "echo:" plus the 1000-byte body.
      EXPECT_EQ(r.Body.size(), 1005u);
    }
  }
}

TEST_F(HTTPServerTest, ChunkedBodyAndExpectContinueReachTheHandlerDecoded) {
  StartServer();
  THTTPClient c;
  Connect(c);
  // The chunk extension ";ext=1" and the trailer field are accepted and left out, so the handler
  // gets "abcde".
  c.Send("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nTrailer: x\r\n\r\n");
  EXPECT_EQ(c.ReadResponse(5000).Body, "echo:abcde");
  c.Send("POST / HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
  std::string interim;
  while (interim.find("\r\n\r\n") == std::string::npos) {
    std::string part = c.Receive(5000);
    ASSERT_FALSE(part.empty());
    interim += part;
  }
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  c.Send("ok");
  EXPECT_EQ(c.ReadResponse(5000).Body, "echo:ok");
}

TEST_F(HTTPServerTest, SlowRequestHeadersCloseTheConnection) {
  StartServer(1, 300);
  THTTPClient c;
  Connect(c);
  // The header block never ends, so the 300 ms read time-out closes the connection. WaitClosed
  // allows 10 s of margin.
  c.Send("POST / HTTP/1.1\r\nContent-Type: text/xml\r\n"); // the rest never comes
  EXPECT_TRUE(c.WaitClosed(10000));
  EXPECT_EQ(SeenCount(), 0);
  ASSERT_TRUE(WaitFor([&] { return Server.ConnectionCount() == 0; }));
  EXPECT_TRUE(StillServes());
}


TEST_F(HTTPServerTest, ABodyThatStopsComingClosesTheConnection) {
  // Wherever the body pauses, a pause longer than the read time-out ends the connection.
  const std::array<std::string, 4> cases{{
      "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n",
  }};
  StartServer(1, 300);
  for (const auto& request : cases) {
    THTTPClient c;
    Connect(c);
    c.Send(request); // the rest never comes
    EXPECT_TRUE(c.WaitClosed(10000)) << request;
    // The client also disconnects, so the single slot is free before the next case connects.
    c.Disconnect();
    ASSERT_TRUE(WaitFor([&] { return Server.ConnectionCount() == 0; })) << request;
  }
  EXPECT_EQ(SeenCount(), 0);
  EXPECT_TRUE(StillServes());
}
TEST_F(HTTPServerTest, AnIdleKeptAliveConnectionIsNotTimedOut) {
  // A 200 ms read time-out applies while a request is being read, not while waiting between
  // requests, as WaitClosed(800) shows.
  StartServer(1, 200);
  THTTPClient c;
  Connect(c);
  c.Send(Post("/", "1"));
  EXPECT_EQ(c.ReadResponse(5000).Body, "echo:1");
  // several read time-outs pass without a byte: the platform keeps its connection this way
  EXPECT_FALSE(c.WaitClosed(800));
  c.Send(Post("/", "2"));
  EXPECT_EQ(c.ReadResponse(5000).Body, "echo:2");
}

TEST_F(HTTPServerTest, MalformedRequestsGetAnErrorAndTheConnectionCloses) {
  struct TCase {
    std::string Request;
    int Status;
  };
  // Each malformed request is answered with 400, except HTTP/2.0 (505) and an unknown transfer
  // coding (501). The NUL case passes an explicit length of 20 so the embedded '\0' stays in the
  // string.
  const std::vector<TCase> cases{
      {"GARBAGE\r\n\r\n", 400},
      {"POST  / HTTP/1.1\r\n\r\n", 400},
      {"POST / HTTP/2.0\r\n\r\n", 505},
      {"POST / FTP/1.1\r\n\r\n", 400},
      {std::string("POST /\0 HTTP/1.1\r\n\r\n", 20), 400},
      {"POST / HTTP/1.1\r\nNoColon\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxx", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n", 400},
      {"POST /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n", 400},
  };
  StartServer();
  for (const auto& k : cases) {
    THTTPClient c;
    Connect(c);
    c.Send(k.Request);
    auto r = c.ReadResponse(5000);
    EXPECT_EQ(r.Status, k.Status) << k.Request.substr(0, 80);
    EXPECT_TRUE(c.WaitClosed(5000)) << k.Request.substr(0, 80);
    c.Disconnect();
    ASSERT_TRUE(WaitFor([&] { return Server.ConnectionCount() == 0; }));
  }
  // None of the malformed requests reached the handler.
  EXPECT_EQ(SeenCount(), 0);
  EXPECT_TRUE(StillServes());
}

TEST_F(HTTPServerTest, GarbageNeverHangsOrCrashesTheServer) {
  StartServer(1, 300);
  // A fixed seed makes every run send the same 40 inputs. Each draw keeps 15 bits of the state
  // (shifted by 16).
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  const std::string pieces[] = {"POST ", "/ ", "HTTP/1.1", "\r\n", "\n", ": ", "Content-Length", "Transfer-Encoding",
                                "chunked", "0", "ff", "\r\n\r\n", " ", "\t", std::string(1, '\0'), "\xff", "Expect: 100-continue"};
  for (int round = 0; round < 40; ++round) {
    std::string bytes;
    // Each input has 1 to 20 parts. About one part in three is a random byte, and the rest are
    // request fragments.
    int parts = 1 + static_cast<int>(next() % 20);
    for (int i = 0; i < parts; ++i) {
      if (next() % 3 == 0)
        bytes += static_cast<char>(next() & 0xff);
      else
        bytes += pieces[next() % std::size(pieces)];
    }
    THTTPClient c;
    Connect(c);
    c.Send(bytes);
    // Half-closing tells the server no more bytes will come, so it must answer or give up and
    // close.
    c.ShutdownSend();
    // whatever it was, the server answers or gives up within its read time-out and closes
    EXPECT_TRUE(c.WaitClosed(10000)) << round;
    c.Disconnect();
    ASSERT_TRUE(WaitFor([&] { return Server.ConnectionCount() == 0; })) << round;
  }
  EXPECT_TRUE(StillServes());
}

// 200 header fields are sent, and the request is answered with 400.
TEST_F(HTTPServerTest, ManyHeaderFieldsAreRefused) {
  StartServer();
  std::string req = "POST / HTTP/1.1\r\n";
  for (int i = 0; i < 200; ++i) {
    req += 'X';
    req += std::to_string(i); // appended: "X" + std::string trips g++ 12's -Wrestrict
    req += ": v\r\n";
  }
  THTTPClient c;
  Connect(c);
  c.Send(req + "\r\n");
  EXPECT_EQ(c.ReadResponse(5000).Status, 400);
}

// After the 500 answer the connection stays usable for the next request.
TEST_F(HTTPServerTest, AHandlerExceptionIsAnswered500WithItsMessage) {
  StartServer();
  THTTPClient c;
  Connect(c);
  c.Send(Post("/fail", "x"));
  auto r = c.ReadResponse(5000);
  EXPECT_EQ(r.Status, 500);
  EXPECT_EQ(r.Reason, "Internal Server Error");
  EXPECT_EQ(r.Body, "handler failed");
  c.Send(Post("/", "after"));
  EXPECT_EQ(c.ReadResponse(5000).Body, "echo:after");
}

TEST_F(HTTPServerTest, StoppingAConnectionFromTheLockedListEndsIt) {
  StartServer();
  THTTPClient c;
  Connect(c);
  ASSERT_TRUE(WaitFor([&] { return Server.ConnectionCount() == 1; }));
  {
    // The list is kept inside a block so it goes out of scope before the waits. Stop flags the
    // connection, StopRequested reports the flag, and the client then sees the close.
    auto list = Server.LockConnections();
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0)->PeerHost(), "127.0.0.1");
    list.Items(0)->Stop();
    EXPECT_TRUE(list.Items(0)->StopRequested());
  }
  EXPECT_TRUE(c.WaitClosed(5000));
  EXPECT_TRUE(WaitFor([&] { return Server.ConnectionCount() == 0; }));
}

TEST_F(HTTPServerTest, StopEndsIdleConnectionsAndListening) {
  StartServer();
  THTTPClient c;
  Connect(c);
  ASSERT_TRUE(WaitFor([&] { return Server.ConnectionCount() == 1; }));
  // Stop leaves the server inactive, with no connections and no listening addresses, and a late
  // connect is refused. Start binds anew, so Port is read again.
  Server.Stop();
  EXPECT_FALSE(Server.Active());
  EXPECT_EQ(Server.ConnectionCount(), 0);
  EXPECT_TRUE(Server.ListeningAddresses().empty());
  EXPECT_TRUE(c.WaitClosed(5000));
  THTTPClient late;
  EXPECT_THROW(ConnectTo(late, Port), ENetError);
  // and it starts again
  Server.Start();
  Port = Server.ListeningAddresses()[0].Port;
  EXPECT_TRUE(StillServes());
}

TEST_F(HTTPServerTest, SeveralBindingsAndABindingThatFails) {
  // This binding plus the one StartServer adds give two listening ports, and each serves requests.
  Server.AddBinding("127.0.0.1", 0);
  StartServer();
  auto addrs = Server.ListeningAddresses();
  ASSERT_EQ(addrs.size(), 2u);
  for (const auto& a : addrs) {
    THTTPClient c;
    ConnectTo(c, a.Port);
    c.Send(Post("/", "b"));
    EXPECT_EQ(c.ReadResponse(5000).Body, "echo:b") << a.Port;
  }
  THTTPServer other;
  other.AddBinding("127.0.0.1", 0);
  // The second binding's port is already in use. Start throws with that port in its message and
  // leaves the server inactive.
  other.AddBinding("127.0.0.1", addrs[0].Port); // taken
  try {
    other.Start();
    FAIL() << "a port in use must fail the start";
  } catch (const ENetError& e) {
    EXPECT_NE(e.Message().find(std::to_string(addrs[0].Port)), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(other.Active());
}

// Records everything the intercept is shown.
class TRecordingIntercept : public TNetIntercept {
public:
  void Connected(const std::string& aPeer) override { Add("+" + aPeer); }
  // Appended rather than "<" + std::string(...), which trips g++ 12's -Wrestrict in Release.
  void Received(std::string_view aData) override { Add(std::string("<").append(aData)); }
  void Sent(std::string_view aData) override { Add(std::string(">").append(aData)); }
  void Disconnected() override { Add("-"); }
  std::string Text() {
    std::lock_guard<std::mutex> g(FLock);
    return FText;
  }

private:
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(FLock);
    FText += s + "|";
  }
  std::mutex FLock;
  std::string FText;
};

TEST_F(HTTPServerTest, TheInterceptSeesTheRawTraffic) {
  TRecordingIntercept rec;
  Server.SetIntercept(&rec);
  StartServer();
  {
    THTTPClient c;
    Connect(c);
    c.Send(Post("/", "raw"));
    c.ReadResponse(5000);
  }
  // the intercept hears of the end just after the connection has left the list
  ASSERT_TRUE(WaitFor([&] {
    std::string t = rec.Text();
    return Server.ConnectionCount() == 0 && t.size() >= 2 && t.substr(t.size() - 2) == "-|";
  })) << rec.Text();
  std::string t = rec.Text();
  // rfind(..., 0) == 0 is a prefix test: the first event is the connect from 127.0.0.1.
  EXPECT_EQ(t.rfind("+127.0.0.1:", 0), 0u) << t;
  EXPECT_NE(t.find("<" + Post("/", "raw")), std::string::npos) << t;
  EXPECT_NE(t.find(">HTTP/1.1 200 OK\r\n"), std::string::npos) << t;
}

class HTTPServerTLSTest : public HTTPServerTest {
protected:
  void SetUp() override {
    const auto& pki = TTestCertificates::Get();
    if (!pki.Ok) GTEST_SKIP() << "openssl could not make certificates: " << pki.Error;
  }
  // True when a request over TLS with these client settings is answered.
  bool Served(const TTLSSettings& aClient) {
    try {
      THTTPClient c;
      // ConnectTo with TLS settings makes the handshake before the request is sent. Any ENetError
      // counts as not served.
      ConnectTo(c, Port, &aClient);
      c.Send(Post("/", "tls"));
      return c.ReadResponse(5000).Body == "echo:tls";
    } catch (const ENetError&) {
      return false;
    }
  }
  const TTestCertificates& Pki() { return TTestCertificates::Get(); }
};

TEST_F(HTTPServerTLSTest, ServesOverTLSAndChecksAPresentedClientCertificate) {
  // Giving the server a root lets it check a client certificate when one is presented.
  Server.SetTLS({smTLSv1, Pki().ServerCrt, Pki().ServerKey, Pki().RootCrt});
  StartServer(0);
  EXPECT_TRUE(Served({smSSLv23, "", "", Pki().RootCrt}));
  EXPECT_TRUE(Served({smTLSv1, Pki().ClientCrt, Pki().ClientKey, Pki().RootCrt}));
  EXPECT_FALSE(Served({smTLSv1, Pki().OtherClientCrt, Pki().OtherClientKey, Pki().RootCrt}));
  // a plain-text client gets nothing useful and does not disturb the server
  THTTPClient plain;
  Connect(plain);
  plain.Send(Post("/", "x"));
  EXPECT_THROW(plain.ReadResponse(5000), ENetError);
  plain.Disconnect();
  EXPECT_TRUE(Served({smTLSv1, "", "", Pki().RootCrt}));
}

TEST_F(HTTPServerTLSTest, TLSSettingsThatCannotWorkFailAtOnce) {
  struct TCase {
    TTLSSettings Settings;
    const char* Fragment;
  };
  // The cases are an unsupported method, an unknown method number, no certificate, a missing file
  // and a key that does not match the certificate. Each is refused by SetTLS itself, and HasTLS
  // stays false.
  const std::vector<TCase> cases{
      {{smSSLv2, Pki().ServerCrt, Pki().ServerKey, ""}, "SSL 2"},
      {{smSSLv3, Pki().ServerCrt, Pki().ServerKey, ""}, "SSL 3"},
      {{7, Pki().ServerCrt, Pki().ServerKey, ""}, "7"},
      {{smTLSv1, "", "", ""}, "certificate"},
      {{smTLSv1, Pki().Dir + "/missing.crt", Pki().ServerKey, ""}, "missing.crt"},
      {{smTLSv1, Pki().ServerCrt, Pki().ClientKey, ""}, "does not belong"},
  };
  for (const auto& k : cases) {
    try {
      Server.SetTLS(k.Settings);
      ADD_FAILURE() << "accepted: " << k.Fragment;
    } catch (const ENetError& e) {
      EXPECT_NE(e.Message().find(k.Fragment), std::string::npos) << e.Message();
    }
  }
  EXPECT_FALSE(Server.HasTLS());
}

} // namespace
