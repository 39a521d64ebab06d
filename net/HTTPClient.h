#pragma once
// The HTTP/1.1 client of the networking layer: POSTs a body over one persistent
// keep-alive connection (plain or TLS), with connect and read time-outs and an optional
// local bind address. No cookies, no redirects followed. The protocol client derives its
// HTTP client from it and replaces the request-header object. A peer that must send exact
// bytes (a simulated platform's callback connection, tests of a server's limits) connects
// without a request and exchanges raw bytes over the same connection.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/HTTPTypes.h"
#include "net/NetIntercept.h"
#include "net/TLS.h"

namespace lork {

// One answer read by THTTPClient::ReadResponse.
struct THTTPClientResponse {
  std::string StatusLine; // "HTTP/1.1 200 OK"
  std::string Version;
  int Status = 0;
  std::string Reason;
  THTTPHeaders Headers;
  std::string Body;
};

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

  // Milliseconds; 0 = no limit. Safe to read from any thread. ReadTimeout limits each
  // silence while an answer is read; the whole answer (interim answers, status line,
  // headers and body) must arrive within AnswerTimeoutFactor times it, so a peer that
  // drips its answer cannot hold the caller for ever.
  static constexpr int AnswerTimeoutFactor = 4;
  int ConnectTimeout() const { return FConnectTimeout.load(); }
  void SetConnectTimeout(int aValue) { FConnectTimeout = aValue < 0 ? 0 : aValue; }
  int ReadTimeout() const { return FReadTimeout.load(); }
  void SetReadTimeout(int aValue) { FReadTimeout = aValue; }

  // The largest answer body accepted; a larger one fails with "Response too large"
  // without being read, and the connection is dropped. Default: the callback server's
  // body limit.
  static constexpr std::size_t DefaultMaxResponseSize = 16u * 1024u * 1024u;
  std::size_t MaxResponseSize() const { return FMaxResponseSize; }
  void SetMaxResponseSize(std::size_t aValue) { FMaxResponseSize = aValue; }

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
  // broke; "Read timed out" when a silence or the whole answer took too long; "Too many
  // interim (1xx) answers" after more than httpwire::MaxInterimAnswers of them) and leave
  // the client disconnected.
  std::string Post(const std::string& aURL, const std::string& aBody);

  // Ends the exchange in progress at once, from any other thread: its socket is shut
  // down, so that a blocked connect, write or read fails, and the Post raises ESocketError
  // "Exchange aborted". Every Post begun after it fails the same way until Resume. For an
  // owner that is stopping and must not wait out a slow peer's deadline.
  void Abort();
  void Resume();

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

  // Opens the connection to Host():Port() (TLS after SetTLS) from the bound address
  // without sending a request; a Post without a host in its URL then goes over it. An
  // open connection to the same place is kept. ENetError naming host and port on failure.
  void Connect();
  // Raw bytes over the open connection; ENetError when there is none.
  void Send(std::string_view aData);
  // Up to aMax bytes that arrive within aTimeoutMs (0 = no limit); empty when the peer
  // closed. ENetError on time-out.
  std::string Receive(int aTimeoutMs, std::size_t aMax = 65536);
  // Reads one HTTP answer (interim answers skipped), bounded like the answer of a Post:
  // aTimeoutMs per silence, AnswerTimeoutFactor times it for the whole, MaxResponseSize.
  // Bytes after it stay for the next read. ENetError on time-out or a malformed answer.
  THTTPClientResponse ReadResponse(int aTimeoutMs);
  // Waits up to aTimeoutMs for the peer to close, discarding what arrives meanwhile.
  bool WaitClosed(int aTimeoutMs);
  // Ends the sending side only (the peer reads end of stream).
  void ShutdownSend();

protected:
  // Replaces the request-header object (descendants add their own header rules).
  void SetRequest(std::unique_ptr<THTTPRequestHeader> aRequest);

private:
  std::string DoPost(const std::string& aURL, const std::string& aBody);

  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  std::unique_ptr<THTTPRequestHeader> FRequest;
  std::string FHost;
  int FPort = 80;
  std::string FBoundIP;
  int FBoundPort = 0;
  std::atomic<int> FConnectTimeout{0};
  std::atomic<int> FReadTimeout{0};
  std::size_t FMaxResponseSize = DefaultMaxResponseSize;
  std::string FProtocolVersion = "1.1";
  TNetIntercept* FIntercept = nullptr;
  std::string FRequestLine;
  THTTPHeaders FRequestHeaders;
  std::string FResponseStatusLine;
  THTTPHeaders FResponseHeaders;
  int FResponseCode = 0;
  std::string FResponseText;
  std::string FResponseBody;
  std::string FPending; // received by the raw reads and not consumed yet
};

} // namespace lork
