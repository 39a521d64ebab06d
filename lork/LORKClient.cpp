/*
 * Runs the client's session: opening, the outbound exchange, ids and busy state. Opening resolves
 * the platform's addresses first, even in designing mode. Outside designing mode it then sets up
 * the HTTP client from the params, starts the one-connection callback server, logs in and waits
 * for the platform to connect, all inside one busy section. Every command goes through Exchange,
 * which posts the XML, logs both sides and parses the reply. Only the outermost Exchange retries a
 * "nak" with err_code 2, by logging in again once. Params, id counters and activity time are
 * guarded by the recursive FLock, and OnBusyChanged fires only when the busy count moves between 0
 * and 1.
 */
#include "lork/LORKClient.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

#include "lork/LORKConsts.h"
#include "support/AuxStr.h"

namespace lork {

void TLORKHTTPRequest::SetHeaders(THTTPHeaders& aHeaders) const {
  THTTPRequestHeader::SetHeaders(aHeaders);
  // Set after the base headers, so this value replaces any Connection header they wrote.
  aHeaders.Set("Connection", "keep-alive");
}

// The request object is replaced so that every post carries the keep-alive header above.
TLORKHTTP::TLORKHTTP() { SetRequest(std::make_unique<TLORKHTTPRequest>()); }

// ---------------------------------------------------------------------------------------

namespace {

// A TLS method value of the settings: 0 none; 1 and 3 name protocols the library no
// longer has, which is said in the setting's own terms before the layer is asked.
TTLSSettings TLSSettingsFor(const TLORKClient& aClient, const std::string& aPrefix, int aMethod) {
  // For example, GP_SSL_METHOD=3 raises an error naming "GP_SSL_METHOD" before any TLS layer is
  // built.
  if (aMethod == smSSLv2 || aMethod == smSSLv3)
    RaiseLORKError(-1, Format(SSSLMethodGone, aPrefix + "_METHOD", aMethod, TLSMethodName(aMethod)));
  TTLSSettings s;
  s.Method = aMethod;
  s.CertFile = aClient.ParamValue(aPrefix + "_CRT");
  s.KeyFile = aClient.ParamValue(aPrefix + "_KEY");
  s.RootCertFile = aClient.ParamValue(aPrefix + "_ROOT_CRT");
  // Only an explicit 0 turns the name check off; it is never left off by accident.
  s.VerifyHost = TrimSpaces(aClient.ParamValue(aPrefix + "_VERIFY_HOST")) != "0";
  return s;
}

// Counts nested Exchange calls. FRequestDepth is 1 only in the outermost call, so Login's own
// exchanges during a retry never retry again.
class TDepthGuard {
public:
  explicit TDepthGuard(int& aDepth) : FDepth(aDepth) { ++FDepth; }
  ~TDepthGuard() { --FDepth; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

private:
  int& FDepth;
};

int MethodSetting(const TLORKClient& aClient, const std::string& aName) {
  // An empty or non-numeric setting reads as 0, which means plain HTTP and no TLS.
  return static_cast<int>(StrToIntDef(aClient.ParamValue(aName), 0));
}

} // namespace

// A busy section for the extent of a scope. End() closes it where a failing OnBusyChanged
// should still reach the caller; when the scope is left by an exception the section is
// closed quietly, so that the first error is the one reported.
class TLORKClient::TBusySection {
public:
  explicit TBusySection(TLORKClient& aClient) : FClient(aClient) { FClient.BeginBusy(); }
  // Closes only a section that End() has not closed. Errors are swallowed, so an exception already
  // leaving the scope stays the one reported.
  ~TBusySection() {
    if (!FOpen) return;
    try {
      FClient.EndBusy();
    } catch (...) {
    }
  }
  TBusySection(const TBusySection&) = delete;
  TBusySection& operator=(const TBusySection&) = delete;
  void End() {
    // Cleared before EndBusy, so a throwing OnBusyChanged does not make the destructor end the
    // section a second time.
    FOpen = false;
    FClient.EndBusy();
  }

private:
  TLORKClient& FClient;
  bool FOpen = true;
};

TLORKClient::TLORKClient(TComponent* aOwner)
    : TLogConnection(aOwner), FHTTPClient(std::make_unique<TLORKHTTP>()), FHTTPServer(std::make_unique<THTTPServer>()) {
  // One callback connection at a time. The idle replacement below keeps a platform reconnect from
  // being locked out.
  FHTTPServer->SetMaxConnections(1);
  FHTTPServer->SetKeepAlive(true);
  FHTTPServer->SetServerSoftware(LORKSoftware);
  FHTTPServer->OnRequest = [this](THTTPServerConnection* AThread, THTTPServerRequest& aRequest,
                                  THTTPServerResponse& aResponse) {
    HandleCallbackRequest(AThread, aRequest, aResponse);
  };
  // Strangers are turned away before anything of theirs is read, and the platform
  // reconnecting takes the slot of a connection that sits idle.
  FHTTPServer->SetReplaceIdle(true);
  FHTTPServer->AcceptPeer = [this](const std::string& aPeer) { return CallbackPeerAllowed(aPeer); };
  FHTTPServer->OnConnected = [this] {
    { std::lock_guard<std::mutex> g(FConnectLock); }
    FConnectChanged.notify_all();
  };
  FHTTPServer->OnPeerRefused = [this](const std::string& aPeer, std::uint16_t aPort) {
    TryLog(lcCallbackRequestLine, Format(SCallbackPeerRefused, aPeer, static_cast<int>(aPort)));
    if (OnPeerRefused) OnPeerRefused(this, aPeer);
  };
  THTTPRequestHeader& r = FHTTPClient->Request();
  r.SetContentType("text/xml charset=utf-8");
  r.SetAccept("text/xml");
  r.SetAcceptCharset("utf-8");
  r.SetUserAgent(LORKSoftware);
  FHTTPClient->SetProtocolVersion("1.1");
}

TLORKClient::~TLORKClient() {
  // Closed first, so the logout still runs while the callback server can answer.
  CloseOnDestroy();
  // The server's threads call back into this object: they end before its members go.
  FHTTPServer->Stop();
}

// --- properties ---------------------------------------------------------------------------

TStringList TLORKClient::Params() const {
  // A copy is returned, so callers can walk it without holding FLock.
  std::lock_guard<std::recursive_mutex> g(FLock);
  TStringList copy;
  copy.Assign(FParams);
  return copy;
}

void TLORKClient::SetParams(const TStringList& aValue) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FParams.Assign(aValue);
}

std::string TLORKClient::ParamValue(const std::string& aName) const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FParams.Values(aName);
}

