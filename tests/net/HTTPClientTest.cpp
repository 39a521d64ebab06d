// The HTTP client against POCO's own HTTP server as the peer.

#include <gtest/gtest.h>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "common/WaitFor.h"
#include "TestCertificates.h"
#include "net/HTTPClient.h"

using namespace lork;

namespace {

// One request as the peer handler saw it. ClientPort is the client's source port as text; tests
// compare it across requests to tell whether one TCP connection carried them. Headers keeps the
// fields in arrival order, duplicates included.
struct TSeenRequest {
  std::string Method, URI, Version, Body, ClientPort;
  std::vector<std::pair<std::string, std::string>> Headers;
};

// What the peer knows; shared with its handler threads.
struct TPeerState {
  // Guards Seen. POCO runs handlers on its own threads while the test thread reads through SeenAt
  // and SeenCount.
  std::mutex Lock;
  std::vector<TSeenRequest> Seen;
  // Set by TearDown or a test to end a "/slow" handler's wait. It is atomic because the handler
  // polls it without taking Lock.
  std::atomic<bool> Release{false};
};

class TPeerHandler : public Poco::Net::HTTPRequestHandler {
public:
  explicit TPeerHandler(TPeerState& aState) : FState(aState) {}
  // Records the request, then answers by URI. "/slow" first waits for Release, up to 20000 ms.
  // "/status/N" answers with status N. "/close" answers without keep-alive. Every other answer,
  // and every status other than 204, echoes the body as "re:" + body with X-Order: 1 and text/xml.
  void handleRequest(Poco::Net::HTTPServerRequest& q, Poco::Net::HTTPServerResponse& r) override {
    TSeenRequest s;
    s.Method = q.getMethod();
    s.URI = q.getURI();
    s.Version = q.getVersion();
    for (const auto& f : q) s.Headers.emplace_back(f.first, f.second);
    // The body is read to its end before the request is recorded, so Body holds the whole payload.
    Poco::StreamCopier::copyToString(q.stream(), s.Body);
    s.ClientPort = std::to_string(q.clientAddress().port());
    {
      // The request is recorded before the "/slow" wait and before any answer. SeenCount therefore
      // counts a request whose answer is held back or never sent.
      std::lock_guard<std::mutex> g(FState.Lock);
      FState.Seen.push_back(s);
    }
    const std::string& uri = s.URI;
    // WaitFor polls until Release is true or 20000 ms pass. Its result is ignored, so after the
    // time-out the answer goes out anyway.
    if (uri == "/slow") WaitFor([&] { return FState.Release.load(); }, 20000);
    if (uri.rfind("/status/", 0) == 0) {
      // substr(8) skips the eight characters of "/status/", so "/status/404" gives 404.
      int code = std::stoi(uri.substr(8));
      // POCO's setStatusAndReason fills in the standard reason phrase for the status. The client
      // tests require that phrase to be non-empty.
      r.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(code));
      // Location is added only when the client sent X-Location. A bare "/status/302" is a redirect
      // with no target, and ARedirectIsNotFollowed sets that header to get one.
      if (code == 302 && q.has("X-Location")) r.set("Location", "/elsewhere");
      // A 204 answer carries no body and none of the echo headers; it returns before the echo
      // below.
      if (code == 204) {
        r.setContentLength(0);
        r.send();
        return;
      }
    }
    if (uri == "/close") r.setKeepAlive(false);
    r.set("X-Order", "1");
    r.setContentType("text/xml");
    std::string body = "re:" + s.Body;
    // The length is set explicitly, so the answer is not chunked. For example, "re:<x/>" is 7
    // bytes.
    r.setContentLength(static_cast<std::streamsize>(body.size()));
    r.send() << body;
  }

private:
  TPeerState& FState;
};

class TPeerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
  explicit TPeerFactory(TPeerState& aState) : FState(aState) {}
  // POCO calls this once per request and owns the handler it returns. Every handler shares the
  // fixture's one TPeerState.
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new TPeerHandler(FState);
  }

private:
  TPeerState& FState;
};

