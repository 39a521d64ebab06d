/*
 * Sends HTTP POST requests over one kept-alive connection and can also carry raw bytes over that
 * connection. TImpl::Use builds or reuses a POCO session bound to the chosen local address. POCO
 * writes each request, but TAnswerReader reads the answer straight from the socket. That reader
 * enforces the per-read silence limit, the whole-answer deadline and the body cap, and it leaves
 * any bytes past the answer in the buffer. TExchange records a duplicate descriptor for the
 * duration of a Post so that Abort can shut the socket down from another thread, with AbortLock
 * guarding the shared flag and descriptor. Connect, Send, Receive, ReadResponse and WaitClosed
 * share the same session, and FPending holds bytes a raw read received but nobody has consumed
 * yet.
 */
#include "net/HTTPClient.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/URI.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <utility>

#include "net/HTTPWire.h"
#include "net/NetConsts.h"
#include "net/NetPoco.h"

namespace lork {

// The fixed properties go in through Set, and only when they are not empty. The custom lines
// follow through Add, so a custom line can repeat a name.
void THTTPRequestHeader::SetHeaders(THTTPHeaders& aHeaders) const {
  auto put = [&](const char* aName, const std::string& aValue) {
    if (!aValue.empty()) aHeaders.Set(aName, aValue);
  };
  put("Content-Type", FContentType);
  put("Accept", FAccept);
  put("Accept-Charset", FAcceptCharset);
  put("User-Agent", FUserAgent);
  put("Connection", FConnection);
  for (const auto& f : FCustomHeaders.Fields()) aHeaders.Add(f.first, f.second);
}

namespace {

// POCO 1.11 has no setter for the local address of a client session: bind the socket
// just before the session connects it.
template <class TBase>
class TBoundSession : public TBase {
public:
  // The bind address and port are kept apart from the base session's own arguments, which are
  // forwarded unchanged.
  template <class... TArgs>
  explicit TBoundSession(const std::string& aBindIP, int aBindPort, TArgs&&... aArgs)
      : TBase(std::forward<TArgs>(aArgs)...), FBindIP(aBindIP), FBindPort(aBindPort) {}

  // Connects (and makes the TLS handshake) without a request.
  void Open() { this->reconnect(); }

protected:
  // The bind is skipped when neither an IP nor a port was given, so the system picks the source
  // address.
  void connect(const Poco::Net::SocketAddress& aAddress) override {
    if (!FBindIP.empty() || FBindPort != 0) {
      // When only a port was set, the socket is bound to it on every local address.
      Poco::Net::SocketAddress local(FBindIP.empty() ? std::string("0.0.0.0") : FBindIP,
                                     static_cast<Poco::UInt16>(FBindPort));
      // The second argument asks for address reuse, so rebinding the same local port after a
      // recent close does not fail.
      this->socket().impl()->bind(local, true);
    }
    TBase::connect(aAddress);
  }

private:
  std::string FBindIP;
  int FBindPort;
};

// Reads one answer straight from the session's socket, so that every read is bounded by
// the silence allowed and by the deadline of the whole answer, and the body by a size
// cap (POCO's response stream has neither).
class TAnswerReader {
public:
  using TClock = std::chrono::steady_clock;

  // The whole-answer deadline starts here. With a read timeout of 5000 ms and a factor of 4,
  // everything must arrive within 20000 ms. A read timeout of 0 leaves the deadline unused,
  // because Fill checks it only when the timeout is above 0.
  TAnswerReader(Poco::Net::StreamSocket& aSocket, int aReadTimeout, std::size_t aMaxBody, std::string aPending = {})
      : FSocket(aSocket), FReadTimeout(aReadTimeout), FMaxBody(aMaxBody),
        FDeadline(TClock::now() + std::chrono::milliseconds(static_cast<long long>(aReadTimeout) *
                                                            THTTPClient::AnswerTimeoutFactor)),
        FBuffer(std::move(aPending)) {}