void TLORKClient::SetParamValue(const std::string& aName, const std::string& aValue) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FParams.SetValues(aName, aValue);
}

TNetIntercept* TLORKClient::ServerIntercept() const { return FServerIntercept; }
void TLORKClient::SetServerIntercept(TNetIntercept* aValue) { FServerIntercept = aValue; }
TNetIntercept* TLORKClient::ClientIntercept() const { return FClientIntercept; }

void TLORKClient::SetClientIntercept(TNetIntercept* aValue) {
  // Applied at once, and applied again by PrepareHTTPClient at every open.
  FClientIntercept = aValue;
  FHTTPClient->SetIntercept(aValue);
}

int TLORKClient::HTTPReadTimeout() const { return FHTTPClient->ReadTimeout(); }
void TLORKClient::SetHTTPReadTimeout(int aValue) {
  FHTTPClient->SetReadTimeout(aValue);
  // WaitForSession recomputes its deadline from HTTPReadTimeout on every pass, so the new value
  // takes effect at once.
  SessionChanged(); // a callback that waits for the session goes by the new limit
}

// --- open and close -----------------------------------------------------------------------

void TLORKClient::DoOpen() {
  // Runs even when designing, so CallbackPeerAllowed has the platform's addresses.
  ResolvePlatformAddresses();
  if (Designing()) return;
  PrepareHTTPClient();
  StartCallbackServer();
  // If the login or the wait throws, the section is closed quietly by the destructor. Only a
  // normal finish reaches End().
  TBusySection busy(*this);
  LogInMainSession();
  WaitForPlatformConnection();
  busy.End();
}

