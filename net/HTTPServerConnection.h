#pragma once
// Internal to net/: the parts of THTTPServer that its acceptor and its connections share.
// Never included above net/ (it carries POCO).

#include <Poco/Net/Context.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/HTTPServer.h"

namespace lork {

namespace httpserver {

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
  std::function<void()> OnConnected;
  bool ReplaceIdle = false;
  TNetIntercept* Intercept = nullptr;
  Poco::Net::Context::Ptr Context;
};

} // namespace httpserver

class THTTPServerConnectionImpl;

struct THTTPServer::TImpl {
  Poco::Net::Context::Ptr Context;
  httpserver::TServerConfig Config;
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
    StopAsked();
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
  std::string ReadLine(httpserver::TClock::time_point aDeadline, bool aHasDeadline);
  void ReadExact(std::size_t aCount, std::string& aOut);
  std::string ReadChunked(std::size_t aLimit);
  void Send(const std::string& aData);
  void SendRefusal(int aStatus);
  void LingeringClose();

  THTTPServer::TImpl& FServer;
  const httpserver::TServerConfig& FConfig;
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

} // namespace lork