// StartPeer must run before a test uses Port or URL, since Port stays 0 until then.
// ConnectFailuresAndBadURLsRaiseTheLayersError never starts a peer.
class HTTPClientTest : public ::testing::Test {
protected:
  // aIdleTimeoutMs: how long the peer keeps an idle kept-alive connection.
  void StartPeer(int aIdleTimeoutMs = 10000, Poco::Net::Context::Ptr aContext = nullptr) {
    // HTTPServer adopts these params through its Ptr, so the raw new is not deleted here.
    auto params = new Poco::Net::HTTPServerParams;
    params->setKeepAlive(true);
    // Timespan counts microseconds, so the value is ms × 1000; 200 ms becomes 200000. The cast
    // happens before the multiplication so it is done in TimeDiff, not int.
    params->setKeepAliveTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(aIdleTimeoutMs) * 1000));
    // The cap is high enough that no test's connection is closed by reaching it.
    params->setMaxKeepAliveRequests(1000);
    Poco::Net::ServerSocket socket;
    if (aContext)
      socket = Poco::Net::SecureServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0), 64, aContext);
    else
      socket = Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0));
    Port = socket.address().port();
    // Peer is declared after State, so it is destroyed first, while the handlers' reference to
    // State is still valid.
    Peer = std::make_unique<Poco::Net::HTTPServer>(new TPeerFactory(State), socket, params);
    Peer->start();
    Client.SetHost("127.0.0.1");
    Client.SetPort(Port);
    // These are the request defaults the first test finds in the trace. The content type lacks a
    // ';' and goes out verbatim.
    Client.Request().SetContentType("text/xml charset=utf-8");
    Client.Request().SetUserAgent("Test agent");
    Client.Request().SetConnection("keep-alive");
  }
  // Release is set first so a handler stuck in "/slow" returns rather than holding stopAll for 20
  // s. The client closes before the server aborts its remaining connections.
  void TearDown() override {
    State.Release = true;
    Client.Disconnect();
    if (Peer) Peer->stopAll(true);
  }
  std::string URL(const std::string& aPath, const char* aScheme = "http") {
    return std::string(aScheme) + "://127.0.0.1:" + std::to_string(Port) + aPath;
  }
  // at() throws when fewer requests were seen, which fails the test instead of reading past the
  // end. A copy is returned, so the lock is not held afterwards.
  TSeenRequest SeenAt(std::size_t i) {
    std::lock_guard<std::mutex> g(State.Lock);
    return State.Seen.at(i);
  }
  std::size_t SeenCount() {
    std::lock_guard<std::mutex> g(State.Lock);
    return State.Seen.size();
  }

  TPeerState State;
  std::unique_ptr<Poco::Net::HTTPServer> Peer;
  int Port = 0;
  THTTPClient Client;
};

TEST_F(HTTPClientTest, PostsTheBodyWithTheRequestHeadersAndExposesTheTrace) {
  StartPeer();
  EXPECT_EQ(Client.Post(URL("/lork"), "<x/>"), "re:<x/>");
  auto s = SeenAt(0);
  EXPECT_EQ(s.Method, "POST");
  EXPECT_EQ(s.URI, "/lork");
  EXPECT_EQ(s.Version, "HTTP/1.1");
  EXPECT_EQ(s.Body, "<x/>");
  EXPECT_EQ(Client.RequestLine(), "POST /lork HTTP/1.1");
  const THTTPHeaders& h = Client.RequestHeaders();
  EXPECT_EQ(h.Get("Content-Type"), "text/xml charset=utf-8");
  EXPECT_EQ(h.Get("User-Agent"), "Test agent");
  EXPECT_EQ(h.Get("Connection"), "keep-alive");
  // 4 is the size of "<x/>".
  EXPECT_EQ(h.Get("Content-Length"), "4");
  EXPECT_EQ(h.Get("Host"), "127.0.0.1:" + std::to_string(Port));
  EXPECT_FALSE(h.Has("Cookie"));
  // what the peer received is what the trace shows
  for (const auto& f : h.Fields()) {
    bool found = false;
    // Names are compared with SameText and values exactly. Every header in the client's trace must
    // be among those the peer parsed.
    for (const auto& g : s.Headers) found = found || (SameText(g.first, f.first) && g.second == f.second);
    EXPECT_TRUE(found) << f.first;
  }
  EXPECT_EQ(Client.ResponseStatusLine(), "HTTP/1.1 200 OK");
  EXPECT_EQ(Client.ResponseCode(), 200);
  EXPECT_EQ(Client.ResponseHeaders().Get("X-Order"), "1");
  EXPECT_EQ(Client.ResponseHeaders().Get("Content-Type"), "text/xml");
  EXPECT_EQ(Client.ResponseBody(), "re:<x/>");
}

