/*
 * Runs the server's lifecycle. Start copies the settings into the shared TImpl state, binds and
 * listens on each binding and starts one accepting thread that polls the listeners and a wake
 * pipe. Stop writes to that pipe to end the thread, closes the listeners and the pipe, then stops
 * each live connection and joins its thread. ListLock guards the connection lists: LockConnections
 * keeps it held for as long as its result lives. A free function also resolves a host to its
 * distinct numeric addresses.
 */
#include "net/HTTPServer.h"

#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "net/HTTPServerConnection.h"
#include "net/NetConsts.h"
#include "net/NetPoco.h"

namespace lork {

std::vector<std::string> ResolveHostAddresses(const std::string& aHost) {
  std::vector<std::string> result;
  if (aHost.empty()) return result;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(aHost.c_str(), nullptr, &hints, &list) != 0) return result;
  for (addrinfo* a = list; a; a = a->ai_next) {
    char text[NI_MAXHOST];
    // One address can come back in several entries, so std::find keeps only its first, in resolver
    // order.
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
    // A destructor must not throw, so a failure while stopping is dropped.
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
  // Config is a copy made here, so settings changed while active take effect only after Stop and a
  // new Start.
  if (m.Active) return;
  m.Config = httpserver::TServerConfig{FReadTimeout,  FMaxBodySize, FKeepAlive,   FServerSoftware,
                                       OnRequest,     AcceptPeer,   OnPeerRefused, OnConnected,
                                       FReplaceIdle,  FIntercept,   m.Context};
  m.MaxConnections = FMaxConnections;
  std::vector<Poco::Net::ServerSocket> listeners;
  std::vector<THTTPBinding> listening;
  for (const auto& b : FBindings) {
    std::string ip = b.IP.empty() ? std::string("0.0.0.0") : b.IP;
    try {
      if (b.Port < 0 || b.Port > 65535) throw Poco::InvalidArgumentException("bad port");
      Poco::Net::ServerSocket s;
      // The address is reused, so a restart is not refused because of old connections of the same
      // port.
      s.bind(Poco::Net::SocketAddress(ip, static_cast<Poco::UInt16>(b.Port)), true, false);
      s.listen(16);
      s.setBlocking(false);
      // The actual address is recorded, so a binding with port 0 shows the port the system picked.
      listening.push_back({s.address().host().toString(), s.address().port()});
      listeners.push_back(s);
    } catch (const Poco::Exception& e) {
      // Listeners opened for earlier bindings are closed, so a failed Start leaves nothing
      // listening.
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
  // The thread keeps a reference to m, which does not move because FImpl owns it through a
  // pointer.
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
  // Each end is reset to -1, so a second Stop or the destructor closes nothing twice.
  for (int& fd : m.WakePipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  m.Active = false;
  std::vector<std::unique_ptr<THTTPServerConnectionImpl>> all;
  {
    std::lock_guard<std::mutex> g(m.ListLock);
    for (auto* c : m.Live) c->Stop();
    // Owned is taken out under the lock but joined outside it, because each connection's Run takes
    // ListLock before it ends.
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
  // The lock moves into the result, so the list stays locked until that object is destroyed.
  return TLockedConnections(std::move(lock), std::move(items));
}

int THTTPServer::ConnectionCount() {
  std::lock_guard<std::mutex> g(FImpl->ListLock);
  return static_cast<int>(FImpl->Live.size());
}

} // namespace lork
