#include "net/HTTPServer.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "net/HTTPWire.h"
#include "net/NetConsts.h"
#include "net/NetPoco.h"

namespace lork {

namespace {

using TClock = std::chrono::steady_clock;

// The settings a running server's threads read; copied at Start so that a change while
// running cannot race with them.
struct TServerConfig {
  int ReadTimeout = 0;
  std::size_t MaxBodySize = 0;
  bool KeepAlive = true;
  std::string ServerSoftware;
  THTTPRequestHandler OnRequest;
  std::function<bool(const std::string&)> AcceptPeer;
  std::function<void(const std::string&, std::uint16_t)> OnPeerRefused;
  bool ReplaceIdle = false;
  TNetIntercept* Intercept = nullptr;
  Poco::Net::Context::Ptr Context;
};

// Ends a connection after an answer that cannot be followed by another request.
struct THTTPRefusal {
  int Status;
};

struct TConnectionClosed {};

} // namespace

class THTTPServerConnectionImpl;

struct THTTPServer::TImpl {
  Poco::Net::Context::Ptr Context;
  TServerConfig Config;
  std::vector<Poco::Net::ServerSocket> Listeners;
  std::vector<THTTPBinding> Listening;
  std::thread AcceptThread;
  int WakePipe[2] = {-1, -1};
  std::atomic<bool> Active{false};
  std::mutex ListLock;
  std::condition_variable ListChanged;
  std::vector<THTTPServerConnectionImpl*> Live;                  // open connections, in accept order
  std::vector<std::unique_ptr<THTTPServerConnectionImpl>> Owned; // every connection whose thread is not joined

  void AcceptLoop();
  void Accept(Poco::Net::ServerSocket& aListener, int aMaxConnections);
  void Reap();
  int MaxConnections = 0;
};

// One accepted connection and its thread.
class THTTPServerConnectionImpl : public THTTPServerConnection {
public:
  THTTPServerConnectionImpl(THTTPServer::TImpl& aServer, const Poco::Net::StreamSocket& aSocket,
                            const Poco::Net::SocketAddress& aPeer)
      : FServer(aServer), FConfig(aServer.Config), FSocket(aSocket), FPeerHost(aPeer.host().toString()),
        FPeerPort(aPeer.port()), FFd(aSocket.impl()->sockfd()) {}

  std::string PeerHost() const override { return FPeerHost; }
  bool StopRequested() const override { return FStopRequested; }
  std::uint16_t PeerPort() const override { return FPeerPort; }

  void Stop() override {
    FStopRequested = true;
    std::lock_guard<std::mutex> g(FSocketLock);
    // Only the descriptor is touched here: the thread owns the socket object and its TLS
    // state; shutting the descriptor down wakes a read blocked on it.
    if (!FClosed) ::shutdown(FFd, SHUT_RDWR);
  }

