// The callback server's side of the session: which peers may call back, and every HTTP
// request the platform sends, checked, handed to the inbound table and answered in the same
// message. Runs on the callback connection's thread, apart from the resolution at the open.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lork/LORKClient.h"
#include "lork/LORKConsts.h"
#include "lork/LORKXML.h"
#include "net/HTTPTypes.h"
#include "net/HTTPWire.h"

namespace lork {

namespace {

// True when the "Connection" header asks for the connection to end after this answer.
bool WantsClose(const THTTPServerRequest& aRequest) { return httpwire::ConnectionHas(aRequest.Headers, "close"); }

} // namespace

// --- who may call back --------------------------------------------------------------------

void TLORKClient::ResolvePlatformAddresses() {
  std::string host;
  int port = 0;
  // Needed only when no list of callback addresses is set: the platform's own address is
  // then the one allowed.
  if (!ParamValue("GP_IP_GP_XA").empty() || !ParseAddress(ParamValue("GP_IP_XA_GP"), host, port)) host.clear();
  std::vector<std::string> addresses = ResolveHostAddresses(host);
  std::lock_guard<std::mutex> g(FPeerLock);
  FPlatformHost = host;
  FPlatformAddresses = std::move(addresses);
}

bool TLORKClient::CallbackPeerAllowed(const std::string& aPeer) const {
  if (aPeer.empty()) return false;
  const std::string allowed = ParamValue("GP_IP_GP_XA");
  std::string host;
  int port = 0;
  if (allowed.empty()) {
    if (!ParseAddress(ParamValue("GP_IP_XA_GP"), host, port)) return false;
    if (host == aPeer) return true;
    // Never a name lookup here: this runs for every connection.
    std::lock_guard<std::mutex> g(FPeerLock);
    return host == FPlatformHost &&
           std::find(FPlatformAddresses.begin(), FPlatformAddresses.end(), aPeer) != FPlatformAddresses.end();
  }
  for (int pos = 1; pos <= static_cast<int>(allowed.size());)
    if (NextAddress(allowed, host, port, pos) && host == aPeer) return true;
  return false;
}

// --- the wait for the session -----------------------------------------------------------------

void TLORKClient::SessionChanged() {
  { std::lock_guard<std::mutex> g(FSessionLock); }
  FSessionChanged.notify_all();
}

void TLORKClient::WaitForSession(THTTPServerConnection* AThread) {
  if (SessionActive()) return;
  // A Stop() of the connection (the close, the server stopping) ends the wait at once.
  class TStopWake {
  public:
    TStopWake(TLORKClient& aClient, THTTPServerConnection* AThread) : FThread(AThread) {
      if (FThread) FThread->SetStopWake([&aClient] { aClient.SessionChanged(); });
    }
    ~TStopWake() {
      if (FThread) FThread->SetStopWake(nullptr);
    }
    TStopWake(const TStopWake&) = delete;
    TStopWake& operator=(const TStopWake&) = delete;

  private:
    THTTPServerConnection* FThread;
  } wake(*this, AThread);

  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(FSessionLock);
  for (;;) {
    if (SessionActive()) return;
    const int limit = HTTPReadTimeout();
    const auto deadline = start + std::chrono::milliseconds(limit < 0 ? 0 : limit);
    if (limit < 0 || (AThread && AThread->StopRequested()) || std::chrono::steady_clock::now() >= deadline)
      throw Exception(SOperationAborted);
    FSessionChanged.wait_until(lock, deadline);
  }
}

// --- the requests ------------------------------------------------------------------------

void TLORKClient::HandleCallbackRequest(THTTPServerConnection* AThread, THTTPServerRequest& aRequest,
                                        THTTPServerResponse& aResponse) {
  TryLog(lcCallbackRequestLine, aRequest.RequestLine());
  TryLog(lcCallbackRequestHeaders, aRequest.Headers.Text());
  if (!aRequest.Body.empty()) TryLog(lcCallbackRequestBody, aRequest.Body);

  // The server's own rule (HTTP version, its keep-alive setting) comes in as the default;
  // a request that asks for the close always gets it.
  const bool keepAlive = aResponse.KeepAlive && !WantsClose(aRequest);
  auto answer = [&](int aStatus) {
    aResponse.Status = aStatus;
    aResponse.Reason = HTTPReasonPhrase(aStatus);
    aResponse.KeepAlive = keepAlive;
    aResponse.ContentType.clear();
    aResponse.Body.clear();
  };

  // Checked at accept too; the settings may have changed since.
  if (!CallbackPeerAllowed(aRequest.PeerHost)) {
    answer(401);
    // A stranger must not keep the callback server's only connection.
    aResponse.KeepAlive = false;
    return;
  }
  if (aRequest.Method != "POST") return answer(405);
  if (aRequest.ContentType().rfind("text/xml", 0) != 0) return answer(415);
  if (aRequest.Path() != ParamValue("XA_PATH")) return answer(404);

  try {
    WaitForSession(AThread);
    TLORKXML xml;
    xml.SetData(aRequest.Body);
    FInbound.Dispatch(AThread, xml);
    answer(200);
    aResponse.Body = xml.Data();
    aResponse.ContentType = SCallbackContentType;
    UpdateLastActivity();
  } catch (const ESocketError&) {
    throw;
  } catch (const std::exception& e) {
    answer(500);
    aResponse.ContentType = SCallbackErrorContentType;
    aResponse.Body = e.what();
  } catch (...) {
    answer(500);
    aResponse.ContentType = SCallbackErrorContentType;
    aResponse.Body = SCallbackFailed;
  }

  TryLog(lcCallbackStatusLine, "HTTP/1.1 " + std::to_string(aResponse.Status) + " " + aResponse.Reason);
  TryLog(lcCallbackResponseHeaders, aResponse.HeaderText(LORKSoftware));
  TryLog(lcCallbackResponseBody, aResponse.Body);
}

// --- events ---------------------------------------------------------------------------------

void TLORKClient::DoReceiveWAP(THTTPServerConnection* AThread, std::int64_t aId, const std::string& aPhn,
                               const std::string& aHttpHeader, const std::string& aContent,
                               std::string& aRespContentType, bool& aBinary, std::string& aRespContent) {
  if (OnReceiveWAP) OnReceiveWAP(this, AThread, aId, aPhn, aHttpHeader, aContent, aRespContentType, aBinary, aRespContent);
}

void TLORKClient::DoReceiveMMSXML(THTTPServerConnection* AThread, const std::string& aId, const std::string& aFrom,
                                  const std::string& aTo, const std::string& aCC, const std::string& aBCC,
                                  const std::string& aContent) {
  if (OnReceiveMMSXML) OnReceiveMMSXML(this, AThread, aId, aFrom, aTo, aCC, aBCC, aContent);
}

void TLORKClient::DoReceive(THTTPServerConnection* AThread, std::int64_t aId, const std::string& aPhn,
                            const std::string& aAppPhn, Byte aDCS, Byte aESM, bool aBinary, const std::string& aContent,
                            TDateTime aSCTS) {
  if (OnReceive) OnReceive(this, AThread, aId, aPhn, aAppPhn, aDCS, aESM, aBinary, aContent, aSCTS);
}

void TLORKClient::DoError(THTTPServerConnection* AThread, std::int64_t aId, const std::string& aType, int aErrCode) {
  if (OnError) OnError(this, AThread, aId, aType, aErrCode);
}

void TLORKClient::DoAccepted(THTTPServerConnection* AThread, std::int64_t aId, const std::string& aPhn, int aErrCode) {
  if (OnAccepted) OnAccepted(this, AThread, aId, aPhn, aErrCode);
}

void TLORKClient::DoReceipt(THTTPServerConnection* AThread, std::int64_t aId, const std::string& aPhn, TDateTime aSCTS,
                            TDateTime aDelivered) {
  if (OnReceipt) OnReceipt(this, AThread, aId, aPhn, aSCTS, aDelivered);
}

void TLORKClient::DoReceiptMMS(THTTPServerConnection* AThread, const std::string& aId, const std::string& aPhn) {
  if (OnReceiptMMS) OnReceiptMMS(this, AThread, aId, aPhn);
}

} // namespace lork
