#pragma once
// The threaded HTTP/1.1 server of the networking layer: listens on several bindings,
// serves each accepted connection on its own thread with keep-alive, and hands every
// complete request to one handler on that thread. Used as the protocol client's callback
// server, and by tests and tools as a small HTTP peer.
//
// Limits that keep a slow or hostile peer from holding a scarce connection: at most
// MaxConnections connections at once (a further one is closed as soon as it is accepted),
// request headers must arrive within ReadTimeout of their first byte, a body pauses no
// longer than ReadTimeout, a body above MaxBodySize is answered 413 without being read,
// and malformed HTTP is answered 400 and the connection closed. A connection may stay
// silent before any request, its first included, as long as its peer likes: AcceptPeer
// keeps strangers out and ReplaceIdle frees the slot. AcceptPeer turns a peer away at accept,
// before anything of it is read; with ReplaceIdle a full server gives the slot of a
// connection that is between requests to a newly accepted one.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/HTTPTypes.h"
#include "net/NetIntercept.h"
#include "net/TLS.h"

namespace lork {

// The numeric addresses (IPv4 or IPv6 text) a host name or address stands for; empty
// when it cannot be resolved. Blocks for the name service: call it once, not per request.
std::vector<std::string> ResolveHostAddresses(const std::string& aHost);

struct THTTPBinding {
  std::string IP;  // "0.0.0.0" for all interfaces
  int Port = 0;    // 0: a free port chosen by the system
};

class THTTPServer {
public:
  static constexpr std::size_t DefaultMaxBodySize = 16u * 1024u * 1024u;
  static constexpr int DefaultReadTimeout = 30000;

  THTTPServer();
  ~THTTPServer(); // stops the server and joins every thread
  THTTPServer(const THTTPServer&) = delete;
  THTTPServer& operator=(const THTTPServer&) = delete;

  const std::vector<THTTPBinding>& Bindings() const { return FBindings; }
  void AddBinding(const std::string& aIP, int aPort) { FBindings.push_back({aIP, aPort}); }
  void ClearBindings() { FBindings.clear(); }
  // The addresses actually listened on while active (ports resolved), in binding order.
  std::vector<THTTPBinding> ListeningAddresses() const;

  // 0 = no limit. Default 0.
  int MaxConnections() const { return FMaxConnections; }
  void SetMaxConnections(int aValue) { FMaxConnections = aValue < 0 ? 0 : aValue; }
  bool KeepAlive() const { return FKeepAlive; }
  void SetKeepAlive(bool aValue) { FKeepAlive = aValue; }
  // Milliseconds allowed for a request's headers from its first byte, and for any pause
  // in its body or in sending the answer; 0 = no limit. Idle time before a request (the
  // first of a connection included) is not limited.
  int ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int aValue) { FReadTimeout = aValue < 0 ? 0 : aValue; }
  std::size_t MaxBodySize() const { return FMaxBodySize; }
  void SetMaxBodySize(std::size_t aValue) { FMaxBodySize = aValue; }
  // The "Server" header of every answer.
  const std::string& ServerSoftware() const { return FServerSoftware; }
  void SetServerSoftware(const std::string& aValue) { FServerSoftware = aValue; }

  // TLS for every binding. The context is built at once: a method the library no longer
  // provides, a missing certificate or an unreadable file fails here with ENetError.
  // With RootCertFile set, a client certificate is asked for and, when the client
  // presents one, checked against those roots.
  void SetTLS(const TTLSSettings& aSettings);
  void ClearTLS();
  bool HasTLS() const;

  TNetIntercept* Intercept() const { return FIntercept; }
  void SetIntercept(TNetIntercept* aValue) { FIntercept = aValue; }

  // Called on the connection's thread for each request. Set before Start.
  THTTPRequestHandler OnRequest;
  // Asked on the accepting thread for every new connection, with the peer's address; a
  // peer it refuses is closed at once and told to OnPeerRefused. Set before Start.
  std::function<bool(const std::string& aPeerHost)> AcceptPeer;
  std::function<void(const std::string& aPeerHost, std::uint16_t aPeerPort)> OnPeerRefused;
  // Called on the accepting thread once a connection has been taken in (its peer
  // accepted, a slot found, its thread started), with no lock of the server held, so that
  // one who waits for a connection need not poll the list. Set before Start.
  std::function<void()> OnConnected;

  // When the server is full, a new (accepted) connection takes the place of an open one
  // that has no request in progress; the old one is closed. Default false.
  bool ReplaceIdle() const { return FReplaceIdle; }
  void SetReplaceIdle(bool aValue) { FReplaceIdle = aValue; }

  // Listens on every binding (ENetError naming the binding when one fails; nothing is
  // left listening then). Start on an active server does nothing.
  void Start();
  // Stops listening, tells every connection to stop and joins all threads.
  void Stop();
  bool Active() const;

  // The list of open connections, locked while this object lives. A connection in the
  // list stays valid while the lock is held; Stop() on it ends it.
  class TLockedConnections {
  public:
    ~TLockedConnections();
    TLockedConnections(TLockedConnections&&) noexcept;
    TLockedConnections(const TLockedConnections&) = delete;
    TLockedConnections& operator=(const TLockedConnections&) = delete;
    int Count() const { return static_cast<int>(FItems.size()); }
    THTTPServerConnection* Items(int aIndex) const { return FItems.at(aIndex); }
    const std::vector<THTTPServerConnection*>& List() const { return FItems; }

  private:
    friend class THTTPServer;
    TLockedConnections(std::unique_lock<std::mutex> aLock, std::vector<THTTPServerConnection*> aItems);
    std::unique_lock<std::mutex> FLock;
    std::vector<THTTPServerConnection*> FItems;
  };
  TLockedConnections LockConnections();
  int ConnectionCount();

private:
  friend class THTTPServerConnectionImpl;
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  std::vector<THTTPBinding> FBindings;
  int FMaxConnections = 0;
  bool FKeepAlive = true;
  bool FReplaceIdle = false;
  int FReadTimeout = DefaultReadTimeout;
  std::size_t FMaxBodySize = DefaultMaxBodySize;
  std::string FServerSoftware;
  TNetIntercept* FIntercept = nullptr;
};

} // namespace lork