  // Status line and headers of the final answer; interim (1xx) answers are skipped, up
  // to httpwire::MaxInterimAnswers of them.
  void ReadHead(std::string& aStatusLine, std::string& aVersion, int& aStatus, std::string& aReason,
                THTTPHeaders& aHeaders) {
    for (int interim = 0;; ++interim) {
      // The counter starts at 0, so the exception comes while reading after MaxInterimAnswers + 1
      // interim answers.
      if (interim > httpwire::MaxInterimAnswers) throw ENetError(SNetTooManyInterim);
      aStatusLine = ReadLine();
      // The headers are cleared on each pass, so only the final answer's headers remain.
      aHeaders.Clear();
      if (!httpwire::ParseStatusLine(aStatusLine, aVersion, aStatus, aReason)) throw ENetError(SNetBadResponse);
      std::size_t bytes = 0;
      for (;;) {
        std::string line = ReadLine();
        if (line.empty()) break;
        // Each stripped line end counts as two bytes.
        bytes += line.size() + 2;
        std::string name, value;
        // The field count is checked before Add, so at most MaxHeaderFields headers are kept.
        if (bytes > httpwire::MaxHeaderBytes || aHeaders.Fields().size() >= httpwire::MaxHeaderFields ||
            !httpwire::ParseHeaderLine(line, name, value))
          throw ENetError(SNetBadResponse);
        aHeaders.Add(name, value);
      }
      // Only statuses 100 to 199 loop again. Any other status that ParseStatusLine accepts counts
      // as final.
      if (aStatus >= 200 || aStatus < 100) return;
    }
  }

  // The body as framed; aClosed tells that it ran to the end of the connection.
  std::string ReadBody(const httpwire::TBodyFraming& aFraming, bool& aClosed) {
    std::string body;
    aClosed = false;
    if (aFraming.Chunked) {
      for (;;) {
        std::uint64_t size = 0;
        if (!httpwire::ParseChunkSize(ReadLine(), size)) throw ENetError(SNetBadResponse);
        if (size == 0) break;
        // The check is written without adding the two sizes, so it cannot overflow. For example,
        // with a cap of 100, a body of 90 and a chunk of 20, 90 > 100 - 20 fails.
        if (size > FMaxBody || body.size() > FMaxBody - size) throw ENetError(SNetResponseTooLarge);
        ReadExact(static_cast<std::size_t>(size), body);
        // The line end after each chunk's data must stand alone, which shows the chunk had exactly
        // its announced size.
        if (!ReadLine().empty()) throw ENetError(SNetBadResponse);
      }
      // Trailer fields are read and thrown away, bounded like the header block.
      std::size_t trailer = 0;
      for (;;) {
        std::string line = ReadLine();
        if (line.empty()) break;
        trailer += line.size() + 2;
        if (trailer > httpwire::MaxHeaderBytes) throw ENetError(SNetBadResponse);
      }
    } else if (aFraming.UntilClose) {
      for (;;) {
        // The body ends only when Fill reports end of stream. The cap is checked before each
        // append, so the body never grows past it.
        if (FPos == FBuffer.size() && !Fill()) break;
        if (body.size() + (FBuffer.size() - FPos) > FMaxBody) throw ENetError(SNetResponseTooLarge);
        body.append(FBuffer, FPos, std::string::npos);
        FPos = FBuffer.size();
      }
      aClosed = true;
    } else {
      // The announced length is refused before any of the body is read.
      if (aFraming.Length > FMaxBody) throw ENetError(SNetResponseTooLarge);
      ReadExact(static_cast<std::size_t>(aFraming.Length), body);
    }
    return body;
  }

