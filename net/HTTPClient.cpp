#include "net/HTTPClient.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <istream>
#include <ostream>
#include <utility>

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

    Poco::Net::HTTPResponse resp;
    std::istream& is = s.receiveResponse(resp);
    is.exceptions(std::ios::badbit); // a failure inside the body stream must not look like its end
    std::string body;
    Poco::StreamCopier::copyToString(is, body);
    if (resp.hasContentLength() && static_cast<long long>(body.size()) != resp.getContentLength64() &&
        resp.getStatus() != Poco::Net::HTTPResponse::HTTP_NO_CONTENT &&
        resp.getStatus() != Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED)
      throw ESocketError(SNetClosed);
    FResponseCode = static_cast<int>(resp.getStatus());
    FResponseText = resp.getReason();
    FResponseStatusLine = resp.getVersion() + " " + std::to_string(FResponseCode) + " " + FResponseText;
    for (const auto& f : resp) FResponseHeaders.Add(f.first, f.second);
    FResponseBody = body;
    if (FIntercept) FIntercept->Received(FResponseStatusLine + "\r\n" + FResponseHeaders.Text() + "\r\n" + body);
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