  void Start() { FThread = std::thread([this] { Run(); }); }
  // True when the peer has closed or reset the connection (called under the list lock,
  // while the descriptor is still this connection's).
  bool PeerHungUp() const {
    pollfd p{FFd, static_cast<short>(POLLRDHUP), 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }
  bool IsOwnThread() const { return FThread.get_id() == std::this_thread::get_id(); }
  // Claims a connection that is between requests for closing (accepting thread, under
  // the list lock); false when a request is in progress or it is already claimed.
  bool TryClaimIdle() {
    int expected = StateIdle;
    return FState.compare_exchange_strong(expected, StateClaimed);
  }
  void Join() {
    if (FThread.joinable() && !IsOwnThread()) FThread.join();
  }
  bool Done = false; // guarded by the server's list lock

private:
  void Run();
  bool ServeOne();
  void CloseSocket();
  // Receives more bytes into FBuffer; aTimeout in ms, 0 = no limit. False at end of stream.
  bool Fill(int aTimeout);
  std::string ReadLine(TClock::time_point aDeadline, bool aHasDeadline);
  void ReadExact(std::size_t aCount, std::string& aOut);
  std::string ReadChunked(std::size_t aLimit);
  void Send(const std::string& aData);
  void SendRefusal(int aStatus);
  void LingeringClose();

  THTTPServer::TImpl& FServer;
  const TServerConfig& FConfig;
  Poco::Net::StreamSocket FSocket;
  std::string FPeerHost;
  std::uint16_t FPeerPort;
  int FFd;
  std::thread FThread;
  std::mutex FSocketLock;
  bool FClosed = false;
  std::atomic<bool> FStopRequested{false};
  std::string FBuffer;
  std::size_t FPos = 0;
  // Between requests (idle), reading or answering one (busy), or claimed by a newer
  // connection: a claimed connection never begins another request.
  static constexpr int StateIdle = 0, StateBusy = 1, StateClaimed = 2;
  std::atomic<int> FState{StateIdle};
};

// ---------------------------------------------------------------------------------------

bool THTTPServerConnectionImpl::Fill(int aTimeout) {
  if (FPos > 0 && FPos == FBuffer.size()) {
    FBuffer.clear();
    FPos = 0;
  } else if (FPos > 65536) {
    FBuffer.erase(0, FPos);
    FPos = 0;
  }
  char chunk[16384];
  FSocket.setReceiveTimeout(netpoco::TimeoutSpan(aTimeout, false));
  int n = FSocket.receiveBytes(chunk, sizeof chunk);
  if (n <= 0) return false;
  if (FConfig.Intercept) FConfig.Intercept->Received(std::string_view(chunk, static_cast<std::size_t>(n)));
  FBuffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::string THTTPServerConnectionImpl::ReadLine(TClock::time_point aDeadline, bool aHasDeadline) {
  for (;;) {
    std::size_t eol = FBuffer.find('\n', FPos);
    if (eol != std::string::npos) {
      if (eol - FPos > httpwire::MaxLineLength) throw THTTPRefusal{400};
      std::string line = FBuffer.substr(FPos, eol - FPos);
      FPos = eol + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (FBuffer.size() - FPos > httpwire::MaxLineLength) throw THTTPRefusal{400};
    // Without a deadline (the lines of a chunked body) a pause is limited as in a body.
    int timeout = FConfig.ReadTimeout;
    if (aHasDeadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - TClock::now()).count();
      if (left <= 0) throw Poco::TimeoutException();
      timeout = static_cast<int>(left);
    }
    if (!Fill(timeout)) throw TConnectionClosed{};
  }
}

void THTTPServerConnectionImpl::ReadExact(std::size_t aCount, std::string& aOut) {
  while (aCount > 0) {
    if (FPos == FBuffer.size() && !Fill(FConfig.ReadTimeout)) throw TConnectionClosed{};
    std::size_t take = std::min(aCount, FBuffer.size() - FPos);
    aOut.append(FBuffer, FPos, take);
    FPos += take;
    aCount -= take;
  }
}

std::string THTTPServerConnectionImpl::ReadChunked(std::size_t aLimit) {
  std::string body;
  for (;;) {
    std::string line = ReadLine({}, false);
    std::uint64_t size = 0;
    if (!httpwire::ParseChunkSize(line, size)) throw THTTPRefusal{400};
    if (size == 0) break;
    if (size > aLimit || body.size() > aLimit - size) throw THTTPRefusal{413};
    ReadExact(static_cast<std::size_t>(size), body);
    if (!ReadLine({}, false).empty()) throw THTTPRefusal{400};
  }
  // Trailer fields are read and dropped.
  std::size_t trailer = 0;
  for (;;) {
    std::string line = ReadLine({}, false);
    if (line.empty()) break;
    trailer += line.size();
    if (trailer > httpwire::MaxHeaderBytes) throw THTTPRefusal{400};
  }
  return body;
}

void THTTPServerConnectionImpl::Send(const std::string& aData) {
  if (FConfig.Intercept) FConfig.Intercept->Sent(aData);
  FSocket.setSendTimeout(netpoco::TimeoutSpan(FConfig.ReadTimeout, false));
  const char* p = aData.data();
  std::size_t left = aData.size();
  while (left > 0) {
    int n = FSocket.sendBytes(p, static_cast<int>(std::min<std::size_t>(left, 1 << 20)), MSG_NOSIGNAL);
    if (n <= 0) throw TConnectionClosed{};
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void THTTPServerConnectionImpl::SendRefusal(int aStatus) {
  THTTPServerResponse r;
  r.Status = aStatus;
  r.Reason = HTTPReasonPhrase(aStatus);
  r.KeepAlive = false;
  r.ContentType = "text/plain";
  r.Body = r.Reason;
  std::string out = r.StatusLine() + "\r\n" + r.HeaderText(FConfig.ServerSoftware) + "\r\n" + r.Body;
  Send(out);
}

void THTTPServerConnectionImpl::LingeringClose() {
  // Closing with unread input makes the kernel reset the connection, and the peer may
  // lose the answer: stop sending, then read and drop what comes for a short while.
  ::shutdown(FFd, SHUT_WR);
  auto until = TClock::now() + std::chrono::milliseconds(500);
  std::size_t dropped = 0;
  char chunk[16384];
  while (dropped < 256 * 1024) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - TClock::now()).count();
    if (left <= 0 || FStopRequested) break;
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = ::recv(FFd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0) break;
    dropped += static_cast<std::size_t>(n);
  }
}

// Serves one request. False when the connection is to end.
bool THTTPServerConnectionImpl::ServeOne() {
  // Idle time before a request is not limited, the first one included: the platform opens
  // its connection right after the login and keeps it for callbacks that may come much
  // later. A stranger never gets this far (AcceptPeer), and a newer allowed connection
  // takes the slot of an idle one (ReplaceIdle); the clock starts with the first byte.
  const bool limited = FConfig.ReadTimeout > 0;
  while (FPos < FBuffer.size() && (FBuffer[FPos] == '\r' || FBuffer[FPos] == '\n')) ++FPos;
  if (FPos == FBuffer.size()) {
    if (FConfig.Context.isNull()) {
      // Plain TCP: wait for the first byte without taking it, so that a connection
      // claimed meanwhile leaves the request unread rather than cut.
      pollfd p{FFd, POLLIN, 0};
      int rc;
      do {
        rc = ::poll(&p, 1, -1);
      } while (rc < 0 && errno == EINTR);
      if (rc <= 0) return false;
      int expected = StateIdle;
      if (!FState.compare_exchange_strong(expected, StateBusy)) return false;
      if (!Fill(FConfig.ReadTimeout)) return false;
    } else {
      if (!Fill(0)) return false;
    }
  }
  int expected = StateIdle;
  if (!FState.compare_exchange_strong(expected, StateBusy) && expected != StateBusy) return false;
  const auto deadline = TClock::now() + std::chrono::milliseconds(FConfig.ReadTimeout);
  while (FPos < FBuffer.size() && (FBuffer[FPos] == '\r' || FBuffer[FPos] == '\n')) {
    ++FPos;
    if (FPos == FBuffer.size()) {
      int timeout = 0;
      if (limited) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
        if (left <= 0) throw Poco::TimeoutException();
        timeout = static_cast<int>(left);
      }
      if (!Fill(timeout)) return false;
    }
  }

  THTTPServerRequest req;
  req.PeerHost = FPeerHost;
  req.PeerPort = FPeerPort;
  int status = httpwire::ParseRequestLine(ReadLine(deadline, limited), req.Method, req.URI, req.Version);
  if (status != 0) throw THTTPRefusal{status};
  std::size_t headerBytes = 0;
  for (;;) {
    std::string line = ReadLine(deadline, limited);
    if (line.empty()) break;
    headerBytes += line.size() + 2;
    if (headerBytes > httpwire::MaxHeaderBytes || req.Headers.Fields().size() >= httpwire::MaxHeaderFields)
      throw THTTPRefusal{400};
    std::string name, value;
    if (!httpwire::ParseHeaderLine(line, name, value)) throw THTTPRefusal{400};
    req.Headers.Add(name, value);
  }

  httpwire::TBodyFraming framing;
  status = httpwire::RequestFraming(req.Headers, framing);
  if (status != 0) throw THTTPRefusal{status};
  if (!framing.Chunked && framing.Length > FConfig.MaxBodySize) throw THTTPRefusal{413};
  bool hasBody = framing.Chunked || framing.Length > 0;
  if (hasBody && req.Version == "HTTP/1.1" && SameText(req.Headers.Get("Expect"), "100-continue"))
    Send("HTTP/1.1 100 Continue\r\n\r\n");
  if (framing.Chunked)
    req.Body = ReadChunked(FConfig.MaxBodySize);
  else
    ReadExact(static_cast<std::size_t>(framing.Length), req.Body);

  bool keepAlive = FConfig.KeepAlive && httpwire::RequestWantsKeepAlive(req.Version, req.Headers);
  THTTPServerResponse resp;
  resp.KeepAlive = keepAlive;
  try {
    if (FConfig.OnRequest) {
      FConfig.OnRequest(this, req, resp);
    } else {
      resp.Status = 404;
      resp.Reason = HTTPReasonPhrase(404);
    }
  } catch (const ESocketError&) {
    return false;
  } catch (const std::exception& e) {
    resp = THTTPServerResponse();
    resp.KeepAlive = keepAlive;
    resp.Status = 500;
    resp.Reason = HTTPReasonPhrase(500);
    resp.ContentType = "text/plain";
    resp.Body = e.what();
  }
  bool stay = keepAlive && resp.KeepAlive;
  resp.KeepAlive = stay;
  std::string out = resp.StatusLine() + "\r\n" + resp.HeaderText(FConfig.ServerSoftware) + "\r\n";
  if (req.Method != "HEAD") out += resp.Body;
  Send(out);
  FState = StateIdle;
  return stay && !FStopRequested;
}

void THTTPServerConnectionImpl::Run() {
  if (FConfig.Intercept) FConfig.Intercept->Connected(FPeerHost + ":" + std::to_string(FPeerPort));
  try {
    if (!FConfig.Context.isNull()) {
      // The handshake is timed from the peer's first byte, as a request is.
      pollfd p{FFd, POLLIN, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      Poco::Net::SecureStreamSocket secure = Poco::Net::SecureStreamSocket::attach(FSocket, FConfig.Context);
      FSocket = secure;
      FSocket.setReceiveTimeout(netpoco::TimeoutSpan(FConfig.ReadTimeout, false));
      FSocket.setSendTimeout(netpoco::TimeoutSpan(FConfig.ReadTimeout, false));
      secure.completeHandshake();
    }
    while (!FStopRequested && ServeOne()) {
    }
  } catch (const THTTPRefusal& r) {
    try {
      SendRefusal(r.Status);
      LingeringClose();
    } catch (...) {
    }
  } catch (...) {
    // time-out, broken connection, TLS failure: the connection simply ends
    netpoco::TakeVerifyError();
  }
  {
    // Leaves the list before the descriptor is closed, so that the list only ever holds
    // connections whose descriptor is theirs.
    std::lock_guard<std::mutex> g(FServer.ListLock);
    std::erase(FServer.Live, this);
  }
  FServer.ListChanged.notify_all();
  CloseSocket();
  if (FConfig.Intercept) FConfig.Intercept->Disconnected();
  std::lock_guard<std::mutex> g(FServer.ListLock);
  Done = true;
}

void THTTPServerConnectionImpl::CloseSocket() {
  std::lock_guard<std::mutex> g(FSocketLock);
  try {
    FSocket.close();
  } catch (...) {
  }
  FClosed = true;
}

// ---------------------------------------------------------------------------------------

void THTTPServer::TImpl::Reap() {
  std::vector<std::unique_ptr<THTTPServerConnectionImpl>> done;
  {
    std::lock_guard<std::mutex> g(ListLock);
    for (auto it = Owned.begin(); it != Owned.end();) {
      if ((*it)->Done) {
        done.push_back(std::move(*it));
        it = Owned.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : done) c->Join();
}


void THTTPServer::TImpl::Accept(Poco::Net::ServerSocket& aListener, int aMaxConnections) {
  Poco::Net::SocketAddress peer;
  Poco::Net::StreamSocket socket;
  try {
    socket = aListener.acceptConnection(peer);
  } catch (const Poco::Exception&) {
    // the peer went away before it was accepted, or descriptors ran out for a moment
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return;
  }
  const std::string peerHost = peer.host().toString();
  if (Config.AcceptPeer && !Config.AcceptPeer(peerHost)) {
    // Nothing of a refused peer is read: it cannot hold a slot or fill a log.
    try {
      socket.close();
    } catch (...) {
    }
    if (Config.OnPeerRefused) {
      try {
        Config.OnPeerRefused(peerHost, peer.port());
      } catch (...) {
      }
    }
    return;
  }
  Reap();
  std::unique_lock<std::mutex> g(ListLock);
  auto full = [&] { return aMaxConnections > 0 && static_cast<int>(Live.size()) >= aMaxConnections; };
  if (full() && std::any_of(Live.begin(), Live.end(), [](THTTPServerConnectionImpl* c) { return c->PeerHungUp(); })) {
    // A peer that closed its connection and at once opens the next one must not find the
    // old one still counted: give its thread a moment to notice.
    ListChanged.wait_for(g, std::chrono::milliseconds(200), [&] { return !full(); });
  }
  if (full() && Config.ReplaceIdle) {
    // A peer reconnecting after a network fault must win over a half-dead or squatting
    // connection; a request in progress is never cut.
    // A connection whose answer has just gone out is idle a moment later: wait that long.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    bool claimed = false;
    for (;;) {
      for (THTTPServerConnectionImpl* c : Live)
        if (c->TryClaimIdle()) {
          // one slot is all the new connection needs
          c->Stop();
          claimed = true;
          break;
        }
      if (claimed || !full() || std::chrono::steady_clock::now() >= until) break;
      ListChanged.wait_for(g, std::chrono::milliseconds(5));
    }
    if (claimed) ListChanged.wait_for(g, std::chrono::seconds(2), [&] { return !full(); });
  }
  if (full()) {
    // refused at once rather than left waiting in a queue
    try {
      socket.close();
    } catch (...) {
    }
    return;
  }
  try {
    socket.setBlocking(true);
    socket.setNoDelay(true);
  } catch (const Poco::Exception&) {
  }
  auto conn = std::make_unique<THTTPServerConnectionImpl>(*this, socket, peer);
  THTTPServerConnectionImpl* raw = conn.get();
  Owned.push_back(std::move(conn));
  Live.push_back(raw);
  try {
    raw->Start();
  } catch (...) {
    // No thread could be made for it (the system is out of threads): the peer is turned
    // away and the slot stays free, rather than the accepting thread ending the program.
    std::erase(Live, raw);
    Owned.pop_back();
  }
}

void THTTPServer::TImpl::AcceptLoop() {
  std::vector<pollfd> fds;
  for (auto& l : Listeners) fds.push_back({l.impl()->sockfd(), POLLIN, 0});
  fds.push_back({WakePipe[0], POLLIN, 0});
  for (;;) {
    for (auto& f : fds) f.revents = 0;
    int rc = ::poll(fds.data(), fds.size(), -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds.back().revents != 0) break;
    for (std::size_t i = 0; i + 1 < fds.size(); ++i)
      if (fds[i].revents & POLLIN) Accept(Listeners[i], MaxConnections);
  }
}

// ---------------------------------------------------------------------------------------

std::vector<std::string> ResolveHostAddresses(const std::string& aHost) {
  std::vector<std::string> result;
  if (aHost.empty()) return result;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(aHost.c_str(), nullptr, &hints, &list) != 0) return result;
  for (addrinfo* a = list; a; a = a->ai_next) {
    char text[NI_MAXHOST];
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0 &&
        std::find(result.begin(), result.end(), text) == result.end())
      result.emplace_back(text);
  }
  ::freeaddrinfo(list);
  return result;
}

THTTPServer::THTTPServer() : FImpl(std::make_unique<TImpl>()) { netpoco::EnsureNet(); }

THTTPServer::~THTTPServer() {
  try {
    Stop();
  } catch (...) {
  }
}

void THTTPServer::SetTLS(const TTLSSettings& aSettings) { FImpl->Context = netpoco::CreateContext(aSettings, true); }

void THTTPServer::ClearTLS() { FImpl->Context = nullptr; }

bool THTTPServer::HasTLS() const { return !FImpl->Context.isNull(); }

bool THTTPServer::Active() const { return FImpl->Active; }

std::vector<THTTPBinding> THTTPServer::ListeningAddresses() const {
  if (!FImpl->Active) return {};
  return FImpl->Listening;
}

void THTTPServer::Start() {
  TImpl& m = *FImpl;
  if (m.Active) return;
  m.Config = TServerConfig{FReadTimeout, FMaxBodySize,  FKeepAlive,   FServerSoftware, OnRequest,
                           AcceptPeer,   OnPeerRefused, FReplaceIdle, FIntercept,      m.Context};
  m.MaxConnections = FMaxConnections;
  std::vector<Poco::Net::ServerSocket> listeners;
  std::vector<THTTPBinding> listening;
  for (const auto& b : FBindings) {
    std::string ip = b.IP.empty() ? std::string("0.0.0.0") : b.IP;
    try {
      if (b.Port < 0 || b.Port > 65535) throw Poco::InvalidArgumentException("bad port");
      Poco::Net::ServerSocket s;
      s.bind(Poco::Net::SocketAddress(ip, static_cast<Poco::UInt16>(b.Port)), true, false);
      s.listen(16);
      s.setBlocking(false);
      listening.push_back({s.address().host().toString(), s.address().port()});
      listeners.push_back(s);
    } catch (const Poco::Exception& e) {
      for (auto& l : listeners) l.close();
      throw ENetError(Format(SNetListen, ip, b.Port, e.displayText()));
    }
  }
  if (::pipe2(m.WakePipe, O_CLOEXEC) != 0) {
    for (auto& l : listeners) l.close();
    throw ENetError(Format(SNetListen, "", 0, SysErrorMessage(errno)));
  }
  m.Listeners = std::move(listeners);
  m.Listening = std::move(listening);
  m.Active = true;
  m.AcceptThread = std::thread([&m] { m.AcceptLoop(); });
}

void THTTPServer::Stop() {
  TImpl& m = *FImpl;
  if (m.AcceptThread.joinable()) {
    char c = 0;
    while (::write(m.WakePipe[1], &c, 1) < 0 && errno == EINTR) {
    }
    m.AcceptThread.join();
  }
  for (auto& l : m.Listeners) {
    try {
      l.close();
    } catch (...) {
    }
  }
  m.Listeners.clear();
  for (int& fd : m.WakePipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  m.Active = false;
  std::vector<std::unique_ptr<THTTPServerConnectionImpl>> all;
  {
    std::lock_guard<std::mutex> g(m.ListLock);
    for (auto* c : m.Live) c->Stop();
    all.swap(m.Owned);
  }
  for (auto& c : all) c->Join();
  // A handler that stops its own server cannot join its own thread: that connection is
  // kept and joined by a later Stop or the destructor.
  std::lock_guard<std::mutex> g(m.ListLock);
  for (auto& c : all)
    if (c->IsOwnThread()) m.Owned.push_back(std::move(c));
}

THTTPServer::TLockedConnections::TLockedConnections(std::unique_lock<std::mutex> aLock,
                                                    std::vector<THTTPServerConnection*> aItems)
    : FLock(std::move(aLock)), FItems(std::move(aItems)) {}

THTTPServer::TLockedConnections::TLockedConnections(TLockedConnections&&) noexcept = default;

THTTPServer::TLockedConnections::~TLockedConnections() = default;

THTTPServer::TLockedConnections THTTPServer::LockConnections() {
  std::unique_lock<std::mutex> lock(FImpl->ListLock);
  std::vector<THTTPServerConnection*> items(FImpl->Live.begin(), FImpl->Live.end());
  return TLockedConnections(std::move(lock), std::move(items));
}

int THTTPServer::ConnectionCount() {
  std::lock_guard<std::mutex> g(FImpl->ListLock);
  return static_cast<int>(FImpl->Live.size());
}

} // namespace lork