  // Bytes received beyond the answer: a request/response peer never sends any.
  bool HasSurplus() const { return FPos < FBuffer.size(); }
  // A reset ends the stream like a close: a server that refuses a request it has not read
  // in full closes with data unread, and the reset may overtake the reading of its answer.
  void TreatResetAsEnd() { FResetIsEnd = true; }
  std::string TakeSurplus() { return FBuffer.substr(FPos); }

private:
  // False at the end of the stream.
  bool Fill() {
    // When everything is consumed, the buffer is emptied. After more than 64 KiB has been
    // consumed, the consumed part is erased, so a long answer does not keep its whole past in
    // memory.
    if (FPos == FBuffer.size()) {
      FBuffer.clear();
      FPos = 0;
    } else if (FPos > 65536) {
      FBuffer.erase(0, FPos);
      FPos = 0;
    }
    // Each read waits for the smaller of the silence limit and the time left. For example, with a
    // 5000 ms limit and 3000 ms to the deadline, the wait is 3000 ms.
    int timeout = FReadTimeout;
    if (FReadTimeout > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - TClock::now()).count();
      if (left <= 0) throw ENetError(SNetTimeout);
      timeout = static_cast<int>(std::min<long long>(left, FReadTimeout));
    }
    char chunk[16384];
    FSocket.setReceiveTimeout(netpoco::TimeoutSpan(timeout, false));
    int n = 0;
    try {
      n = FSocket.receiveBytes(chunk, sizeof chunk);
    } catch (const Poco::Net::ConnectionResetException&) {
      // After TreatResetAsEnd, a reset leaves n at 0 and is reported as end of stream.
      if (!FResetIsEnd) throw;
    }
    if (n <= 0) return false;
    FBuffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  std::string ReadLine() {
    for (;;) {
      const std::size_t eol = FBuffer.find('\n', FPos);
      if (eol != std::string::npos) {
        // A line is measured before its CR is stripped.
        if (eol - FPos > httpwire::MaxLineLength) throw ENetError(SNetBadResponse);
        std::string line = FBuffer.substr(FPos, eol - FPos);
        FPos = eol + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      // With no newline yet and more than the limit already buffered, the read fails without
      // waiting for more.
      if (FBuffer.size() - FPos > httpwire::MaxLineLength) throw ENetError(SNetBadResponse);
      // A close in the middle of a line is a broken connection, not the end of an answer.
      if (!Fill()) throw ESocketError(SNetClosed);
    }
  }

  void ReadExact(std::size_t aCount, std::string& aOut) {
    while (aCount > 0) {
      // A close before aCount bytes have arrived fails with ESocketError.
      if (FPos == FBuffer.size() && !Fill()) throw ESocketError(SNetClosed);
      const std::size_t take = std::min(aCount, FBuffer.size() - FPos);
      aOut.append(FBuffer, FPos, take);
      FPos += take;
      aCount -= take;
    }
  }

  Poco::Net::StreamSocket& FSocket;
  int FReadTimeout;
  std::size_t FMaxBody;
  TClock::time_point FDeadline;
  std::string FBuffer;
  std::size_t FPos = 0;
  bool FResetIsEnd = false;
};

// This is a poll that does not wait. POLLRDHUP reports that the peer has shut down its sending
// side, even while unread data is queued. A failing poll counts as a hang-up, and an interrupted
// poll is retried.
bool HungUp(Poco::Net::StreamSocket& aSocket) {
  pollfd p{aSocket.impl()->sockfd(), static_cast<short>(POLLRDHUP), 0};
  int rc;
  do {
    rc = ::poll(&p, 1, 0);
  } while (rc < 0 && errno == EINTR);
  return rc < 0 || (rc > 0 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) != 0);
}

// The text's leading characters are compared with SameText against the prefix, and a text shorter
// than the prefix never matches.
bool StartsWithNoCase(const std::string& aText, const char* aPrefix) {
  std::string p(aPrefix);
  return aText.size() >= p.size() && SameText(aText.substr(0, p.size()), p);
}

} // namespace

struct THTTPClient::TImpl {
  // Abort may come from another thread while the exchange runs: it reaches the socket
  // through a descriptor of its own (a duplicate), which the session's closing of its
  // socket cannot hand to someone else meanwhile.
  std::mutex AbortLock;
  // Set by Abort and cleared by Resume. TExchange reads it under AbortLock, so a Post cannot start
  // its exchange after an Abort has completed.
  bool Aborted = false;
  // This is the duplicate descriptor of the running exchange, or -1. It is only read or changed
  // under AbortLock.
  int ExchangeFd = -1;

  // Lets Abort reach the socket of one exchange while the object lives.
  class TExchange {
  public:
    // This throws when Abort came first. If fcntl fails, ExchangeFd becomes -1 and Abort has
    // nothing to shut down.
    TExchange(TImpl& aImpl, int aFd) : FImpl(aImpl) {
      std::lock_guard<std::mutex> g(FImpl.AbortLock);
      if (FImpl.Aborted) throw ESocketError(SNetAborted);
      FImpl.ExchangeFd = ::fcntl(aFd, F_DUPFD_CLOEXEC, 0);
    }
    // The duplicate is closed under the lock, so Abort cannot shut down a descriptor number the
    // system has since handed to another socket.
    ~TExchange() {
      std::lock_guard<std::mutex> g(FImpl.AbortLock);
      if (FImpl.ExchangeFd >= 0) ::close(FImpl.ExchangeFd);
      FImpl.ExchangeFd = -1;
    }
    TExchange(const TExchange&) = delete;
    TExchange& operator=(const TExchange&) = delete;

