#pragma once
// The networking layer's plain types, free of any library header: errors, header lines,
// the request and response of the HTTP server, and the server's request handler.
// Everything above net/ talks HTTP through these and the classes of net/.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/SysUtils.h"

namespace lork {

// A failure of the networking layer: connect, read, write, time-out, TLS.
class ENetError : public Exception {
public:
  using Exception::Exception;
};

// The peer closed or broke the connection (a socket error in the strict sense).
class ESocketError : public ENetError {
public:
  using ENetError::ENetError;
};

// The peer's certificate is trusted but names another host than the one connected to.
class ECertificateNameError : public ENetError {
public:
  using ENetError::ENetError;
};

// An HTTP answer whose status is outside the 200 range.
class EHTTPError : public ENetError {
public:
  EHTTPError(int aStatusCode, std::string aReason)
      : ENetError(std::to_string(aStatusCode) + " " + aReason), FStatusCode(aStatusCode), FReason(std::move(aReason)) {}
  int StatusCode() const { return FStatusCode; }
  const std::string& Reason() const { return FReason; }

private:
  int FStatusCode;
  std::string FReason;
};

// Header lines in the order they were received or will be sent; names compare without case.
class THTTPHeaders {
public:
  using TField = std::pair<std::string, std::string>;
  const std::vector<TField>& Fields() const { return FFields; }
  bool Has(std::string_view aName) const;
  // The first value of aName, empty when absent.
  std::string Get(std::string_view aName) const;
  // Replaces the first field named aName (removing any further ones) or appends it.
  void Set(std::string_view aName, std::string_view aValue);
  void Add(std::string_view aName, std::string_view aValue) { FFields.emplace_back(aName, aValue); }
  void Remove(std::string_view aName);
  void Clear() { FFields.clear(); }
  // "Name: value" CR LF for each field.
  std::string Text() const;

private:
  std::vector<TField> FFields;
};

// One request as the callback server received it; the body is read whole.
struct THTTPServerRequest {
  std::string Method;        // as received, e.g. "POST"
  std::string URI;           // the request target as received, e.g. "/xa?x=1"
  std::string Version;       // e.g. "HTTP/1.1"
  std::string PeerHost;      // the peer's IP address as text
  std::uint16_t PeerPort = 0;
  THTTPHeaders Headers;
  std::string Body;

  // The request line as received: method, blank, URI, blank, version.
  std::string RequestLine() const { return Method + " " + URI + " " + Version; }
  // The path part of the URI (before any "?").
  std::string Path() const;
  std::string ContentType() const { return Headers.Get("Content-Type"); }
};

// The answer the handler prepares. The server writes exactly StatusLine(), HeaderText()
// with a final empty line, and Body.
struct THTTPServerResponse {
  int Status = 200;
  std::string Reason = "OK";
  std::string Version = "HTTP/1.1";
  THTTPHeaders Headers;      // extra headers; the standard ones are added by Prepare()
  std::string ContentType;   // empty: no Content-Type header
  std::string Body;
  bool KeepAlive = true;     // false: "Connection: close" and the connection ends after it
  bool Prepared = false;

  std::string StatusLine() const { return Version + " " + std::to_string(Status) + " " + Reason; }
  // Adds Content-Type, Content-Length, Connection and Server to Headers (once).
  void Prepare(const std::string& aServerSoftware);
  // The header lines, prepared first when they have not been.
  std::string HeaderText(const std::string& aServerSoftware);
};

// One accepted connection of the HTTP server, served by its own thread.
class THTTPServerConnection {
public:
  virtual ~THTTPServerConnection() = default;
  virtual std::string PeerHost() const = 0;
  virtual std::uint16_t PeerPort() const = 0;
  // Asks the connection to end: its socket is shut down and its thread finishes. Every
  // implementation calls StopAsked() once StopRequested() is true.
  virtual void Stop() = 0;
  // True once Stop() was called: a handler that waits gives up early.
  virtual bool StopRequested() const { return false; }

  // A handler that waits on a condition of its own sets how to wake it, so that a Stop()
  // from another thread ends the wait; it clears it (empty function) before it returns.
  // The wake runs on the stopping thread and must not take a lock held around Stop().
  void SetStopWake(std::function<void()> aWake) {
    std::lock_guard<std::mutex> g(FStopWakeLock);
    FStopWake = std::move(aWake);
  }

protected:
  void StopAsked() {
    std::lock_guard<std::mutex> g(FStopWakeLock);
    if (FStopWake) FStopWake();
  }

private:
  std::mutex FStopWakeLock;
  std::function<void()> FStopWake;
};

// Called on the connection's thread for each complete request. An exception that
// escapes it is answered 500 with its message as a plain-text body.
using THTTPRequestHandler =
    std::function<void(THTTPServerConnection* AThread, THTTPServerRequest& aRequest, THTTPServerResponse& aResponse)>;

// Reason phrase of a status code ("OK", "Not Found", ...).
std::string HTTPReasonPhrase(int aStatus);

} // namespace lork