void TLORKClient::PrepareHTTPClient() {
  std::string host;
  int port = 0;
  // An empty or unparseable GP_IP_XA_GP stops the open with SNoHostDefined.
  if (!ParseAddress(ParamValue("GP_IP_XA_GP"), host, port)) RaiseLORKError(-1, SNoHostDefined);
  FHTTPClient->SetHost(host);
  FHTTPClient->SetPort(port);

  std::string bindHost;
  int bindPort = 0;
  if (ParseAddress(ParamValue("XA_IP_XA_GP"), bindHost, bindPort)) {
    FHTTPClient->SetBoundIP(bindHost);
    FHTTPClient->SetBoundPort(bindPort);
  }

  int gpMethod = MethodSetting(*this, "GP_SSL_METHOD");
  if (gpMethod != 0) {
    const TTLSSettings tls = TLSSettingsFor(*this, "GP_SSL", gpMethod);
    FHTTPClient->SetTLS(tls);
    // The warning is raised only when a handler is set. The open goes on either way.
    if (!tls.VerifyHost && OnWarning) OnWarning(this, SVerifyHostOff);
  } else
    FHTTPClient->ClearTLS();
  FHTTPClient->SetIntercept(FClientIntercept);
}

void TLORKClient::StartCallbackServer() {
  // Stopped and cleared first, so a reopen never keeps the bindings or TLS of the previous open.
  FHTTPServer->Stop();
  FHTTPServer->ClearBindings();
  std::string list = ParamValue("XA_IP_GP_XA");
  // With no list, a single binding on the wildcard address with port 0 is used.
  if (list.empty()) list = "0.0.0.0:0";
  // NextAddress advances the 1-based pos; entries that do not parse are skipped without a binding.
  for (int pos = 1; pos <= static_cast<int>(list.size());) {
    std::string ip;
    int listenPort = 0;
    if (NextAddress(list, ip, listenPort, pos)) FHTTPServer->AddBinding(ip, listenPort);
  }

  int xaMethod = MethodSetting(*this, "XA_SSL_METHOD");
  if (xaMethod != 0)
    FHTTPServer->SetTLS(TLSSettingsFor(*this, "XA_SSL", xaMethod));
  else
    FHTTPServer->ClearTLS();
  // A peer that sends its request headers slowly must not hold the only connection.
  int readTimeout = HTTPReadTimeout();
  // A timeout of 0 or below falls back to the server's default. For example, -1 gives
  // THTTPServer::DefaultReadTimeout.
  FHTTPServer->SetReadTimeout(readTimeout > 0 ? readTimeout : THTTPServer::DefaultReadTimeout);
  FHTTPServer->SetIntercept(FServerIntercept);
  FHTTPServer->Start();
}

void TLORKClient::LogInMainSession() {
  try {
    // Login returns false when the reply carries no id. The session is then logged out best-effort
    // and SMainSessionExists is raised. Any failure closes the client before rethrowing.
    if (!Login()) {
      try {
        Logout();
      } catch (...) {
      }
      RaiseLORKError(-1, SMainSessionExists);
    }
  } catch (...) {
    DoClose();
    throw;
  }
}

void TLORKClient::WaitForPlatformConnection() {
  // The platform opens its connection to the callback server after the login; only a
  // connection the server took in (an allowed peer) counts.
  const auto connected = [this] { return FHTTPServer->ConnectionCount() > 0; };
  // In milliseconds; 0 waits with no limit.
  const int limit = FGPHTTPConnectionTimeout;
  bool ok = true;
  {
    std::unique_lock<std::mutex> lock(FConnectLock);
    if (limit == 0)
      FConnectChanged.wait(lock, connected);
    else
      ok = FConnectChanged.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(limit),
                                      connected);
  }
  // On timeout the half-open session is closed before SConnectionNotEstablished is raised.
  if (!ok) {
    DoClose();
    RaiseLORKError(-1, SConnectionNotEstablished);
  }
}