  private:
    TImpl& FImpl;
  };
  bool IsAborted() {
    std::lock_guard<std::mutex> g(AbortLock);
    return Aborted;
  }

  // Owns the session, and the Open lambda points into it. Both are replaced together in Use.
  std::unique_ptr<Poco::Net::HTTPClientSession> Session;
  std::function<void()> Open; // connects Session without a request
  // Connected chooses its close test by this flag.
  bool Raw = false;           // opened by Connect() and not used by a Post since
  bool Secure = false;
  std::string Host;
  int Port = 0;
  std::string BindIP;
  int BindPort = 0;
  // This is the context the current session was built with. Use compares it by identity to see
  // whether the session must be rebuilt.
  Poco::Net::Context::Ptr SessionContext;
  Poco::Net::Context::Ptr Context;        // from SetTLS
  Poco::Net::Context::Ptr DefaultContext; // "https" without SetTLS: the system's roots

  // The session for host and port, made anew when any of its settings changed.
  Poco::Net::HTTPClientSession& Use(const std::string& aHost, int aPort, bool aSecure, const std::string& aBindIP,
                                    int aBindPort, int aConnectTimeout, int aReadTimeout) {
    Poco::Net::Context::Ptr context;
    if (aSecure) {
      // The default context is built once, on the first secure use without SetTLS, and is then
      // reused.
      if (Context.isNull() && DefaultContext.isNull()) DefaultContext = netpoco::CreateContext(TTLSSettings{}, false);
      context = Context.isNull() ? DefaultContext : Context;
    }
    if (!Session || Secure != aSecure || Host != aHost || Port != aPort || BindIP != aBindIP || BindPort != aBindPort ||
        SessionContext.get() != context.get()) {
      Session.reset();
      Open = nullptr;
      auto p = static_cast<Poco::UInt16>(aPort);
      if (aSecure) {
        auto s = std::make_unique<TBoundSession<Poco::Net::HTTPSClientSession>>(aBindIP, aBindPort, aHost, p, context);
        // The lambda keeps a raw pointer, which stays valid while Session owns the object. Open is
        // cleared whenever Session is.
        Open = [raw = s.get()] { raw->Open(); };
        Session = std::move(s);
      } else {
        auto s = std::make_unique<TBoundSession<Poco::Net::HTTPClientSession>>(aBindIP, aBindPort, aHost, p);
        Open = [raw = s.get()] { raw->Open(); };
        Session = std::move(s);
      }
      Secure = aSecure;
      Host = aHost;
      Port = aPort;
      BindIP = aBindIP;
      BindPort = aBindPort;
      SessionContext = context;
      Session->setKeepAlive(true);
      // POCO would drop an idle connection after a few seconds by its own clock; whether the
      // peer has closed it is found by Connected() instead.
      Session->setKeepAliveTimeout(Poco::Timespan(365LL * 24 * 3600, 0));
    }
    // These are set on every call, so a changed timeout takes effect even on a reused session.
    Session->setTimeout(netpoco::TimeoutSpan(aConnectTimeout, true), netpoco::TimeoutSpan(aReadTimeout, false),
                        netpoco::TimeoutSpan(aReadTimeout, false));
    return *Session;
  }
};

// EnsureNet runs before any session or context is made.
THTTPClient::THTTPClient() : FImpl(std::make_unique<TImpl>()), FRequest(std::make_unique<THTTPRequestHeader>()) {
  netpoco::EnsureNet();
}

THTTPClient::~THTTPClient() = default;

void THTTPClient::SetRequest(std::unique_ptr<THTTPRequestHeader> aRequest) {
  // A null pointer is ignored, so Request() always has an object to return.
  if (aRequest) FRequest = std::move(aRequest);
}

void THTTPClient::SetBoundIP(const std::string& aValue) { FBoundIP = aValue; }

void THTTPClient::SetBoundPort(int aValue) { FBoundPort = aValue; }

void THTTPClient::SetProtocolVersion(const std::string& aValue) {
  // Only the two exact strings are accepted. Anything else keeps the old value and throws.
  if (aValue != "1.0" && aValue != "1.1") throw ENetError(Format(SNetBadVersion, aValue));
  FProtocolVersion = aValue;
}

void THTTPClient::SetTLS(const TTLSSettings& aSettings) { FImpl->Context = netpoco::CreateContext(aSettings, false); }

// After this, HasTLS is false, so Connect and Posts with a path only go over plain HTTP.
void THTTPClient::ClearTLS() { FImpl->Context = nullptr; }

bool THTTPClient::HasTLS() const { return !FImpl->Context.isNull(); }

bool THTTPClient::Connected() {
  auto& s = FImpl->Session;
  if (!s || !s->connected()) return false;
  // On a TLS connection opened without a request, records nobody has read yet (session
  // tickets after the handshake) are no sign of a close: only a hang-up counts there.
  const bool closed = FImpl->Raw && FImpl->Secure ? HungUp(s->socket()) : netpoco::PeerClosed(s->socket(), FImpl->Secure);
  if (closed) {
    // A closed connection is reset here, so the next Post or Connect opens a fresh one.
    s->reset();
    return false;
  }
  return true;
}

void THTTPClient::Disconnect() {
  if (FImpl->Session) FImpl->Session->reset();
  // Unconsumed raw bytes belong to the dropped connection, so they are discarded with it.
  FPending.clear();
}

void THTTPClient::Connect() {
  const bool secure = HasTLS();
  if (FHost.empty()) throw ENetError(SNetNoHost);
  // A port outside 1 to 65535 falls back to the scheme's default. For example, with TLS and port
  // 0, port 443 is used.
  const int port = FPort <= 0 || FPort > 65535 ? (secure ? 443 : 80) : FPort;
  FImpl->Use(FHost, port, secure, FBoundIP, FBoundPort, ConnectTimeout(), ReadTimeout());
  // An open connection to the same place is kept, and so are its pending bytes.
  if (Connected()) return;
  FPending.clear();
  try {
    // Raw is set before opening, so Connected judges this connection by hang-up only.
    FImpl->Raw = true;
    FImpl->Open();
    // Raw exchanges send small pieces that should go out at once.
    FImpl->Session->socket().setNoDelay(true);
  } catch (const Poco::Exception& e) {
    // The half-opened connection is dropped before the error is translated.
    FImpl->Session->reset();
    try {
      // The translated error is caught and raised again with host and port in its message. The
      // most specific class is caught first, so the caller still sees the same class.
      netpoco::RaiseNet(e);
    } catch (const ECertificateNameError& n) {
      throw ECertificateNameError(Format(SNetConnect, FHost, port, n.Message()));
    } catch (const ESocketError& n) {
      throw ESocketError(Format(SNetConnect, FHost, port, n.Message()));
    } catch (const ENetError& n) {
      throw ENetError(Format(SNetConnect, FHost, port, n.Message()));
    }
  }
}

namespace {

// With aMax of 0, one byte is still requested. A zero-byte read or a reset gives an empty string,
// which callers take as a close.
std::string RawReceive(Poco::Net::StreamSocket& aSocket, int aTimeoutMs, std::size_t aMax) {
  std::string r(aMax == 0 ? 1 : aMax, '\0');
  try {
    aSocket.setReceiveTimeout(netpoco::TimeoutSpan(aTimeoutMs, false));
    int n = aSocket.receiveBytes(r.data(), static_cast<int>(r.size()));
    r.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  } catch (const Poco::Net::ConnectionResetException&) {
    r.clear();
  } catch (const Poco::Exception& e) {
    netpoco::RaiseNet(e);
  }
  return r;
}

} // namespace

void THTTPClient::Send(std::string_view aData) {
  auto& s = FImpl->Session;
  if (!s || !s->connected()) throw ENetError(SNetNotConnected);
  try {
    const char* p = aData.data();
    std::size_t left = aData.size();
    while (left > 0) {
      // Data goes out in pieces of at most 1 MiB, so each count fits in an int. MSG_NOSIGNAL turns
      // a write to a closed peer into an error instead of SIGPIPE.
      int n = s->socket().sendBytes(p, static_cast<int>(std::min<std::size_t>(left, 1 << 20)), MSG_NOSIGNAL);
      if (n <= 0) throw ESocketError(SNetClosed);
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  } catch (const Poco::Exception& e) {
    netpoco::RaiseNet(e);
  }
}

std::string THTTPClient::Receive(int aTimeoutMs, std::size_t aMax) {
  // Buffered bytes are returned before the socket is read, at most aMax of them, even if more are
  // waiting.
  if (!FPending.empty()) {
    std::string r = FPending.substr(0, aMax);
    FPending.erase(0, r.size());
    return r;
  }
  auto& s = FImpl->Session;
  if (!s || !s->connected()) throw ENetError(SNetNotConnected);
  return RawReceive(s->socket(), aTimeoutMs, aMax);
}

bool THTTPClient::WaitClosed(int aTimeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  // Leftover buffered bytes are dropped, so Receive reads the socket.
  FPending.clear();
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    try {
      // The time left shrinks with each pass, so the total wait stays within aTimeoutMs.
      if (Receive(static_cast<int>(left)).empty()) return true;
    } catch (const ESocketError&) {
      return true;
    } catch (const ENetError&) {
      return false;
    }
  }
}

void THTTPClient::ShutdownSend() {
  auto& s = FImpl->Session;
  if (!s || !s->connected()) throw ENetError(SNetNotConnected);
  ::shutdown(s->socket().impl()->sockfd(), SHUT_WR);
}

THTTPClientResponse THTTPClient::ReadResponse(int aTimeoutMs) {
  auto& s = FImpl->Session;
  if (!s || !s->connected()) throw ENetError(SNetNotConnected);
  THTTPClientResponse r;
  try {
    // Bytes left over from earlier raw reads are read first, as the start of the answer.
    TAnswerReader reader(s->socket(), aTimeoutMs, FMaxResponseSize, std::move(FPending));
    // FPending has just been moved from, so it is cleared to a known empty state.
    FPending.clear();
    reader.TreatResetAsEnd();
    reader.ReadHead(r.StatusLine, r.Version, r.Status, r.Reason, r.Headers);
    httpwire::TBodyFraming framing;
    if (!httpwire::ResponseFraming(r.Status, r.Headers, framing)) throw ENetError(SNetBadResponse);
    bool closed = false;
    r.Body = reader.ReadBody(framing, closed);
    // Anything the peer sent after the answer stays for the next Receive or ReadResponse.
    FPending = reader.TakeSurplus();
  } catch (const Poco::Exception& e) {
    netpoco::RaiseNet(e);
  }
  return r;
}

void THTTPClient::Abort() {
  std::lock_guard<std::mutex> g(FImpl->AbortLock);
  FImpl->Aborted = true;
  // Shutting down the duplicate affects the socket it shares with the session, which wakes a read
  // or write blocked on it.
  if (FImpl->ExchangeFd >= 0) ::shutdown(FImpl->ExchangeFd, SHUT_RDWR);
}

void THTTPClient::Resume() {
  std::lock_guard<std::mutex> g(FImpl->AbortLock);
  // Only the flag is cleared. An exchange that already failed stays failed.
  FImpl->Aborted = false;
}

std::string THTTPClient::Post(const std::string& aURL, const std::string& aBody) {
  // Checked first, so no connection is attempted after Abort.
  if (FImpl->IsAborted()) throw ESocketError(SNetAborted);
  try {
    return DoPost(aURL, aBody);
  } catch (const EHTTPError&) {
    throw;
  } catch (const ENetError&) {
    // whatever the shut-down socket made of it: a close, a reset, a TLS error
    if (FImpl->IsAborted()) throw ESocketError(SNetAborted);
    throw;
  }
}

std::string THTTPClient::DoPost(const std::string& aURL, const std::string& aBody) {
  std::string host = FHost;
  int port = FPort;
  std::string path = aURL;
  bool secure = HasTLS();
  // Only a URL with "://" is parsed. A plain path keeps the host, port and TLS choice set on the
  // client.
  if (aURL.find("://") != std::string::npos) {
    if (!StartsWithNoCase(aURL, "http://") && !StartsWithNoCase(aURL, "https://"))
      throw ENetError(Format(SNetBadScheme, aURL.substr(0, aURL.find("://"))));
    try {
      Poco::URI uri(aURL);
      // The URL's scheme decides TLS, whatever SetTLS set.
      secure = SameText(uri.getScheme(), "https");
      host = uri.getHost();
      port = uri.getPort();
      path = uri.getPathEtc();
    } catch (const Poco::Exception&) {
      throw ENetError(Format(SNetBadURL, aURL));
    }
  }
  if (host.empty()) throw ENetError(SNetNoHost);
  if (port <= 0 || port > 65535) port = secure ? 443 : 80;
  if (path.empty()) path = "/";

  // All trace fields are cleared first, so after a failure they never show the previous Post.
  FRequestLine.clear();
  FRequestHeaders.Clear();
  FResponseStatusLine.clear();
  FResponseHeaders.Clear();
  FResponseCode = 0;
  FResponseText.clear();
  FResponseBody.clear();

  int readTimeout = ReadTimeout();
  Poco::Net::HTTPClientSession& s =
      FImpl->Use(host, port, secure, FBoundIP, FBoundPort, ConnectTimeout(), readTimeout);
  Connected(); // drops a connection the peer has closed, so the request goes on a fresh one
  FPending.clear();
  // From now on, Connected uses the ordinary close test on this connection.
  FImpl->Raw = false;


  Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_POST, path, "HTTP/" + FProtocolVersion);
  THTTPHeaders h;
  FRequest->SetHeaders(h);
  for (const auto& f : h.Fields()) req.add(f.first, f.second);
  req.setContentLength(static_cast<std::streamsize>(aBody.size()));

