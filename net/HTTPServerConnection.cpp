#include "net/HTTPServerConnection.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureStreamSocket.h>

#include <algorithm>
#include <cerrno>

#include "net/HTTPWire.h"
#include "net/NetConsts.h"
#include "net/NetPoco.h"

namespace lork {

namespace {

using httpserver::TClock;

// Ends a connection after an answer that cannot be followed by another request.
struct THTTPRefusal {
  int Status;
};

struct TConnectionClosed {};

} // namespace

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

} // namespace lork
