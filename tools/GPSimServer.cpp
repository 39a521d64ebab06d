/*
 * Serves the client's LORK requests over HTTP: each document is parsed, handed to the platform,
 * and its rewritten answer is returned. A sender thread takes the platform's queued callbacks and
 * posts them, one batch at a time, over a single kept connection to the client's callback server.
 * FQueueLock and FQueueChanged tie the two together: every answered request wakes the sender, and
 * a logout waits for the queue to drain. FCallbackLock serialises the callback connection between
 * the platform's connect during "hello" and the sender's deliveries.
 */
#include "tools/GPSimServer.h"

#include <chrono>

#include "lork/LORKValues.h"
#include "net/HTTPWire.h"
#include "tools/ToolsConsts.h"

namespace lork {

namespace {

constexpr const char* DocumentType = "text/xml; charset=utf-8";

} // namespace

bool ParseCallbackURL(const std::string& aURL, std::string& aHost, int& aPort, std::string& aPath) {
  static const std::string Scheme = "http://";
  if (aURL.compare(0, Scheme.size(), Scheme) != 0) return false;
  const std::string rest = aURL.substr(Scheme.size());
  const size_t slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  aPath = slash == std::string::npos ? "/" : rest.substr(slash);
  if (authority.find(';') != std::string::npos) return false;
  if (!ParseAddress(authority, aHost, aPort)) return false;
  // Without a colon the port is 80, whatever ParseAddress left in aPort.
  if (authority.find(':') == std::string::npos) aPort = 80;
  return aPort > 0;
}

// Only the CR of a CR LF pair is dropped; a lone CR stays. A non-empty result always ends in a
// newline, so the next printed line starts on its own.
std::string PrintableDocument(const std::string& aText) {
  const std::string text = MaskPassword(aText);
  std::string out;
  out.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

TGPSimServer::TGPSimServer(TGPSimPlatform& aPlatform, TGPSimServerOptions aOptions, TPrint aPrint)
    : FPlatform(aPlatform), FOptions(std::move(aOptions)), FPrint(std::move(aPrint)) {
  FServer.AddBinding(FOptions.ListenHost, FOptions.ListenPort);
  FServer.SetServerSoftware("lork-gpsim");
  FServer.OnRequest = [this](THTTPServerConnection* t, THTTPServerRequest& rq, THTTPServerResponse& rs) {
    HandleRequest(t, rq, rs);
  };
  // The platform calls this during a "hello"; the destructor clears it so that the platform cannot
  // reach a destroyed server.
  FPlatform.OnConnectCallback = [this] { return ConnectCallback(); };
}

TGPSimServer::~TGPSimServer() {
  Stop();
  FPlatform.OnConnectCallback = nullptr;
}

// FStopping is reset under the lock, and a thread is started only when none is joinable. Because
// Stop joins the sender, a Start after a Stop runs a new one.
void TGPSimServer::Start() {
  FServer.Start();
  std::lock_guard<std::mutex> guard(FQueueLock);
  FStopping = false;
  if (!FSender.joinable()) FSender = std::thread([this] { SenderLoop(); });
}

// FStopping is set under the lock before the notify, so the sender's wait predicate cannot miss
// it. The connection is closed only after the sender has been joined.
void TGPSimServer::Stop() {
  {
    std::lock_guard<std::mutex> guard(FQueueLock);
    FStopping = true;
  }
  FQueueChanged.notify_all();
  FServer.Stop();
  if (FSender.joinable()) FSender.join();
  CloseCallback();
}

int TGPSimServer::Port() const {
  const auto addresses = FServer.ListeningAddresses();
  return addresses.empty() ? 0 : addresses.front().Port;
}

void TGPSimServer::OpenCallback() {
  FCallback.SetHost(FOptions.CallbackHost);
  FCallback.SetPort(CallbackPort());
  FCallback.SetConnectTimeout(FOptions.Timeout);
  FCallback.Connect();
}

// When the connection is already up it is kept. A failure is printed and returned as false rather
// than thrown.
bool TGPSimServer::ConnectCallback() {
  std::lock_guard<std::mutex> guard(FCallbackLock);
  if (FCallback.Connected()) return true;
  try {
    OpenCallback();
    FPrint(Format(SSimCallbackUp, FOptions.CallbackHost, CallbackPort()));
    return true;
  } catch (const std::exception& e) {
    FPrint(Format(SSimCallbackDown, FOptions.CallbackHost, CallbackPort(), e.what()));
    return false;
  }
}

void TGPSimServer::CloseCallback() {
  std::lock_guard<std::mutex> guard(FCallbackLock);
  FCallback.Disconnect();
}

void TGPSimServer::HandleRequest(THTTPServerConnection*, THTTPServerRequest& aRequest,
                                 THTTPServerResponse& aResponse) {
  FPrint(Format(SSimInbound, aRequest.RequestLine(), aRequest.PeerHost, aRequest.PeerPort) +
         PrintableDocument(aRequest.Body));
  auto refuse = [&](int aStatus, const std::string& aBody) {
    aResponse.Status = aStatus;
    aResponse.Reason = HTTPReasonPhrase(aStatus);
    aResponse.ContentType = "text/plain";
    aResponse.Body = aBody;
    FPrint(Format(SSimAnswer, aStatus, aResponse.Reason) + PrintableDocument(aBody));
  };
  // Checks run in order: path, then method, then content type. A refusal answers in plain text and
  // never reaches the platform, so no session state changes.
  if (aRequest.Path() != FOptions.Path) return refuse(404, std::string());
  if (aRequest.Method != "POST") return refuse(405, std::string());
  if (aRequest.ContentType().compare(0, 8, "text/xml") != 0) return refuse(415, std::string());

  TLORKXML xml;
  try {
    xml.SetData(aRequest.Body);
  } catch (const std::exception& e) {
    // A body that does not parse is answered with 400, carrying the parser's message.
    return refuse(400, e.what());
  }
  const std::string command = xml.Command();
  // What the platform owes the session reaches the client before its logout is answered.
  if (command == "by") WaitDrained(FOptions.Timeout);
  FPlatform.Handle(xml);
  // After a logout the next "hello" opens a fresh callback connection.
  if (command == "by") CloseCallback();

  aResponse.Status = 200;
  aResponse.Reason = HTTPReasonPhrase(200);
  aResponse.ContentType = DocumentType;
  aResponse.Body = xml.Data();
  if (FOptions.CloseConnections) aResponse.KeepAlive = false;
  FPrint(Format(SSimAnswer, 200, aResponse.Reason) + PrintableDocument(aResponse.Body));
  { std::lock_guard<std::mutex> guard(FQueueLock); } // so that the sender cannot miss the news
  FQueueChanged.notify_all();
}

// Returns on stop, on an empty queue with no batch in flight, or after aTimeout ms. The outcome is
// not reported, so a logout proceeds even if callbacks remain.
void TGPSimServer::WaitDrained(int aTimeout) {
  std::unique_lock<std::mutex> lock(FQueueLock);
  FQueueChanged.wait_for(lock, std::chrono::milliseconds(aTimeout),
                         [this] { return FStopping || (!FInFlight && !FPlatform.HasCallbacks()); });
}

// FQueueLock is held except while a batch is delivered. When MOEvery is positive and its deadline
// passes with nothing ready, the MO messages are queued again; for example, MOEvery 30000 repeats
// them every 30 s while nothing else is ready.
void TGPSimServer::SenderLoop() {
  std::unique_lock<std::mutex> lock(FQueueLock);
  auto nextRepeat = std::chrono::steady_clock::now() + std::chrono::milliseconds(FOptions.MOEvery);
  for (;;) {
    auto ready = [this] { return FStopping || FPlatform.HasCallbacks(); };
    if (FOptions.MOEvery <= 0) {
      FQueueChanged.wait(lock, ready);
    } else if (!FQueueChanged.wait_until(lock, nextRepeat, ready)) {
      FPlatform.RepeatInbound();
      nextRepeat = std::chrono::steady_clock::now() + std::chrono::milliseconds(FOptions.MOEvery);
    }
    if (FStopping) return;
    if (!FPlatform.HasCallbacks()) continue;
    std::vector<TLORKXML> callbacks = FPlatform.TakeCallbacks();
    // FInFlight keeps WaitDrained from taking an emptied queue for a delivered one. The lock is
    // dropped so that requests are handled meanwhile.
    FInFlight = true;
    lock.unlock();
    for (const TLORKXML& cb : callbacks) Deliver(cb);
    lock.lock();
    FInFlight = false;
    FQueueChanged.notify_all();
  }
}

void TGPSimServer::Deliver(const TLORKXML& aCallback) {
  const std::string body = aCallback.Data();
  const std::string request = "POST " + FOptions.CallbackPath + " HTTP/1.1\r\n" + "Host: " + FOptions.CallbackHost +
                              ":" + IntToStr(CallbackPort()) + "\r\n" + "Content-Type: " + DocumentType +
                              "\r\n" + "Content-Length: " + IntToStr(static_cast<long long>(body.size())) + "\r\n" +
                              "Connection: keep-alive\r\n\r\n" + body;
  FPrint(Format(SSimCallbackOut, FOptions.CallbackHost, CallbackPort(), FOptions.CallbackPath) +
         PrintableDocument(body));
  // The connection is held for the whole exchange, so a "hello" cannot reconnect in the middle of
  // it.
  std::lock_guard<std::mutex> guard(FCallbackLock);
  // A kept connection may have been closed by the client meanwhile: one more try on a new one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool reused = FCallback.Connected();
    try {
      if (!reused) OpenCallback();
      FCallback.Send(request);
      const THTTPClientResponse response = FCallback.ReadResponse(FOptions.Timeout);
      FPrint(Format(SSimCallbackAnswer, response.Status, response.Reason) + PrintableDocument(response.Body));
      if (httpwire::ConnectionHas(response.Headers, "close")) FCallback.Disconnect();
      return;
    } catch (const std::exception& e) {
      FCallback.Disconnect();
      // A failure on a fresh connection, or on the second try, is final: the callback is printed
      // as failed and dropped.
      if (!reused || attempt == 1) {
        FPrint(Format(SSimCallbackFailed, e.what()));
        return;
      }
    }
  }
}

} // namespace lork