void TLORKClient::DoAfterOpen() {
  // Wakes callbacks blocked in WaitForSession so they go on with their requests.
  FSessionActive = true;
  SessionChanged();
  TLogConnection::DoAfterOpen();
}

void TLORKClient::DoClose() {
  TBusySection busy(*this);
  // Designing mode opened nothing, so there is nothing to tear down.
  if (!Designing()) {
    // Callbacks that arrive during the logout are still served: the platform may
    // deliver receipts up to its "by_rsp".
    if (Active()) {
      // The logout runs before FSessionActive is cleared and before the server stops. Its failure
      // is ignored so the teardown always completes.
      try {
        Logout();
      } catch (...) {
      }
    }
    FSessionActive = false;
    FHTTPClient->Disconnect();
    {
      // Every connection is stopped under the connection lock, each failure ignored. Stop also
      // wakes a callback waiting in WaitForSession.
      auto connections = FHTTPServer->LockConnections();
      for (THTTPServerConnection* c : connections.List()) {
        try {
          c->Stop();
        } catch (...) {
        }
      }
    }
    try {
      FHTTPServer->Stop();
    } catch (...) {
    }
  }
  busy.End();
}

// --- the exchange -----------------------------------------------------------------------------

void TLORKClient::TryLog(Byte aChannel, std::string aText) noexcept {
  // Logging can never fail the exchange or a callback.
  try {
    Log(aChannel, std::move(aText));
  } catch (...) {
  }
}

// Used only for the login body, so the password never reaches the log.
std::string TLORKClient::RequestBodyForLog(const std::string& aBody) const { return MaskPassword(aBody); }

void TLORKClient::Exchange(TLORKXML& aXML, bool aCheckActive) {
  // Login and Logout pass false, since they run before the session is active.
  if (aCheckActive) CheckActive();
  TBusySection busy(*this);
  {
    TDepthGuard depth(FRequestDepth);
    const bool isLogin = aXML.Command() == "hello";
    const std::string body = aXML.Data();
    std::string host;
    int port = 0;
    // The host is read once per call; path and scheme are reread on each attempt.
    if (!ParseAddress(ParamValue("GP_IP_XA_GP"), host, port)) RaiseLORKError(-1, SNoHostDefined);
    for (int attempt = 0;; ++attempt) {
      const std::string path = ParamValue("GP_PATH");
      // Any method of 1 or more means TLS. For example, 2 gives "https" and 0 gives "http".
      const std::string scheme = MethodSetting(*this, "GP_SSL_METHOD") >= 1 ? "https" : "http";
      std::string response;
      try {
        response = FHTTPClient->Post(scheme + "://" + host + ":" + IntToStr(port) + path, body);
      } catch (const ECertificateNameError& e) {
        // A host name mismatch is rethrown with a hint about the verify-host setting.
        throw ECertificateNameError(Format(SVerifyHostHint, e.Message()));
      }

      // Logged only after Post returns, so a failed post writes none of these lines.
      TryLog(lcRequestLine, "POST " + path + " HTTP/" + FHTTPClient->ProtocolVersion());
      TryLog(lcRequestHeaders, FHTTPClient->RequestHeaders().Text());
      if (!body.empty()) TryLog(lcRequestBody, isLogin ? RequestBodyForLog(body) : body);
      TryLog(lcResponseLine, FHTTPClient->ResponseStatusLine());
      TryLog(lcResponseHeaders, FHTTPClient->ResponseHeaders().Text());
      TryLog(lcResponseBody, response);
      UpdateLastActivity();

      // A non-200 answer ends the exchange and leaves aXML holding the request.
      if (FHTTPClient->ResponseCode() != 200) break;
      aXML.SetData(response);
      // Nested calls and any command other than "nak" hand the parsed reply back in aXML.
      if (FRequestDepth != 1 || aXML.Command() != "nak") break;

      const std::string code = aXML.Values("err_code");
      // First "nak" with code 2: log in again. If no id comes back, log out and try once more,
      // else raise SReconnectChildSession. Any failure closes the client before rethrowing.
      if (attempt == 0 && code == "2") {
        // The platform no longer knows the session: log in again once and repeat.
        try {
          if (!Login()) {
            Logout();
            if (!Login()) RaiseLORKError(-1, SReconnectChildSession);
          }
        } catch (...) {
          try {
            Close();
          } catch (...) {
          }
          throw;
        }
        // Reposts the same body. Since attempt is now 1, a second code 2 is not retried.
        continue;
      }
      // A second code 2 closes the client before the error is raised.
      if (code == "2") {
        try {
          Close();
        } catch (...) {
        }
      }
      std::string description = TrimSpaces(aXML.Text("err_desc"));
      long long number = 0;
      // For example, "42" gives 42, while "abc" or "9999999999" (outside int) gives -1.
      int errorCode = TryStrToInt(code, number) && number >= INT_MIN && number <= INT_MAX ? static_cast<int>(number) : -1;
      RaiseLORKError(errorCode, description.empty() ? Format(SNakErrorCode, code)
                                                    : Format(SNakDescription, description, code));
    }
  }
  // Reached only on success; the raise paths end the section quietly.
  busy.End();
}

