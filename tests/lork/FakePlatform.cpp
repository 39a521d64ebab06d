#include "FakePlatform.h"

#include <chrono>
#include <regex>
#include <thread>

#include "common/WaitFor.h"
#include "lork/LORKClient.h"

using namespace lork;

namespace {

// Returns the first capture group of the first match, or an empty string when the text does not
// match.
std::string FirstMatch(const std::string& aText, const std::regex& aPattern) {
  std::smatch m;
  return std::regex_search(aText, m, aPattern) ? m[1].str() : std::string();
}

} // namespace

namespace {

// These credentials are the ones ClientParams hands the client, so an unscripted login through the
// core succeeds.
TGPSimOptions CoreOptions() {
  TGPSimOptions o;
  o.User = "user";
  o.Password = "secret";
  return o;
}

} // namespace

TFakePlatform::TFakePlatform() : FCore(CoreOptions()) {
  // The server calls this on its connection threads, which is why every member that Handle touches
  // is reached under a lock.
  FServer.OnRequest = [this](THTTPServerConnection* c, THTTPServerRequest& q, THTTPServerResponse& r) {
    Handle(c, q, r);
  };
}

// The callback connection is closed before the server stops, so no client connection outlives the
// fake.
TFakePlatform::~TFakePlatform() {
  CloseCallback();
  FServer.Stop();
}

// Bindings are cleared first so a Start after Stop binds again rather than adding a second
// address. TLS is set or cleared each time so an earlier TLS setting does not carry over. Port 0
// lets the system pick a port; it is read back from the first listening address, and at(0) throws
// if there is none.
void TFakePlatform::Start(const TTLSSettings* aTLS) {
  FServer.ClearBindings();
  FServer.AddBinding("127.0.0.1", 0);
  if (aTLS)
    FServer.SetTLS(*aTLS);
  else
    FServer.ClearTLS();
  FServer.Start();
  FPort = FServer.ListeningAddresses().at(0).Port;
}

void TFakePlatform::Stop() { FServer.Stop(); }

void TFakePlatform::Script(TFakeAnswer aAnswer) {
  std::lock_guard<std::mutex> g(FLock);
  FScript.push_back(std::move(aAnswer));
}

int TFakePlatform::ScriptLeft() {
  std::lock_guard<std::mutex> g(FLock);
  return static_cast<int>(FScript.size());
}

// Item values are inserted as given, so callers pass text that is already valid XML. With no items
// the message closes itself: Doc("ping", {}) with no type gives the declaration, a CRLF and
// <message command="ping"/> plus a CRLF.
std::string TFakePlatform::Doc(const std::string& aCommand, const std::vector<std::pair<std::string, std::string>>& aItems,
                               const std::string& aType) {
  std::string r = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<message command=\"" + aCommand + "\"";
  if (!aType.empty()) r += " type=\"" + aType + "\"";
  if (aItems.empty()) return r + "/>\r\n";
  r += ">\r\n";
  for (const auto& [name, value] : aItems) r += "<" + name + ">" + value + "</" + name + ">\r\n";
  return r + "</message>";
}

std::string TFakePlatform::Nak(const std::string& aCode, const std::string& aDescription) {
  std::vector<std::pair<std::string, std::string>> items{{"err_code", aCode}};
  // err_desc is left out entirely when the description is empty, rather than sent as an empty
  // element.
  if (!aDescription.empty()) items.emplace_back("err_desc", aDescription);
  return Doc("nak", items);
}

void TFakePlatform::SetOnAnswer(std::function<TFakeAnswer(const TFakeRequest&)> aAnswer) {
  std::lock_guard<std::mutex> g(FLock);
  FOnAnswer = std::move(aAnswer);
}

void TFakePlatform::SetSessionId(const std::string& aId) {
  std::lock_guard<std::mutex> g(FLock);
  FSessionId = aId;
}

void TFakePlatform::SetVersion(const std::string& aVersion) {
  std::lock_guard<std::mutex> g(FLock);
  FVersion = aVersion;
}

void TFakePlatform::SetConnectBackOnHello(bool aValue) {
  std::lock_guard<std::mutex> g(FLock);
  FConnectBackOnHello = aValue;
}

