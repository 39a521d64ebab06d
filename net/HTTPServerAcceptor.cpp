#include "net/HTTPServerConnection.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cerrno>

namespace lork {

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
    return;
  }
  g.unlock();
  if (Config.OnConnected) {
    try {
      Config.OnConnected();
    } catch (...) {
    }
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

} // namespace lork