bool TLORKClient::Login() {
  TLORKXML x;
  x.SetCommand("hello");
  // Both values are escaped before being stored in the message.
  x.SetValues("name", TLORKXML::EscapeValue(ParamValue("USER")));
  x.SetValues("password", TLORKXML::EscapeValue(ParamValue("PASSWORD")));
  Exchange(x, false);
  x.ExpectCommand("hello_rsp");
  // err_code values 1 to 5 map to the five login messages.
  x.CheckError({1, 2, 3, 4, 5}, {SLoginErr1, SLoginErr2, SLoginErr3, SLoginErr4, SLoginErr5}, "err_code");
  std::string id = x.Values("id");
  // VERSION is overwritten on every login, even with an empty "ver".
  SetParamValue("VERSION", x.Values("ver"));
  if (!id.empty()) {
    SetId(idcSMS, StrToId(id));
    // The sum is taken as unsigned, so a large id wraps instead of overflowing a signed value. For
    // example, SMS id 100 sets the MMS counter to 100 + MMSIdBase.
    SetId(idcMMS, static_cast<std::int64_t>(static_cast<std::uint64_t>(GetId(idcSMS)) + static_cast<std::uint64_t>(MMSIdBase)));
    if (OnLogin) OnLogin(this, id);
  }
  // An empty id leaves the counters and OnLogin untouched.
  return !id.empty();
}

void TLORKClient::Logout() {
  TLORKXML x;
  x.SetCommand("by");
  Exchange(x, false);
  x.ExpectCommand("by_rsp");
  x.CheckError({}, {}, "err_code");
}

// Any failure, including an inactive client, gives false instead of an exception.
bool TLORKClient::InquireLink() {
  try {
    TLORKXML x;
    x.SetCommand("inquire_link");
    Exchange(x, true);
    x.ExpectCommand("inq_rsp");
    return true;
  } catch (...) {
    return false;
  }
}

// --- outbound commands -------------------------------------------------------------------------

std::int64_t TLORKClient::SendSMS(const std::string& aMsisdn, const std::string& aAppAddr, bool aMMS, int aFlags,
                                  TDateTime aDelivery, TDateTime aExpiration, Byte aESM, Byte aDCS,
                                  const std::string& aBillMsisdn, const std::string& aEvBillId,
                                  const std::string& aBillKey, bool aBinary, const std::string& aText,
                                  std::int64_t aId) {
  // The outbound commands below all hand their arguments unchanged to FRequests and return its
  // result.
  return FRequests.SendSMS(aMsisdn, aAppAddr, aMMS, aFlags, aDelivery, aExpiration, aESM, aDCS, aBillMsisdn, aEvBillId,
                           aBillKey, aBinary, aText, aId);
}

