#pragma once
// The HTTP/1.1 client of the networking layer: POSTs a body over one persistent
// keep-alive connection (plain or TLS), with connect and read time-outs and an optional
// local bind address. No cookies, no redirects followed. The protocol client derives its
// HTTP client from it and replaces the request-header object.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "net/HTTPTypes.h"
#include "net/NetIntercept.h"
#include "net/TLS.h"

namespace lork {

// The request properties that become header lines of every request.
class THTTPRequestHeader {
public:
  virtual ~THTTPRequestHeader() = default;

  const std::string& ContentType() const { return FContentType; }
  void SetContentType(const std::string& aValue) { FContentType = aValue; }
  const std::string& Accept() const { return FAccept; }
  void SetAccept(const std::string& aValue) { FAccept = aValue; }
  const std::string& AcceptCharset() const { return FAcceptCharset; }
  void SetAcceptCharset(const std::string& aValue) { FAcceptCharset = aValue; }
  const std::string& UserAgent() const { return FUserAgent; }
  void SetUserAgent(const std::string& aValue) { FUserAgent = aValue; }
  const std::string& Connection() const { return FConnection; }
  void SetConnection(const std::string& aValue) { FConnection = aValue; }
  // Further header lines, sent after the ones above.
  THTTPHeaders& CustomHeaders() { return FCustomHeaders; }
  const THTTPHeaders& CustomHeaders() const { return FCustomHeaders; }

  // Turns the properties into header lines (appended to aHeaders; empty ones left out).
  virtual void SetHeaders(THTTPHeaders& aHeaders) const;

private:
  std::string FContentType;
  std::string FAccept;
  std::string FAcceptCharset;
  std::string FUserAgent;
  std::string FConnection;
  THTTPHeaders FCustomHeaders;
};

class THTTPClient {
public:
  THTTPClient();
  virtual ~THTTPClient();
  THTTPClient(const THTTPClient&) = delete;
  THTTPClient& operator=(const THTTPClient&) = delete;

  // Where Post connects when the URL names no host ("/path"); a full URL overrides them.
  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& aValue) { FHost = aValue; }
  int Port() const { return FPort; }
  void SetPort(int aValue) { FPort = aValue; }
  // Local address and port the connection is made from; empty IP and port 0: the system's choice.
  const std::string& BoundIP() const { return FBoundIP; }
  void SetBoundIP(const std::string& aValue);
  int BoundPort() const { return FBoundPort; }
  void SetBoundPort(int aValue);

  // Milliseconds; 0 = no limit. Safe to read from any thread.
  int ConnectTimeout() const { return FConnectTimeout.load(); }
  void SetConnectTimeout(int aValue) { FConnectTimeout = aValue < 0 ? 0 : aValue; }
  int ReadTimeout() const { return FReadTimeout.load(); }
  void SetReadTimeout(int aValue) { FReadTimeout = aValue; }

  // "1.1" (default) or "1.0": the version of the request line.
  const std::string& ProtocolVersion() const { return FProtocolVersion; }
  void SetProtocolVersion(const std::string& aValue);

  THTTPRequestHeader& Request() { return *FRequest; }
  const THTTPRequestHeader& Request() const { return *FRequest; }

  // TLS for "https" URLs. SetTLS builds the TLS context at once, so a method the library
  // no longer provides or a certificate, key or root file that cannot be loaded fails
  // here with ENetError. Without SetTLS an "https" URL uses the system's trusted roots.
  void SetTLS(const TTLSSettings& aSettings);
  void ClearTLS();
  bool HasTLS() const;

  TNetIntercept* Intercept() const { return FIntercept; }
  void SetIntercept(TNetIntercept* aValue) { FIntercept = aValue; }

  // POSTs aBody to aURL ("http://host:port/path", "https://..." or "/path") over the
  // persistent connection, opening a fresh one when there is none or the peer has closed
  // it, and returns the response body. A status outside the 200 range raises EHTTPError
  // (after the body has been read); a 3xx with a "Location" header returns normally and
  // is not followed. Transport failures raise ENetError (ESocketError when the connection
  // broke) and leave the client disconnected.
  std::string Post(const std::string& aURL, const std::string& aBody);

  // What the last Post sent and received, for the trace.
  const std::string& RequestLine() const { return FRequestLine; }
  const THTTPHeaders& RequestHeaders() const { return FRequestHeaders; }
  const std::string& ResponseStatusLine() const { return FResponseStatusLine; }
  const THTTPHeaders& ResponseHeaders() const { return FResponseHeaders; }
  int ResponseCode() const { return FResponseCode; }
  const std::string& ResponseText() const { return FResponseText; }
  const std::string& ResponseBody() const { return FResponseBody; }

  // True while the connection is open; a connection the peer has closed (or sent
  // unsolicited data on) is found by polling its socket, closed, and reported false.
  bool Connected();
  void Disconnect();

protected:
  // Replaces the request-header object (descendants add their own header rules).
  void SetRequest(std::unique_ptr<THTTPRequestHeader> aRequest);

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  std::unique_ptr<THTTPRequestHeader> FRequest;
  std::string FHost;
  int FPort = 80;
  std::string FBoundIP;
  int FBoundPort = 0;
  std::atomic<int> FConnectTimeout{0};
  std::atomic<int> FReadTimeout{0};
  std::string FProtocolVersion = "1.1";
  TNetIntercept* FIntercept = nullptr;
  std::string FRequestLine;
  THTTPHeaders FRequestHeaders;
  std::string FResponseStatusLine;
  THTTPHeaders FResponseHeaders;
  int FResponseCode = 0;
  std::string FResponseText;
  std::string FResponseBody;
};

} // namespace lork