// Equal ClientPort values prove the same TCP connection carried all three requests. "/c" takes
// host and port from SetHost and SetPort in StartPeer.
TEST_F(HTTPClientTest, RequestsShareOnePersistentConnection) {
  StartPeer();
  Client.Post(URL("/a"), "1");
  EXPECT_TRUE(Client.Connected());
  Client.Post(URL("/b"), "2");
  Client.Post("/c", "3"); // host and port from the properties
  ASSERT_EQ(SeenCount(), 3u);
  EXPECT_EQ(SeenAt(0).ClientPort, SeenAt(1).ClientPort);
  EXPECT_EQ(SeenAt(0).ClientPort, SeenAt(2).ClientPort);
}

TEST_F(HTTPClientTest, ConnectOpensTheConnectionThatThePostsThenUse) {
  StartPeer();
  EXPECT_FALSE(Client.Connected());
  Client.Connect();
  EXPECT_TRUE(Client.Connected());
  EXPECT_EQ(SeenCount(), 0u); // no request yet
  Client.Connect();           // an open connection is kept
  Client.Post("/a", "1");
  Client.Post("/b", "2");
  ASSERT_EQ(SeenCount(), 2u);
  EXPECT_EQ(SeenAt(0).ClientPort, SeenAt(1).ClientPort);
}

