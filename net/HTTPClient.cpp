#include "net/HTTPClient.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/URI.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <utility>

#include "net/HTTPWire.h"
#include "net/NetConsts.h"
#include "net/NetPoco.h"

namespace lork {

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
  template <class... TArgs>
  explicit TBoundSession(const std::string& aBindIP, int aBindPort, TArgs&&... aArgs)
      : TBase(std::forward<TArgs>(aArgs)...), FBindIP(aBindIP), FBindPort(aBindPort) {}

protected:
  void connect(const Poco::Net::SocketAddress& aAddress) override {
    if (!FBindIP.empty() || FBindPort != 0) {
      Poco::Net::SocketAddress local(FBindIP.empty() ? std::string("0.0.0.0") : FBindIP,
                                     static_cast<Poco::UInt16>(FBindPort));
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

  TAnswerReader(Poco::Net::StreamSocket& aSocket, int aReadTimeout, std::size_t aMaxBody)
      : FSocket(aSocket), FReadTimeout(aReadTimeout), FMaxBody(aMaxBody),
        FDeadline(TClock::now() + std::chrono::milliseconds(static_cast<long long>(aReadTimeout) *
                                                            THTTPClient::AnswerTimeoutFactor)) {}

  // Status line and headers of the final answer; interim (1xx) answers are skipped.
  void ReadHead(std::string& aStatusLine, std::string& aVersion, int& aStatus, std::string& aReason,
                THTTPHeaders& aHeaders) {
    for (;;) {
      aStatusLine = ReadLine();
      aHeaders.Clear();
      if (!httpwire::ParseStatusLine(aStatusLine, aVersion, aStatus, aReason)) throw ENetError(SNetBadResponse);
      std::size_t bytes = 0;
      for (;;) {
        std::string line = ReadLine();
        if (line.empty()) break;
        bytes += line.size() + 2;
        std::string name, value;
        if (bytes > httpwire::MaxHeaderBytes || aHeaders.Fields().size() >= httpwire::MaxHeaderFields ||
            !httpwire::ParseHeaderLine(line, name, value))
          throw ENetError(SNetBadResponse);
        aHeaders.Add(name, value);
      }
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
        if (size > FMaxBody || body.size() > FMaxBody - size) throw ENetError(SNetResponseTooLarge);
        ReadExact(static_cast<std::size_t>(size), body);
        if (!ReadLine().empty()) throw ENetError(SNetBadResponse);
      }
      std::size_t trailer = 0;
      for (;;) {
        std::string line = ReadLine();
        if (line.empty()) break;
        trailer += line.size() + 2;
        if (trailer > httpwire::MaxHeaderBytes) throw ENetError(SNetBadResponse);
      }
    } else if (aFraming.UntilClose) {
      for (;;) {
        if (FPos == FBuffer.size() && !Fill()) break;
        if (body.size() + (FBuffer.size() - FPos) > FMaxBody) throw ENetError(SNetResponseTooLarge);
        body.append(FBuffer, FPos, std::string::npos);
        FPos = FBuffer.size();
      }
      aClosed = true;
    } else {
      if (aFraming.Length > FMaxBody) throw ENetError(SNetResponseTooLarge);
      ReadExact(static_cast<std::size_t>(aFraming.Length), body);
    }
    return body;
  }

  // Bytes received beyond the answer: a request/response peer never sends any.
  bool HasSurplus() const { return FPos < FBuffer.size(); }

private:
  // False at the end of the stream.
  bool Fill() {
    if (FPos == FBuffer.size()) {
      FBuffer.clear();
      FPos = 0;
    } else if (FPos > 65536) {
      FBuffer.erase(0, FPos);
      FPos = 0;
    }
    int timeout = FReadTimeout;
    if (FReadTimeout > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - TClock::now()).count();
      if (left <= 0) throw ENetError(SNetTimeout);
      timeout = static_cast<int>(std::min<long long>(left, FReadTimeout));
    }
    char chunk[16384];
    FSocket.setReceiveTimeout(netpoco::TimeoutSpan(timeout, false));
    int n = FSocket.receiveBytes(chunk, sizeof chunk);
    if (n <= 0) return false;
    FBuffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  std::string ReadLine() {
    for (;;) {
      const std::size_t eol = FBuffer.find('\n', FPos);
      if (eol != std::string::npos) {
        if (eol - FPos > httpwire::MaxLineLength) throw ENetError(SNetBadResponse);
        std::string line = FBuffer.substr(FPos, eol - FPos);
        FPos = eol + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (FBuffer.size() - FPos > httpwire::MaxLineLength) throw ENetError(SNetBadResponse);
      if (!Fill()) throw ESocketError(SNetClosed);
    }
  }

  void ReadExact(std::size_t aCount, std::string& aOut) {
    while (aCount > 0) {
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
};

bool StartsWithNoCase(const std::string& aText, const char* aPrefix) {
  std::string p(aPrefix);
  return aText.size() >= p.size() && SameText(aText.substr(0, p.size()), p);
}

} // namespace

struct THTTPClient::TImpl {
  std::unique_ptr<Poco::Net::HTTPClientSession> Session;
  bool Secure = false;
  std::string Host;
  int Port = 0;
  std::string BindIP;
  int BindPort = 0;
  Poco::Net::Context::Ptr SessionContext;
  Poco::Net::Context::Ptr Context;        // from SetTLS
  Poco::Net::Context::Ptr DefaultContext; // "https" without SetTLS: the system's roots
};

THTTPClient::THTTPClient() : FImpl(std::make_unique<TImpl>()), FRequest(std::make_unique<THTTPRequestHeader>()) {
  netpoco::EnsureNet();
}

THTTPClient::~THTTPClient() = default;

void THTTPClient::SetRequest(std::unique_ptr<THTTPRequestHeader> aRequest) {
  if (aRequest) FRequest = std::move(aRequest);
}

void THTTPClient::SetBoundIP(const std::string& aValue) { FBoundIP = aValue; }

void THTTPClient::SetBoundPort(int aValue) { FBoundPort = aValue; }

void THTTPClient::SetProtocolVersion(const std::string& aValue) {
  if (aValue != "1.0" && aValue != "1.1") throw ENetError(Format(SNetBadVersion, aValue));
  FProtocolVersion = aValue;
}

void THTTPClient::SetTLS(const TTLSSettings& aSettings) { FImpl->Context = netpoco::CreateContext(aSettings, false); }

void THTTPClient::ClearTLS() { FImpl->Context = nullptr; }

bool THTTPClient::HasTLS() const { return !FImpl->Context.isNull(); }

bool THTTPClient::Connected() {
  auto& s = FImpl->Session;
  if (!s || !s->connected()) return false;
  if (netpoco::PeerClosed(s->socket(), FImpl->Secure)) {
    s->reset();
    return false;
  }
  return true;
}

void THTTPClient::Disconnect() {
  if (FImpl->Session) FImpl->Session->reset();
}

std::string THTTPClient::Post(const std::string& aURL, const std::string& aBody) {
  std::string host = FHost;
  int port = FPort;
  std::string path = aURL;
  bool secure = HasTLS();
  if (aURL.find("://") != std::string::npos) {
    if (!StartsWithNoCase(aURL, "http://") && !StartsWithNoCase(aURL, "https://"))
      throw ENetError(Format(SNetBadScheme, aURL.substr(0, aURL.find("://"))));
    try {
      Poco::URI uri(aURL);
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

  FRequestLine.clear();
  FRequestHeaders.Clear();
  FResponseStatusLine.clear();
  FResponseHeaders.Clear();
  FResponseCode = 0;
  FResponseText.clear();
  FResponseBody.clear();

  TImpl& m = *FImpl;
  Poco::Net::Context::Ptr context;
  if (secure) {
    if (m.Context.isNull() && m.DefaultContext.isNull()) m.DefaultContext = netpoco::CreateContext(TTLSSettings{}, false);
    context = m.Context.isNull() ? m.DefaultContext : m.Context;
  }
  if (!m.Session || m.Secure != secure || m.Host != host || m.Port != port || m.BindIP != FBoundIP ||
      m.BindPort != FBoundPort || m.SessionContext.get() != context.get()) {
    m.Session.reset();
    auto p = static_cast<Poco::UInt16>(port);
    if (secure)
      m.Session = std::make_unique<TBoundSession<Poco::Net::HTTPSClientSession>>(FBoundIP, FBoundPort, host, p, context);
    else
      m.Session = std::make_unique<TBoundSession<Poco::Net::HTTPClientSession>>(FBoundIP, FBoundPort, host, p);
    m.Secure = secure;
    m.Host = host;
    m.Port = port;
    m.BindIP = FBoundIP;
    m.BindPort = FBoundPort;
    m.SessionContext = context;
    m.Session->setKeepAlive(true);
    // POCO would drop an idle connection after a few seconds by its own clock; whether the
    // peer has closed it is found by Connected() instead.
    m.Session->setKeepAliveTimeout(Poco::Timespan(365LL * 24 * 3600, 0));
  }
  Poco::Net::HTTPClientSession& s = *m.Session;
  int readTimeout = ReadTimeout();
  s.setTimeout(netpoco::TimeoutSpan(ConnectTimeout(), true), netpoco::TimeoutSpan(readTimeout, false),
               netpoco::TimeoutSpan(readTimeout, false));
  Connected(); // drops a connection the peer has closed, so the request goes on a fresh one

  Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_POST, path, "HTTP/" + FProtocolVersion);
  THTTPHeaders h;
  FRequest->SetHeaders(h);
  for (const auto& f : h.Fields()) req.add(f.first, f.second);
  req.setContentLength(static_cast<std::streamsize>(aBody.size()));

  try {
    std::ostream& os = s.sendRequest(req);
    FRequestLine = req.getMethod() + " " + req.getURI() + " " + req.getVersion();
    for (const auto& f : req) FRequestHeaders.Add(f.first, f.second);
    os.write(aBody.data(), static_cast<std::streamsize>(aBody.size()));
    if (FIntercept) FIntercept->Sent(FRequestLine + "\r\n" + FRequestHeaders.Text() + "\r\n" + aBody);

    os.flush();
    if (!os.good()) {
      if (const Poco::Exception* e = s.networkException()) netpoco::RaiseNet(*e);
      throw ESocketError(SNetClosed);
    }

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
    FResponseCode = status;
    FResponseText = reason;
    FResponseStatusLine = statusLine;
    FResponseHeaders = headers;
    FResponseBody = body;
    if (FIntercept) FIntercept->Received(FResponseStatusLine + "\r\n" + FResponseHeaders.Text() + "\r\n" + body);
    // The answer was read past POCO's own reader: whether the connection may carry the
    // next request is decided here.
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
  if (FResponseCode < 200 || FResponseCode > 299) {
    bool redirect = FResponseCode >= 300 && FResponseCode <= 399 && FResponseHeaders.Has("Location");
    if (!redirect) throw EHTTPError(FResponseCode, FResponseText);
  }
  return FResponseBody;
}

} // namespace lork
