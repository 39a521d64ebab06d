#pragma once
// A raw TCP (optionally TLS) connection for tools and tests that must send exact bytes
// to an HTTP server and read what comes back: a platform simulator opening its callback
// connection, tests of the server's limits.

#include <memory>
#include <string>
#include <string_view>

#include "net/HTTPTypes.h"
#include "net/TLS.h"

namespace lork {

struct THTTPClientResponse {
  std::string StatusLine; // "HTTP/1.1 200 OK"
  std::string Version;
  int Status = 0;
  std::string Reason;
  THTTPHeaders Headers;
  std::string Body;
};

class TTCPClient {
public:
  TTCPClient();
  ~TTCPClient();
  TTCPClient(const TTCPClient&) = delete;
  TTCPClient& operator=(const TTCPClient&) = delete;

  // Connects within aTimeoutMs (0 = no limit); with aTLS the TLS handshake is made too,
  // verifying the server against aTLS->RootCertFile (or the system's roots).
  void Connect(const std::string& aHost, int aPort, int aTimeoutMs, const TTLSSettings* aTLS = nullptr);
  // True while connected and the peer has not closed its side.
  bool Connected();
  void Close();
  // Ends the sending side only (the peer reads end of stream).
  void ShutdownSend();

  void Send(std::string_view aData);
  // Up to aMax bytes that arrive within aTimeoutMs (0 = no limit); empty when the peer
  // closed. ENetError on time-out.
  std::string Receive(int aTimeoutMs, std::size_t aMax = 65536);
  // Reads one HTTP response (Content-Length, chunked, or up to the close), each read
  // within aTimeoutMs. ENetError on time-out or a malformed response.
  THTTPClientResponse ReadResponse(int aTimeoutMs);
  // Waits up to aTimeoutMs for the peer to close; data that arrives meanwhile is
  // discarded. True when it closed.
  bool WaitClosed(int aTimeoutMs);

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  std::string FBuffer; // received and not yet consumed by ReadResponse
};

} // namespace lork