TEST_F(HTTPClientTest, RawBytesOverTheConnectionAndPipelinedAnswersReadOneByOne) {
  StartPeer();
  Client.Connect();
  auto request = [](const std::string& aPath, const std::string& aBody) {
    return "POST " + aPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(aBody.size()) +
           "\r\n\r\n" + aBody;
  };
  // two requests in one write: the second answer may arrive with the first and must not be lost
  Client.Send(request("/one", "1") + request("/two", "22"));
  THTTPClientResponse first = Client.ReadResponse(5000);
  EXPECT_EQ(first.Status, 200);
  EXPECT_EQ(first.Reason, "OK");
  EXPECT_EQ(first.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(first.Headers.Get("X-Order"), "1");
  EXPECT_EQ(first.Body, "re:1");
  EXPECT_EQ(Client.ReadResponse(5000).Body, "re:22");
  // a request that says it ends the connection: its answer, then the close
  Client.Send("POST /close HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n\r\nx");
  EXPECT_EQ(Client.ReadResponse(5000).Body, "re:x");
  // After the "/close" answer the peer closes the connection. From then on Send and ReadResponse
  // throw ENetError instead of reconnecting as Post does.
  EXPECT_TRUE(Client.WaitClosed(5000));
  EXPECT_FALSE(Client.Connected());
  EXPECT_THROW(Client.Send("x"), ENetError);
  EXPECT_THROW(Client.ReadResponse(100), ENetError);
}

TEST_F(HTTPClientTest, ReadingAnAnswerThatDoesNotComeTimesOut) {
  StartPeer();
  Client.Connect();
  // Content-Length says 5 but only "ab" is sent. The peer handler blocks reading the body, so
  // neither 200 ms read gets an answer. TearDown's Disconnect later ends that read.
  Client.Send("POST /a HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nab"); // the body never ends
  EXPECT_THROW(Client.ReadResponse(200), ENetError);
  EXPECT_THROW(Client.Receive(200), ENetError);
}

TEST_F(HTTPClientTest, StatusOutsideThe200RangeRaisesWithStatusAndReason) {
  StartPeer();
  struct TCase {
    const char* Path;
    bool Raises;
    int Status;
  };
  // 302 raises like 404 and 500 because this one has no Location. 204, 201 and 200 return
  // normally, with ResponseCode holding the status.
  const std::array<TCase, 6> cases{{
      {"/status/404", true, 404},
      {"/status/500", true, 500},
      {"/status/302", true, 302}, // no Location
      {"/status/204", false, 204},
      {"/status/201", false, 201},
      {"/", false, 200},
  }};
  for (const auto& k : cases) {
    try {
      Client.Post(URL(k.Path), "b");
      EXPECT_FALSE(k.Raises) << k.Path;
      EXPECT_EQ(Client.ResponseCode(), k.Status) << k.Path;
    } catch (const EHTTPError& e) {
      EXPECT_TRUE(k.Raises) << k.Path;
      EXPECT_EQ(e.StatusCode(), k.Status) << k.Path;
      EXPECT_FALSE(e.Reason().empty()) << k.Path;
    }
  }
  // the connection survives error answers
  Client.Post(URL("/"), "x");
  // The first and last requests share a source port, so the error answers did not drop the
  // connection.
  EXPECT_EQ(SeenAt(0).ClientPort, SeenAt(SeenCount() - 1).ClientPort);
  // A 204 answer has no body, so Post returns an empty string.
  EXPECT_EQ(Client.Post(URL("/status/204"), "x"), "");
}

TEST_F(HTTPClientTest, ARedirectIsNotFollowed) {
  StartPeer();
  Client.Request().CustomHeaders().Set("X-Location", "1");
  // Unlike the bare 302 in the table above, this one carries a Location and returns normally with
  // its body. SeenCount of 1 shows no request was made to "/elsewhere".
  EXPECT_EQ(Client.Post(URL("/status/302"), "b"), "re:b");
  EXPECT_EQ(Client.ResponseCode(), 302);
  EXPECT_EQ(Client.ResponseHeaders().Get("Location"), "/elsewhere");
  EXPECT_EQ(SeenCount(), 1u);
}

TEST_F(HTTPClientTest, AConnectionThePeerClosedIsReportedAndReplaced) {
  // The peer drops an idle connection after 200 ms, and Connected must notice that close.
  StartPeer(200);
  Client.Post(URL("/"), "first");
  ASSERT_TRUE(Client.Connected());
  // the peer drops the idle connection after its keep-alive time-out
  ASSERT_TRUE(WaitFor([&] { return !Client.Connected(); }, 10000));
  EXPECT_EQ(Client.Post(URL("/"), "second"), "re:second");
  // Different source ports show that the second Post opened a new connection.
  EXPECT_NE(SeenAt(0).ClientPort, SeenAt(1).ClientPort);
  EXPECT_TRUE(Client.Connected());
}

TEST_F(HTTPClientTest, APostAfterThePeerClosedGoesOnAFreshConnection) {
  StartPeer();
  Client.Post(URL("/close"), "first"); // answered with Connection: close
  // no Connected() call in between: Post itself finds the dead connection
  EXPECT_EQ(Client.Post(URL("/"), "second"), "re:second");
  EXPECT_NE(SeenAt(0).ClientPort, SeenAt(1).ClientPort);
}

TEST_F(HTTPClientTest, ReadTimeoutFailsTheRequestAndDropsTheConnection) {
  StartPeer();
  Client.SetReadTimeout(200);
  // The 200 ms read time-out expires while the "/slow" handler waits. The Post throws and the
  // connection is dropped; Release then lets the handler finish.
  EXPECT_THROW(Client.Post(URL("/slow"), "x"), ENetError);
  EXPECT_FALSE(Client.Connected());
  State.Release = true;
  Client.SetReadTimeout(0);
  EXPECT_EQ(Client.Post(URL("/"), "after"), "re:after");
}

TEST_F(HTTPClientTest, BindsTheLocalAddressAndPortWhenSet) {
  StartPeer();
  // Binding port 0 and closing gives a port the OS just handed out and that is now free again for
  // the client to bind.
  Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
  int local = probe.address().port();
  probe.close();
  Client.SetBoundIP("127.0.0.1");
  Client.SetBoundPort(local);
  Client.Post(URL("/"), "bound");
  EXPECT_EQ(SeenAt(0).ClientPort, std::to_string(local));
}

TEST_F(HTTPClientTest, ConnectFailuresAndBadURLsRaiseTheLayersError) {
  // The same trick gives a port with nothing listening, so connecting is refused.
  Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
  int closed = probe.address().port();
  probe.close();
  Client.SetConnectTimeout(2000);
  EXPECT_THROW(Client.Post("http://127.0.0.1:" + std::to_string(closed) + "/", "x"), ENetError);
  EXPECT_FALSE(Client.Connected());
  // A non-http scheme, a path with no host, and Connect with no host set each raise ENetError.
  EXPECT_THROW(Client.Post("ftp://127.0.0.1/", "x"), ENetError);
  EXPECT_THROW(Client.Post("/nohost", "x"), ENetError);
  EXPECT_THROW(Client.Connect(), ENetError); // no host set
  Client.SetHost("127.0.0.1");
  Client.SetPort(closed);
  try {
    Client.Connect();
    ADD_FAILURE() << "connected to a closed port";
  } catch (const ENetError& e) {
    // The connect error message names the host and port it tried.
    EXPECT_NE(e.Message().find("127.0.0.1:" + std::to_string(closed)), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(Client.Connected());
  EXPECT_THROW(Client.SetProtocolVersion("2.0"), ENetError);
}

// Every test is skipped when TTestCertificates could not create the certificates.
class HTTPClientTLSTest : public HTTPClientTest {
protected:
  void SetUp() override {
    if (!Pki().Ok) GTEST_SKIP() << "openssl could not make certificates: " << Pki().Error;
  }
  static const TTestCertificates& Pki() { return TTestCertificates::Get(); }
  void StartTLSPeer(const std::string& aCert, const std::string& aKey, const std::string& aClientRoot = "") {
    THTTPClient init; // initialises the SSL library the way the layer does
    init.SetTLS({smTLSv1, "", "", Pki().RootCrt});
    Poco::Net::Context::Params p;
    p.certificateFile = aCert;
    p.privateKeyFile = aKey;
    p.caLocation = aClientRoot;
    // Without a client root the peer asks for no client certificate. With one, VERIFY_RELAXED
    // checks a certificate only if the client presents one, which
    // TheClientCertificateIsPresentedWhenSet relies on.
    p.verificationMode = aClientRoot.empty() ? Poco::Net::Context::VERIFY_NONE : Poco::Net::Context::VERIFY_RELAXED;
    StartPeer(10000, new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, p));
  }
  // The failure text of a request, empty when it succeeded.
  std::string Failure(const TTLSSettings& aSettings) {
    try {
      Client.SetTLS(aSettings);
      Client.Post(URL("/", "https"), "tls");
      return "";
    } catch (const ENetError& e) {
      // An empty message becomes "?", so a failure can never look like success's "".
      return e.Message().empty() ? "?" : e.Message();
    }
  }
};

TEST_F(HTTPClientTLSTest, ThePeerCertificateIsAcceptedOnlyWithTheRightRoot) {
  StartTLSPeer(Pki().ServerCrt, Pki().ServerKey);
  // The settings are given in the order method, certificate, key, root.
  EXPECT_EQ(Failure({smTLSv1, "", "", Pki().RootCrt}), "");
  EXPECT_EQ(Client.ResponseBody(), "re:tls");
  EXPECT_EQ(Failure({smSSLv23, "", "", Pki().RootCrt}), "");
  // the TLS connection is kept between requests and reported open
  EXPECT_TRUE(Client.Connected());
  Client.Post(URL("/", "https"), "again");
  // Index 0 is the TLSv1 Post and index 1 the SSLv23 one. The SSLv23 Post and the "again" Post
  // share a source port.
  EXPECT_EQ(SeenAt(1).ClientPort, SeenAt(2).ClientPort);
  Client.Disconnect();
  // OtherRootCrt did not sign the peer's certificate. The handshake fails with a message
  // mentioning "certificate", and the connection is left closed.
  std::string f = Failure({smTLSv1, "", "", Pki().OtherRootCrt});
  EXPECT_NE(f.find("certificate"), std::string::npos) << f;
  EXPECT_FALSE(Client.Connected());
  // the system's roots do not know the test root either
  f = Failure({smTLSv1, "", "", ""});
  EXPECT_NE(f.find("certificate"), std::string::npos) << f;
}

TEST_F(HTTPClientTLSTest, ConnectMakesTheHandshakeAndTheConnectionStaysOpenUntilUsed) {
  StartTLSPeer(Pki().ServerCrt, Pki().ServerKey);
  Client.SetTLS({smTLSv1, "", "", Pki().RootCrt});
  Client.Connect();
  // records the server sent after the handshake are not read yet: still open
  EXPECT_TRUE(Client.Connected());
  Client.Send("POST /t HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\ntls");
  EXPECT_EQ(Client.ReadResponse(5000).Body, "re:tls");
  Client.Disconnect();
  // the root checks the peer as for a Post
  Client.SetTLS({smTLSv1, "", "", Pki().OtherRootCrt});
  EXPECT_THROW(Client.Connect(), ENetError);
  EXPECT_FALSE(Client.Connected());
}

TEST_F(HTTPClientTLSTest, TheHostNameMustMatchTheCertificate) {
  StartTLSPeer(Pki().WrongNameCrt, Pki().WrongNameKey);
  std::string f = Failure({smTLSv1, "", "", Pki().RootCrt});
  // The name check fails before any request is sent, so the peer records nothing. Failure catches
  // the error as an ENetError, and the direct Post shows its type is ECertificateNameError.
  EXPECT_NE(f.find("does not name the host"), std::string::npos) << f;
  EXPECT_EQ(SeenCount(), 0u);
  try {
    Client.Post(URL("/", "https"), "tls");
    ADD_FAILURE() << "a certificate for another host was accepted";
  } catch (const ECertificateNameError&) {
  }
  EXPECT_EQ(SeenCount(), 0u);
}

TEST_F(HTTPClientTLSTest, WithoutTheNameCheckTheChainIsStillChecked) {
  StartTLSPeer(Pki().WrongNameCrt, Pki().WrongNameKey);
  TTLSSettings noName{smTLSv1, "", "", Pki().RootCrt};
  // VerifyHost false skips only the name check; the chain is still verified against RootCertFile.
  noName.VerifyHost = false;
  EXPECT_EQ(Failure(noName), "");
  EXPECT_EQ(Client.ResponseBody(), "re:tls");
  Client.Disconnect();
  // a certificate of an unknown root is refused all the same
  noName.RootCertFile = Pki().OtherRootCrt;
  std::string f = Failure(noName);
  EXPECT_NE(f.find("certificate"), std::string::npos) << f;
  EXPECT_EQ(f.find("does not name the host"), std::string::npos) << f;
  // Only the first request, the one with the name check off and the right root, reached the peer.
  EXPECT_EQ(SeenCount(), 1u);
}

TEST_F(HTTPClientTLSTest, TheClientCertificateIsPresentedWhenSet) {
  // the peer checks a certificate when one is presented: one of an unknown root fails
  StartTLSPeer(Pki().ServerCrt, Pki().ServerKey, Pki().RootCrt);
  // The peer accepts a client certificate from the test root and refuses one from the other root.
  // A client presenting no certificate is served, because the peer's check is relaxed.
  EXPECT_EQ(Failure({smTLSv1, Pki().ClientCrt, Pki().ClientKey, Pki().RootCrt}), "");
  Client.Disconnect();
  EXPECT_NE(Failure({smTLSv1, Pki().OtherClientCrt, Pki().OtherClientKey, Pki().RootCrt}), "");
  Client.Disconnect();
  EXPECT_EQ(Failure({smTLSv1, "", "", Pki().RootCrt}), "");
}

TEST_F(HTTPClientTLSTest, MethodsTheLibraryNoLongerProvidesFailWithAClearMessage) {
  // SetTLS itself rejects these methods, with a message containing TLSMethodName. After both
  // failures HasTLS is still false.
  for (int method : {smSSLv2, smSSLv3}) {
    try {
      Client.SetTLS({method, "", "", Pki().RootCrt});
      ADD_FAILURE() << method;
    } catch (const ENetError& e) {
      EXPECT_NE(e.Message().find(TLSMethodName(method)), std::string::npos) << e.Message();
    }
  }
  EXPECT_FALSE(Client.HasTLS());
  EXPECT_TRUE(TLSMethodSupported(smSSLv23));
  EXPECT_TRUE(TLSMethodSupported(smTLSv1));
  EXPECT_FALSE(TLSMethodSupported(smNone));
}

} // namespace
