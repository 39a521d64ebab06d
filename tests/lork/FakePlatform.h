#pragma once
// An in-process Game platform for the protocol client's tests: a real HTTP server on
// 127.0.0.1 (port chosen by the system) that answers by a script, records every request
// it received (headers, body, order), and opens the callback connection to the client's
// callback server when it answers "hello" with "hello_rsp". Through that connection a
// test posts callbacks, well-formed or as raw bytes, and reads the answers.
//
// Answers: the next scripted answer when the script holds one, else OnAnswer when set,
// else the simulator's platform (tools/GPSimPlatform) answers, as lork-gpsim does: it knows
// the login of ClientParams(), keeps the session, the nicks and the scores, and answers a
// "send" by the recipient's last digit (6 refused, ...). The callbacks it then owes are
// kept in Core() for a test to take; they are not sent by themselves.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/HTTPServer.h"
#include "net/HTTPClient.h"
#include "net/TLS.h"
#include "support/StringList.h"
#include "tools/GPSimPlatform.h"

namespace lork {

class TLORKClient;

struct TFakeRequest {
  int Index = 0;          // 0-based, in arrival order
  std::string Method;
  std::string URI;
  std::string Version;
  THTTPHeaders Headers;
  std::string Body;
  std::string Command;    // the root's command attribute
  std::string Id;         // the text of the "id" element, empty when none
  std::string PeerHost;
  int PeerPort = 0;       // tells the client's connections apart
};

struct TFakeAnswer {
  int Status = 200;
  std::string Body;
  std::string ContentType = "text/xml";
  THTTPHeaders Headers;
  bool Close = false;     // "Connection: close" and the connection ends after the answer
};

class TFakePlatform {
public:
  TFakePlatform();
  ~TFakePlatform();
  TFakePlatform(const TFakePlatform&) = delete;
  TFakePlatform& operator=(const TFakePlatform&) = delete;

  // Listens on 127.0.0.1 with a free port; with aTLS it speaks HTTPS.
  void Start(const TTLSSettings* aTLS = nullptr);
  void Stop();
  int Port() const { return FPort; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(FPort); }
  THTTPServer& Server() { return FServer; }

  // --- answers -------------------------------------------------------------------------
  void Script(TFakeAnswer aAnswer);
  void Script(const std::string& aXML) { Script(TFakeAnswer{200, aXML, "text/xml", {}, false}); }
  int ScriptLeft();
  // Consulted when the script is empty; its answer replaces the default.
  void SetOnAnswer(std::function<TFakeAnswer(const TFakeRequest&)> aAnswer);
  // What a successful "hello_rsp" carries instead of the simulator's own: the "id"
  // (empty: none, a child session) and the "ver" (empty: none).
  void SetSessionId(const std::string& aId);
  void SetVersion(const std::string& aVersion);
  // The simulator's platform that gives the unscripted answers.
  TGPSimPlatform& Core() { return FCore; }

  // A LORK document as the platform writes it: root with command (and type when given),
  // then one element per item, in order.
  static std::string Doc(const std::string& aCommand, const std::vector<std::pair<std::string, std::string>>& aItems = {},
                         const std::string& aType = "");
  static std::string Nak(const std::string& aCode, const std::string& aDescription = "");

  // --- what arrived ----------------------------------------------------------------------
  std::vector<TFakeRequest> Requests();
  std::vector<std::string> Commands();
  int RequestCount();
  // Waits until at least aCount requests arrived.
  bool WaitForRequests(int aCount, int aTimeoutMs = 5000);
  // Closes every connection the client holds to the platform (an idle keep-alive
  // connection the platform drops) and waits until they are gone.
  bool DropClientConnections(int aTimeoutMs = 5000);

  // --- the callback connection -----------------------------------------------------------
  // Opens it when answering "hello" with "hello_rsp" (default true).
  void SetConnectBackOnHello(bool aValue);
  // The settings a client needs to talk to this platform: its address, "/gp" for the
  // client's requests, a callback server on 127.0.0.1 with a free port answering "/xa",
  // and the login user/secret.
  TStringList ClientParams() const;
  // Where the client's callback server listens: its port is read when connecting.
  void AttachClient(TLORKClient& aClient);
  void SetCallbackTarget(std::function<int()> aPort) { FCallbackPort = std::move(aPort); }
  // TLS for the callback connection (the client's "XA_SSL_*" side).
  void SetCallbackTLS(const TTLSSettings& aTLS);
  void ConnectBack();
  bool CallbackConnected();
  void CloseCallback();
  // Posts a well-formed callback: POST aPath, "Content-Type: text/xml", the body, and
  // aExtraHeaders ("Name: value\r\n" lines); returns the answer.
  THTTPClientResponse PostCallback(const std::string& aBody, const std::string& aPath = "/xa",
                                   const std::string& aExtraHeaders = "", int aTimeoutMs = 5000);
  void SendCallbackRaw(const std::string& aBytes);
  THTTPClientResponse ReadCallbackResponse(int aTimeoutMs = 5000);
  // True when the client's side closed the callback connection within the time.
  bool WaitCallbackClosed(int aTimeoutMs = 5000);

private:
  void Handle(THTTPServerConnection* aConn, THTTPServerRequest& aRequest, THTTPServerResponse& aResponse);
  TFakeAnswer CoreAnswer(const TFakeRequest& aRequest);

  THTTPServer FServer;
  int FPort = 0;
  std::mutex FLock;
  std::deque<TFakeAnswer> FScript;
  std::function<TFakeAnswer(const TFakeRequest&)> FOnAnswer;
  TGPSimPlatform FCore;
  std::optional<std::string> FSessionId;
  std::optional<std::string> FVersion;
  bool FConnectBackOnHello = true;
  std::vector<TFakeRequest> FRequests;
  std::function<int()> FCallbackPort;
  std::mutex FCallbackLock;
  std::unique_ptr<THTTPClient> FCallback;
  std::unique_ptr<TTLSSettings> FCallbackTLS;
};

} // namespace lork