// Each call increments the SMS counter, so two calls never return the same value.
std::int64_t TLORKClient::TakeSMSId() { return NextId(idcSMS); }

std::int64_t TLORKClient::SendMMS(const std::string& aFrom, const std::string& aTo, const std::string& aCC,
                                  const std::string& aBCC, const std::string& aBillKey,
                                  const std::string& aEvBillId, const std::string& aBillMsisdn,
                                  const std::string& aContent, std::string& aMessageId) {
  return FRequests.SendMMS(aFrom, aTo, aCC, aBCC, aBillKey, aEvBillId, aBillMsisdn, aContent, aMessageId);
}

std::int64_t TLORKClient::AddNick(const std::string& aMsisdn, const std::string& aNick) {
  return FRequests.AddNick(aMsisdn, aNick);
}

std::int64_t TLORKClient::DeleteNick(const std::string& aMsisdn, const std::string& aNick) {
  return FRequests.DeleteNick(aMsisdn, aNick);
}

std::int64_t TLORKClient::RetrieveNicks(const std::string& aMsisdn, TStringList* aNicks) {
  return FRequests.RetrieveNicks(aMsisdn, aNicks);
}

std::int64_t TLORKClient::ModifyNick(const std::string& aMsisdn, const std::string& aOldNick,
                                     const std::string& aNewNick) {
  return FRequests.ModifyNick(aMsisdn, aOldNick, aNewNick);
}

std::int64_t TLORKClient::ChangeScore(const std::string& aMsisdn, const std::string& aNick, int& aTotal, int& aGame,
                                      int& aNickScore, int aScore, bool aRelative, const std::string& aType) {
  return FRequests.ChangeScore(aMsisdn, aNick, aTotal, aGame, aNickScore, aScore, aRelative, aType);
}

std::int64_t TLORKClient::DisplayCredits(const std::string& aMsisdn, const std::string& aEvBillId, int& aFree,
                                         int& aCredit) {
  return FRequests.DisplayCredits(aMsisdn, aEvBillId, aFree, aCredit);
}

// --- ids, activity, busy sections ---------------------------------------------------------

std::int64_t TLORKClient::NextId(Byte aCounter) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // The counter index is taken modulo 5, so counter 7 uses slot 2. After SetId(c, 10), the next id
  // is 11.
  return static_cast<std::int64_t>(++FIdCounter[aCounter % 5]);
}

std::int64_t TLORKClient::GetId(Byte aCounter) const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return static_cast<std::int64_t>(FIdCounter[aCounter % 5]);
}

void TLORKClient::SetId(Byte aCounter, std::int64_t aValue) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // Stored as unsigned; a negative value keeps its bit pattern and reads back unchanged through
  // GetId.
  FIdCounter[aCounter % 5] = static_cast<std::uint64_t>(aValue);
}

void TLORKClient::UpdateLastActivity() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FLastActivity.store(GetTickCount(), std::memory_order_relaxed);
}

void TLORKClient::BeginBusy() {
  // Only the 0 to 1 step raises OnBusyChanged; nested sections just count.
  if (FBusyCount++ != 0) return;
  try {
    DoBusyChanged(true);
  } catch (...) {
    // Undoing the increment keeps the count balanced, since the caller will not call EndBusy.
    --FBusyCount; // the section did not begin
    throw;
  }
}

void TLORKClient::EndBusy() {
  // An extra EndBusy at 0 is ignored, so the count never goes negative.
  if (FBusyCount <= 0) return;
  if (--FBusyCount == 0) DoBusyChanged(false);
}

void TLORKClient::DoBusyChanged(bool aBusy) {
  if (OnBusyChanged) OnBusyChanged(this, aBusy);
}

} // namespace lork