  try {
    // The session is opened before the exchange is registered, so the duplicate refers to the
    // connected socket that sendRequest will write to.
    if (!s.connected()) FImpl->Open();
    std::optional<TImpl::TExchange> exchange(std::in_place, *FImpl, s.socket().impl()->sockfd());
    std::ostream& os = s.sendRequest(req);
    FRequestLine = req.getMethod() + " " + req.getURI() + " " + req.getVersion();
    for (const auto& f : req) FRequestHeaders.Add(f.first, f.second);
    os.write(aBody.data(), static_cast<std::streamsize>(aBody.size()));
    // The intercept sees the request before the flush, so it is reported even if the send then
    // fails.
    if (FIntercept) FIntercept->Sent(FRequestLine + "\r\n" + FRequestHeaders.Text() + "\r\n" + aBody);

    os.flush();
    // A stream failure hides its cause, so POCO's stored network exception is raised when there is
    // one.
    if (!os.good()) {
      if (const Poco::Exception* e = s.networkException()) netpoco::RaiseNet(*e);
      throw ESocketError(SNetClosed);
    }

    // No bytes are carried over. The deadline counts from here, after the request has been
    // written.
    TAnswerReader reader(s.socket(), readTimeout, FMaxResponseSize);
    std::string version;
    int status = 0;
    std::string reason;
    THTTPHeaders headers;
    std::string statusLine;
    reader.ReadHead(statusLine, version, status, reason, headers);
    httpwire::TBodyFraming framing;
    if (!httpwire::ResponseFraming(status, headers, framing)) throw ENetError(SNetBadResponse);
    bool closed = false;
    std::string body = reader.ReadBody(framing, closed);
    // The trace fields are filled only once a whole answer has been read.
    FResponseCode = status;
    FResponseText = reason;
    FResponseStatusLine = statusLine;
    FResponseHeaders = headers;
    FResponseBody = body;
    if (FIntercept) FIntercept->Received(FResponseStatusLine + "\r\n" + FResponseHeaders.Text() + "\r\n" + body);
    // The answer was read past POCO's own reader: whether the connection may carry the
    // next request is decided here.
    exchange.reset();
    // The connection is kept only when the body did not end at a close, no extra bytes arrived and
    // the answer's version and headers allow keep-alive.
    if (closed || reader.HasSurplus() || !httpwire::RequestWantsKeepAlive(version, headers)) s.reset();
  } catch (const Poco::Exception& e) {
    s.reset();
    netpoco::RaiseNet(e);
  } catch (const ENetError&) {
    s.reset();
    throw;
  } catch (const std::ios::failure&) {
    s.reset();
    throw ESocketError(SNetClosed);
  }
  // The status is judged after the connection has been settled, so an EHTTPError leaves a reusable
  // connection open. For example, a 302 with Location returns its body, while a 302 without one
  // raises.
  if (FResponseCode < 200 || FResponseCode > 299) {
    bool redirect = FResponseCode >= 300 && FResponseCode <= 399 && FResponseHeaders.Has("Location");
    if (!redirect) throw EHTTPError(FResponseCode, FResponseText);
  }
  return FResponseBody;
}

} // namespace lork
