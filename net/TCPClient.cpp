/*
 * Implements a blocking client connection over a POCO socket, plain or TLS, whose state lives in
 * TImpl behind the header. Connect must succeed before Send, Receive, ShutdownSend or
 * ReadResponse, each of which throws ENetError otherwise. ReadResponse reads through FBuffer, and
 * any bytes past the end of one response stay there, so a later Receive returns them before it
 * touches the socket again. Close and Connect both clear that buffer, and POCO exceptions are
 * turned into the layer's own errors through RaiseNet.
 */
#include "net/TCPClient.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "net/HTTPWire.h"
#include "net/NetConsts.h"
#include "net/NetPoco.h"

namespace lork {

// Open guards every operation because a default StreamSocket is kept after Close; Secure changes
// how Connected probes the peer.
struct TTCPClient::TImpl {
  Poco::Net::StreamSocket Socket;
  bool Open = false;
  bool Secure = false;
};

// EnsureNet runs before any socket exists, so a write to a closed peer fails with an error instead
// of a signal.
TTCPClient::TTCPClient() : FImpl(std::make_unique<TImpl>()) { netpoco::EnsureNet(); }

TTCPClient::~TTCPClient() { Close(); }

void TTCPClient::Connect(const std::string& aHost, int aPort, int aTimeoutMs, const TTLSSettings* aTLS) {
  // Reconnecting first drops any previous connection and its buffered bytes.
  Close();
  try {
    Poco::Net::SocketAddress address(aHost, static_cast<Poco::UInt16>(aPort));
    if (aTLS) {
      Poco::Net::SecureStreamSocket s(netpoco::CreateContext(*aTLS, false));
      // Gives the TLS layer the host name to check the server certificate against.
      s.setPeerHostName(aHost);
      s.connect(address, netpoco::TimeoutSpan(aTimeoutMs, true));
      FImpl->Socket = s;
    } else {
      Poco::Net::StreamSocket s;
      s.connect(address, netpoco::TimeoutSpan(aTimeoutMs, true));
      FImpl->Socket = s;
    }
    // TCP_NODELAY sends small writes at once instead of holding them back to coalesce.
    FImpl->Socket.setNoDelay(true);
  } catch (const Poco::Exception& e) {
    // Leaves no half-opened socket behind; Open stays false, so the object reads as disconnected.
    FImpl->Socket = Poco::Net::StreamSocket();
    try {
      netpoco::RaiseNet(e);
    } catch (const ENetError& n) {
      // Both ESocketError and ENetError are caught here and rethrown as a plain ENetError that
      // names the host and port.
      throw ENetError(Format(SNetConnect, aHost, aPort, n.Message()));
    }
  }
  FImpl->Open = true;
  FImpl->Secure = aTLS != nullptr;
  FBuffer.clear();
}

bool TTCPClient::Connected() {
  if (!FImpl->Open) return false;
  poco_socket_t fd = FImpl->Socket.impl()->sockfd();
  // A zero timeout makes poll report only the current state, without blocking.
  pollfd p{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
  int rc = ::poll(&p, 1, 0);
  // An rc of 0 means nothing is pending, so the connection counts as alive; a failed poll counts
  // as closed.
  if (rc <= 0) return rc == 0;
  if (p.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) return false;
  // Readable bytes are TLS records that cannot be peeked as plain data, so readiness alone counts
  // as alive.
  if (FImpl->Secure) return true; // records pending; the peer has not ended the stream
  char c;
  ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  // A peek returning 0 means the peer closed in order; any other result counts as open.
  return n != 0;
}

void TTCPClient::Close() {
  if (!FImpl->Open) return;
  try {
    // Errors while closing are swallowed, so the destructor that calls Close never throws.
    FImpl->Socket.close();
  } catch (...) {
  }
  FImpl->Socket = Poco::Net::StreamSocket();
  FImpl->Open = false;
  FBuffer.clear();
}

void TTCPClient::ShutdownSend() {
  if (!FImpl->Open) throw ENetError(SNetNotConnected);
  ::shutdown(FImpl->Socket.impl()->sockfd(), SHUT_WR);
}

void TTCPClient::Send(std::string_view aData) {
  if (!FImpl->Open) throw ENetError(SNetNotConnected);
  try {
    const char* p = aData.data();
    std::size_t left = aData.size();
    while (left > 0) {
      // At most 1 MiB per call keeps the length within int; after a partial send, p advances and
      // the loop continues.
      int n = FImpl->Socket.sendBytes(p, static_cast<int>(std::min<std::size_t>(left, 1 << 20)), MSG_NOSIGNAL);
      // A send that moves no bytes is treated as the peer having gone.
      if (n <= 0) throw ESocketError(SNetClosed);
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  } catch (const Poco::Exception& e) {
    netpoco::RaiseNet(e);
  }
}

namespace {

std::string RawReceive(Poco::Net::StreamSocket& aSocket, int aTimeoutMs, std::size_t aMax) {
  // A zero aMax still gets a one-byte buffer, so receiveBytes is never asked for nothing.
  std::string r(aMax == 0 ? 1 : aMax, '\0');
  try {
    aSocket.setReceiveTimeout(netpoco::TimeoutSpan(aTimeoutMs, false));
    int n = aSocket.receiveBytes(r.data(), static_cast<int>(r.size()));
    // receiveBytes returns 0 at end of stream; the result is then empty, which callers read as a
    // close.
    r.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  } catch (const Poco::Net::ConnectionResetException&) {
    // A reset is reported the same way as an orderly close, as an empty string.
    r.clear();
  } catch (const Poco::Exception& e) {
    netpoco::RaiseNet(e);
  }
  return r;
}

} // namespace

std::string TTCPClient::Receive(int aTimeoutMs, std::size_t aMax) {
  // Bytes left over from ReadResponse are served first, up to aMax, with no socket read even if
  // more data is waiting.
  if (!FBuffer.empty()) {
    std::string r = FBuffer.substr(0, aMax);
    FBuffer.erase(0, r.size());
    return r;
  }
  if (!FImpl->Open) throw ENetError(SNetNotConnected);
  return RawReceive(FImpl->Socket, aTimeoutMs, aMax);
}

bool TTCPClient::WaitClosed(int aTimeoutMs) {
  // One deadline covers the whole wait, so each Receive gets only the time that remains.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  FBuffer.clear();
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    try {
      // An empty read means end of stream; any data is discarded and the loop reads again.
      if (Receive(static_cast<int>(left)).empty()) return true;
    } catch (const ESocketError&) {
      return true;
    } catch (const ENetError&) {
      // Any other network error, a time-out among them, means the close was not seen.
      return false;
    }
  }
}

THTTPClientResponse TTCPClient::ReadResponse(int aTimeoutMs) {
  if (!FImpl->Open) throw ENetError(SNetNotConnected);
  // Each fill is one socket read of up to 64 KiB appended to FBuffer; it returns false once the
  // peer has closed.
  auto fill = [&]() {
    std::string more = RawReceive(FImpl->Socket, aTimeoutMs, 65536);
    FBuffer += more;
    return !more.empty();
  };
  auto readLine = [&]() {
    for (;;) {
      std::size_t eol = FBuffer.find('\n');
      if (eol != std::string::npos) {
        std::string line = FBuffer.substr(0, eol);
        FBuffer.erase(0, eol + 1);
        // Lines end at LF and a preceding CR is removed, so lines ending in a bare LF are accepted
        // too.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      // The limit is checked only while no LF is buffered, so a line fails once more than
      // MaxLineLength bytes arrive without one.
      if (FBuffer.size() > httpwire::MaxLineLength) throw ENetError(SNetBadResponse);
      if (!fill()) throw ESocketError(SNetClosed);
    }
  };
  auto readExact = [&](std::uint64_t aCount, std::string& aOut) {
    while (FBuffer.size() < aCount)
      if (!fill()) throw ESocketError(SNetClosed);
    aOut.append(FBuffer, 0, static_cast<std::size_t>(aCount));
    FBuffer.erase(0, static_cast<std::size_t>(aCount));
  };

  THTTPClientResponse r;
  for (;;) {
    // A fresh response on each pass discards the headers of any 100 answer read before the final
    // one.
    r = THTTPClientResponse();
    r.StatusLine = readLine();
    if (!httpwire::ParseStatusLine(r.StatusLine, r.Version, r.Status, r.Reason)) throw ENetError(SNetBadResponse);
    std::size_t bytes = 0;
    for (;;) {
      std::string line = readLine();
      if (line.empty()) break;
      // The count covers the name and value text without line endings and is checked against
      // MaxHeaderBytes.
      bytes += line.size();
      std::string name, value;
      if (bytes > httpwire::MaxHeaderBytes || !httpwire::ParseHeaderLine(line, name, value))
        throw ENetError(SNetBadResponse);
      r.Headers.Add(name, value);
    }
    // Only status 100 is skipped; any other status, other 1xx codes included, ends the header
    // phase here.
    if (r.Status != 100) break;
  }
  httpwire::TBodyFraming framing;
  if (!httpwire::ResponseFraming(r.Status, r.Headers, framing)) throw ENetError(SNetBadResponse);
  if (framing.Chunked) {
    for (;;) {
      std::uint64_t size = 0;
      if (!httpwire::ParseChunkSize(readLine(), size)) throw ENetError(SNetBadResponse);
      if (size == 0) break;
      // Caps the accumulated body at 2^30 bytes before the chunk is read; e.g. a single chunk line
      // "40000001" already exceeds it.
      if (r.Body.size() + size > (std::uint64_t{1} << 30)) throw ENetError(SNetResponseTooLarge);
      readExact(size, r.Body);
      // Each chunk's data must be followed directly by an empty line.
      if (!readLine().empty()) throw ENetError(SNetBadResponse);
    }
    // Trailer fields after the zero-size chunk are read and dropped, up to the empty line.
    while (!readLine().empty()) {
    }
  } else if (framing.UntilClose) {
    // Reads until the peer closes, then takes everything buffered as the body.
    while (fill()) {
    }
    // The swap moves the whole buffer into Body and leaves FBuffer holding Body's former empty
    // contents.
    r.Body.swap(FBuffer);
  } else {
    if (framing.Length > (std::uint64_t{1} << 30)) throw ENetError(SNetResponseTooLarge);
    // Any bytes beyond Length stay in FBuffer for the next Receive or ReadResponse.
    readExact(framing.Length, r.Body);
  }
  return r;
}

} // namespace lork
