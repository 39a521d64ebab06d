#pragma once
// lork-gpsim's network side: the HTTP server on which the client's requests arrive, and
// the one persistent callback connection to the client's callback server over which the
// platform's own requests (receipts, inbound messages, ...) go out, in order, from a
// sender thread. Every document in either direction is printed.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/HTTPServer.h"
#include "net/HTTPClient.h"
#include "tools/GPSimPlatform.h"

namespace lork {

struct TGPSimServerOptions {
  std::string ListenHost = "127.0.0.1";
  int ListenPort = 0;
  std::string Path = "/lork";
  std::string CallbackHost;
  int CallbackPort = 80;
  // When set, asked for the callback port at each connection instead (a client in the
  // same process that listens on port 0).
  std::function<int()> CallbackPortSource;
  std::string CallbackPath = "/";
  int Timeout = 5000; // ms for connecting and for each answer of the client
  int MOEvery = 0;    // ms between repeats of the platform's MO messages; 0 never
  bool CloseConnections = false; // every answer ends the client's connection, as a server
                                 // that drops idle keep-alive connections at once
};

// Splits "http://host[:port][/path]"; false for anything else.
bool ParseCallbackURL(const std::string& aURL, std::string& aHost, int& aPort, std::string& aPath);

// A document's text for printing: line ends as "\n", the password of a login masked.
std::string PrintableDocument(const std::string& aText);

class TGPSimServer {
public:
  using TPrint = std::function<void(const std::string& aText)>;

  TGPSimServer(TGPSimPlatform& aPlatform, TGPSimServerOptions aOptions, TPrint aPrint);
  ~TGPSimServer();
  TGPSimServer(const TGPSimServer&) = delete;
  TGPSimServer& operator=(const TGPSimServer&) = delete;

  // Listens and starts the sender; ENetError when the address cannot be listened on.
  void Start();
  // Stops serving and sending; callbacks not yet sent are dropped.
  void Stop();
  // The port listened on (the system's choice for port 0).
  int Port() const;

private:
  void HandleRequest(THTTPServerConnection* AThread, THTTPServerRequest& aRequest, THTTPServerResponse& aResponse);
  bool ConnectCallback();
  void OpenCallback(); // the connection to the client's callback server, under FCallbackLock
  void CloseCallback();
  void SenderLoop();
  void Deliver(const TLORKXML& aCallback);
  int CallbackPort() const { return FOptions.CallbackPortSource ? FOptions.CallbackPortSource() : FOptions.CallbackPort; }
  // Waits, up to aTimeout ms, until every callback owed has been sent.
  void WaitDrained(int aTimeout);

  TGPSimPlatform& FPlatform;
  TGPSimServerOptions FOptions;
  TPrint FPrint;
  THTTPServer FServer;

  std::mutex FCallbackLock; // the callback connection
  THTTPClient FCallback;

  std::mutex FQueueLock;
  std::condition_variable FQueueChanged;
  bool FInFlight = false;
  bool FStopping = false;
  std::thread FSender;
};

} // namespace lork