// Called under FLock. The callback connection is opened by Handle, after any "hello_rsp"
// (scripted ones too), so the simulator's platform is told it is there.
TFakeAnswer TFakePlatform::CoreAnswer(const TFakeRequest& q) {
  // A body that does not parse gets a 400 with the parser's message as plain text, and the
  // connection is kept alive.
  TLORKXML x;
  try {
    x.SetData(q.Body);
  } catch (const Exception& e) {
    return {400, e.Message(), "text/plain", {}, false};
  }
  FCore.Handle(x);
  // The id and version overrides apply only to a successful hello_rsp; other answers, and a
  // hello_rsp with a nonzero err_code, pass through unchanged.
  if (x.Command() == "hello_rsp" && x.Values("err_code") == "0") {
    if (FSessionId) x.SetValues("id", *FSessionId);
    if (FVersion) x.SetValues("ver", *FVersion);
  }
  TFakeAnswer a;
  a.Body = x.Data();
  return a;
}

void TFakePlatform::Handle(THTTPServerConnection*, THTTPServerRequest& aRequest, THTTPServerResponse& aResponse) {
  // The patterns are compiled once and shared by all calls. The command is taken from the message
  // tag whatever attributes come before it. A body without a match leaves Command or Id empty.
  static const std::regex command(R"re(<message[^>]*\scommand="([^"]*)")re");
  static const std::regex id(R"re(<id>([^<]*)</id>)re");
  TFakeRequest q;
  q.Method = aRequest.Method;
  q.URI = aRequest.URI;
  q.Version = aRequest.Version;
  q.Headers = aRequest.Headers;
  q.Body = aRequest.Body;
  q.Command = FirstMatch(q.Body, command);
  q.Id = FirstMatch(q.Body, id);
  q.PeerHost = aRequest.PeerHost;
  q.PeerPort = aRequest.PeerPort;

  TFakeAnswer a;
  bool scripted = false;
  bool connectBack = false;
  std::function<TFakeAnswer(const TFakeRequest&)> onAnswer;
  {
    std::lock_guard<std::mutex> g(FLock);
    // The index is assigned under the lock, so concurrent requests get distinct indexes in the
    // order they were recorded.
    q.Index = static_cast<int>(FRequests.size());
    FRequests.push_back(q);
    // The precedence is a queued script, then the test's handler, then the core. The core runs
    // under the lock, so it handles one request at a time.
    if (!FScript.empty()) {
      a = std::move(FScript.front());
      FScript.pop_front();
      scripted = true;
    } else if (FOnAnswer) {
      // The handler is copied and called after the lock is released, so it may call Script,
      // Requests or other locked members without deadlocking on the non-recursive mutex.
      onAnswer = FOnAnswer;
    } else {
      a = CoreAnswer(q);
    }
    connectBack = FConnectBackOnHello;
  }
  if (!scripted && onAnswer) a = onAnswer(q);

  // A scripted answer counts too. It must have status 200 and contain the quoted hello_rsp
  // command. An existing live callback is kept, so repeated hellos connect only once. A failed
  // connect is swallowed so the hello answer still goes out.
  if (q.Command == "hello" && connectBack && a.Status == 200 &&
      a.Body.find("\"hello_rsp\"") != std::string::npos && !CallbackConnected()) {
    try {
      ConnectBack();
    } catch (...) {
      // the client then reports that the platform did not connect
    }
  }

  aResponse.Status = a.Status;
  aResponse.Reason = HTTPReasonPhrase(a.Status);
  // A 204 is always sent without a body; its content type is dropped only when the answer carried
  // no body either.
  aResponse.ContentType = a.Body.empty() && a.Status == 204 ? std::string() : a.ContentType;
  aResponse.Body = a.Status == 204 ? std::string() : a.Body;
  for (const auto& f : a.Headers.Fields()) aResponse.Headers.Add(f.first, f.second);
  // With Close set, the server closes the connection after this response.
  if (a.Close) aResponse.KeepAlive = false;
}

// Returns a copy taken under the lock, so the caller may keep it while requests keep arriving.
std::vector<TFakeRequest> TFakePlatform::Requests() {
  std::lock_guard<std::mutex> g(FLock);
  return FRequests;
}

std::vector<std::string> TFakePlatform::Commands() {
  std::lock_guard<std::mutex> g(FLock);
  std::vector<std::string> r;
  for (const auto& q : FRequests) r.push_back(q.Command);
  return r;
}

int TFakePlatform::RequestCount() {
  std::lock_guard<std::mutex> g(FLock);
  return static_cast<int>(FRequests.size());
}

// Polls the count until it reaches aCount; false when the timeout passes first.
bool TFakePlatform::WaitForRequests(int aCount, int aTimeoutMs) {
  return WaitFor([&] { return RequestCount() >= aCount; }, aTimeoutMs);
}

bool TFakePlatform::DropClientConnections(int aTimeoutMs) {
  {
    // The connections are stopped while their list is locked. The lock is released before the
    // wait, so connections that end can leave the list and the count can reach zero.
    auto list = FServer.LockConnections();
    for (THTTPServerConnection* c : list.List()) c->Stop();
  }
  return WaitFor([&] { return FServer.ConnectionCount() == 0; }, aTimeoutMs);
}

// XA_IP_GP_XA with port 0 lets the client's callback server take any free port; AttachClient later
// reads the real one.
TStringList TFakePlatform::ClientParams() const {
  TStringList p;
  p.SetValues("GP_IP_XA_GP", Address());
  p.SetValues("GP_PATH", "/gp");
  p.SetValues("XA_IP_GP_XA", "127.0.0.1:0");
  p.SetValues("XA_PATH", "/xa");
  p.SetValues("USER", "user");
  p.SetValues("PASSWORD", "secret");
  return p;
}

void TFakePlatform::AttachClient(TLORKClient& aClient) {
  TLORKClient* client = &aClient;
  // The lambda keeps a raw pointer, so the client must outlive any hello that triggers a
  // connect-back. It yields port 0 while the callback server has no listening address.
  FCallbackPort = [client] {
    auto addresses = client->CallbackServer()->ListeningAddresses();
    return addresses.empty() ? 0 : addresses.front().Port;
  };
}

void TFakePlatform::SetCallbackTLS(const TTLSSettings& aTLS) {
  std::lock_guard<std::mutex> g(FCallbackLock);
  FCallbackTLS = std::make_unique<TTLSSettings>(aTLS);
}

void TFakePlatform::ConnectBack() {
  // The port is read before FCallbackLock is taken. Without an attached client it is 0 and the
  // connect fails. The old connection is replaced only after the new one connects.
  int port = FCallbackPort ? FCallbackPort() : 0;
  std::lock_guard<std::mutex> g(FCallbackLock);
  auto c = std::make_unique<THTTPClient>();
  c->SetHost("127.0.0.1");
  c->SetPort(port);
  c->SetConnectTimeout(5000);
  if (FCallbackTLS) c->SetTLS(*FCallbackTLS);
  c->Connect();
  FCallback = std::move(c);
}

bool TFakePlatform::CallbackConnected() {
  std::lock_guard<std::mutex> g(FCallbackLock);
  return FCallback && FCallback->Connected();
}

void TFakePlatform::CloseCallback() {
  std::lock_guard<std::mutex> g(FCallbackLock);
  FCallback.reset();
}

THTTPClientResponse TFakePlatform::PostCallback(const std::string& aBody, const std::string& aPath,
                                                const std::string& aExtraHeaders, int aTimeoutMs) {
  // aExtraHeaders is inserted just before the blank line, so each header in it must end with CRLF.
  // Content-Length counts the body's bytes. The send and the read take the lock separately.
  SendCallbackRaw("POST " + aPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: " +
                  std::to_string(aBody.size()) + "\r\n" + aExtraHeaders + "\r\n" + aBody);
  return ReadCallbackResponse(aTimeoutMs);
}

void TFakePlatform::SendCallbackRaw(const std::string& aBytes) {
  std::lock_guard<std::mutex> g(FCallbackLock);
  if (!FCallback) throw ENetError("no callback connection");
  FCallback->Send(aBytes);
}

THTTPClientResponse TFakePlatform::ReadCallbackResponse(int aTimeoutMs) {
  std::lock_guard<std::mutex> g(FCallbackLock);
  if (!FCallback) throw ENetError("no callback connection");
  return FCallback->ReadResponse(aTimeoutMs);
}

bool TFakePlatform::WaitCallbackClosed(int aTimeoutMs) {
  std::lock_guard<std::mutex> g(FCallbackLock);
  // True at once when there is no callback connection at all.
  return !FCallback || FCallback->WaitClosed(aTimeoutMs);
}
