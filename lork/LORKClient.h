#pragma once
// TLORKClient: the protocol client component. It holds the session with the Game
// platform: its settings (Params), the open (callback server up, "hello", wait for the
// platform's callback connection) and close ("by"), the one request/response exchange on
// which every command rests, the re-login when the platform has lost the session, the
// keep-alive and the message ids. The outbound commands are built and read by
// TLORKRequests (LORKRequests.h) and the platform's callbacks handled by the table of
// TLORKInbound (LORKInbound.h); the client's methods of the same names hand over to them.
//
// Threads: open, close, exchanges and commands run on the caller's thread (one at a
// time); callbacks arrive on the callback server's connection thread. The lock guards the
// id counters, LastActivity and Params.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connect/Connect.h"
#include "lork/LORKInbound.h"
#include "lork/LORKRequests.h"
#include "lork/LORKValues.h"
#include "lork/LORKXML.h"
#include "net/HTTPClient.h"
#include "net/HTTPServer.h"
#include "net/HTTPTypes.h"
#include "support/StringList.h"
#include "support/SysUtils.h"

namespace lork {

// Log channels of the traffic (bit 0x20: the callback server's side).
inline constexpr Byte lcRequestLine = 0x49;       // I: request line sent
inline constexpr Byte lcRequestHeaders = 0x51;    // Q: request header lines sent
inline constexpr Byte lcRequestBody = 0x41;       // A: request body sent
inline constexpr Byte lcResponseLine = 0x4A;      // J: status line received
inline constexpr Byte lcResponseHeaders = 0x52;   // R: response header lines received
inline constexpr Byte lcResponseBody = 0x42;      // B: response body received
inline constexpr Byte lcCallbackRequestLine = 0x6A;     // j
inline constexpr Byte lcCallbackRequestHeaders = 0x72;  // r
inline constexpr Byte lcCallbackRequestBody = 0x62;     // b
inline constexpr Byte lcCallbackStatusLine = 0x69;      // i
inline constexpr Byte lcCallbackResponseHeaders = 0x71; // q
inline constexpr Byte lcCallbackResponseBody = 0x61;    // a

inline constexpr const char* LORKSoftware = "LORK component library 1.00";

using TBusyChanged = std::function<void(TComponent* Sender, bool aBusy)>;
using TReceiveEvent =
    std::function<void(TComponent* Sender, THTTPServerConnection* AThread, std::int64_t aId, const std::string& aPhn,
                       const std::string& aAppPhn, Byte aDCS, Byte aESM, bool aBinary, const std::string& aContent,
                       TDateTime aSCTS)>;
using TReceiveWAPEvent =
    std::function<void(TComponent* Sender, THTTPServerConnection* AThread, std::int64_t aId, const std::string& aPhn,
                       const std::string& aHttpHeader, const std::string& aContent, std::string& aRespContentType,
                       bool& aBinary, std::string& aRespContent)>;
using TReceiveMMSXMLEvent =
    std::function<void(TComponent* Sender, THTTPServerConnection* AThread, const std::string& aId,
                       const std::string& aFrom, const std::string& aTo, const std::string& aCC,
                       const std::string& aBCC, const std::string& aContent)>;
using TErrorEvent = std::function<void(TComponent* Sender, THTTPServerConnection* AThread, std::int64_t aId,
                                       const std::string& aType, int aErrCode)>;
using TAcceptedEvent = std::function<void(TComponent* Sender, THTTPServerConnection* AThread, std::int64_t aId,
                                          const std::string& aPhn, int aErrCode)>;
using TReceiptEvent = std::function<void(TComponent* Sender, THTTPServerConnection* AThread, std::int64_t aId,
                                         const std::string& aPhn, TDateTime aSCTS, TDateTime aDelivered)>;
using TPeerRefusedEvent = std::function<void(TComponent* Sender, const std::string& aPeerHost)>;
using TWarningEvent = std::function<void(TComponent* Sender, const std::string& aText)>;
using TLoginEvent = std::function<void(TComponent* Sender, const std::string& aSession)>;
using TReceiptMMSEvent = std::function<void(TComponent* Sender, THTTPServerConnection* AThread,
                                            const std::string& aId, const std::string& aPhn)>;

// The request-header object of the client: every request carries "Connection: keep-alive".
class TLORKHTTPRequest : public THTTPRequestHeader {
public:
  void SetHeaders(THTTPHeaders& aHeaders) const override;
};

// The client's HTTP client: the networking layer's client with TLORKHTTPRequest.
class TLORKHTTP : public THTTPClient {
public:
  TLORKHTTP();
};

class TLORKClient : public TLogConnection, private TLORKRequestChannel, private TLORKInboundEvents {
public:
  explicit TLORKClient(TComponent* aOwner = nullptr);
  ~TLORKClient() override;

  // --- published properties ------------------------------------------------------------
  // The session settings. The callback thread reads them while the caller's thread (and
  // the login, which writes "VERSION") may change them, so they are only handed out as a
  // copy and changed through the setters, all under the lock.
  TStringList Params() const;
  void SetParams(const TStringList& aValue);
  // Reads or writes one key under the lock (safe from any thread).
  std::string ParamValue(const std::string& aName) const override;
  void SetParamValue(const std::string& aName, const std::string& aValue);

  TNetIntercept* ServerIntercept() const;
  void SetServerIntercept(TNetIntercept* aValue);
  TNetIntercept* ClientIntercept() const;
  void SetClientIntercept(TNetIntercept* aValue);
  // Read time-out of the HTTP client in ms (0 = no limit); also how long a callback that
  // arrives before the session is open waits for it. Safe to read from any thread.
  int HTTPReadTimeout() const;
  void SetHTTPReadTimeout(int aValue);
  // How long the open waits for the platform's callback connection, ms; 0 = no limit.
  int GPHTTPConnectionTimeout() const { return FGPHTTPConnectionTimeout; }
  void SetGPHTTPConnectionTimeout(int aValue) { FGPHTTPConnectionTimeout = aValue; }

  TBusyChanged OnBusyChanged;
  TReceiveWAPEvent OnReceiveWAP;
  TReceiveMMSXMLEvent OnReceiveMMSXML;
  TReceiveEvent OnReceive;
  TErrorEvent OnError;
  TAcceptedEvent OnAccepted;
  TReceiptEvent OnReceipt;
  TReceiptMMSEvent OnReceiptMMS;
  // A connection to the callback server was refused for its source address (on the
  // callback server's accepting thread).
  TPeerRefusedEvent OnPeerRefused;
  // A setting weakens the session's safety (on the opening thread, during the open).
  TWarningEvent OnWarning;
  // A login succeeded with the session id the platform gave (the base of the SMS ids): the
  // open's, and each re-login when the platform had lost the session (the caller's thread).
  TLoginEvent OnLogin;

  // --- public ---------------------------------------------------------------------------
  TLORKHTTP* HTTPClient() const { return FHTTPClient.get(); }
  // The callback server (its listening addresses tell the port chosen for port 0).
  THTTPServer* CallbackServer() const { return FHTTPServer.get(); }
  // Tick (GetTickCount) of the last completed exchange in either direction.
  std::uint32_t LastActivity() const { return FLastActivity.load(std::memory_order_relaxed); }
  // Active as seen from another thread (the callback thread): true from the end of a
  // successful open until the close begins.
  bool SessionActive() const { return FSessionActive.load(); }

  // Sends the message and replaces its content with the answer; aCheckActive requires an
  // open session first. Re-logs in once when the platform answers "nak" with code 2.
  void Exchange(TLORKXML& aXML, bool aCheckActive) override;
  // The keep-alive; false on any failure, never raises.
  bool InquireLink();

  // --- outbound commands (TLORKRequests) ------------------------------------------------
  // aId: see TLORKRequests::SendSMS; TakeSMSId takes the next one for it.
  std::int64_t TakeSMSId();
  std::int64_t SendSMS(const std::string& aMsisdn, const std::string& aAppAddr, bool aMMS, int aFlags,
                       TDateTime aDelivery, TDateTime aExpiration, Byte aESM, Byte aDCS,
                       const std::string& aBillMsisdn, const std::string& aEvBillId, const std::string& aBillKey,
                       bool aBinary, const std::string& aText, std::int64_t aId = 0);
  std::int64_t SendMMS(const std::string& aFrom, const std::string& aTo, const std::string& aCC,
                       const std::string& aBCC, const std::string& aBillKey, const std::string& aEvBillId,
                       const std::string& aBillMsisdn, const std::string& aContent, std::string& aMessageId);
  std::int64_t AddNick(const std::string& aMsisdn, const std::string& aNick);
  std::int64_t DeleteNick(const std::string& aMsisdn, const std::string& aNick);
  std::int64_t RetrieveNicks(const std::string& aMsisdn, TStringList* aNicks);
  std::int64_t ModifyNick(const std::string& aMsisdn, const std::string& aOldNick, const std::string& aNewNick);
  std::int64_t ChangeScore(const std::string& aMsisdn, const std::string& aNick, int& aTotal, int& aGame,
                           int& aNickScore, int aScore, bool aRelative, const std::string& aType);
  std::int64_t DisplayCredits(const std::string& aMsisdn, const std::string& aEvBillId, int& aFree, int& aCredit);

  // --- callbacks (LORKCallback.cpp) ------------------------------------------------------
  // The callback server's request handler; runs on the connection's thread.
  void HandleCallbackRequest(THTTPServerConnection* AThread, THTTPServerRequest& aRequest,
                             THTTPServerResponse& aResponse);

protected:
  void DoOpen() override;
  void DoClose() override;
  void DoAfterOpen() override;

  // The events of the inbound table: each fires its On... handler.
  void DoReceiveWAP(THTTPServerConnection* AThread, std::int64_t aId, const std::string& aPhn,
                    const std::string& aHttpHeader, const std::string& aContent, std::string& aRespContentType,
                    bool& aBinary, std::string& aRespContent) override;
  void DoReceiveMMSXML(THTTPServerConnection* AThread, const std::string& aId, const std::string& aFrom,
                       const std::string& aTo, const std::string& aCC, const std::string& aBCC,
                       const std::string& aContent) override;
  void DoReceive(THTTPServerConnection* AThread, std::int64_t aId, const std::string& aPhn,
                 const std::string& aAppPhn, Byte aDCS, Byte aESM, bool aBinary, const std::string& aContent,
                 TDateTime aSCTS) override;
  void DoError(THTTPServerConnection* AThread, std::int64_t aId, const std::string& aType, int aErrCode) override;
  void DoAccepted(THTTPServerConnection* AThread, std::int64_t aId, const std::string& aPhn, int aErrCode) override;
  void DoReceipt(THTTPServerConnection* AThread, std::int64_t aId, const std::string& aPhn, TDateTime aSCTS,
                 TDateTime aDelivered) override;
  void DoReceiptMMS(THTTPServerConnection* AThread, const std::string& aId, const std::string& aPhn) override;
  virtual void DoBusyChanged(bool aBusy);

  // Sets LastActivity to the current tick under the lock.
  void UpdateLastActivity();
  // Log that never fails the caller: errors of the logger or of OnFormatLog are dropped.
  void TryLog(Byte aChannel, std::string aText) noexcept;

private:
  // Reaches the ids, the busy count and the peer check in tests.
  friend class TLORKClientProbe;
  class TBusySection;

  // --- ids and busy sections --------------------------------------------------------------
  std::int64_t NextId(Byte aCounter) override;
  std::int64_t GetId(Byte aCounter) const;
  void SetId(Byte aCounter, std::int64_t aValue);
  void BeginBusy();
  void EndBusy();
  int BusyCount() const { return FBusyCount; }

  // --- the steps of the open ----------------------------------------------------------------
  // Resolves, when no list of callback addresses is set, the platform's name to the
  // addresses a callback may come from.
  void ResolvePlatformAddresses();
  // Points the HTTP client at the platform: address, local address, TLS, intercept.
  void PrepareHTTPClient();
  // (Re)starts the callback server on the configured bindings.
  void StartCallbackServer();
  // Logs in; a child session is logged out again and fails the open.
  void LogInMainSession();
  // Waits, at most GPHTTPConnectionTimeout, for the platform's callback connection.
  void WaitForPlatformConnection();

  bool Login();
  void Logout();
  // Whether a callback may come from aPeer (an address as text): one of the addresses of
  // "GP_IP_GP_XA" (ports are not compared) or, without that list, an address of the
  // platform of "GP_IP_XA_GP", whose name is resolved once at each open.
  bool CallbackPeerAllowed(const std::string& aPeer) const;
  // A callback that arrives while the open is still running waits for the session: at
  // most HTTPReadTimeout ms, and no longer than its connection is wanted.
  void WaitForSession(THTTPServerConnection* AThread);
  // Wakes the callbacks that wait for the session to re-check it.
  void SessionChanged();
  std::string RequestBodyForLog(const std::string& aBody) const;

  TStringList FParams;
  // The open waits here for the platform's callback connection; the callback server
  // signals each connection it takes in.
  std::mutex FConnectLock;
  std::condition_variable FConnectChanged;
  // Callbacks wait here for the session; signalled when it becomes active, when the read
  // time-out changes, and when their connection is stopped.
  std::mutex FSessionLock;
  std::condition_variable FSessionChanged;
  std::unique_ptr<TLORKHTTP> FHTTPClient;
  std::unique_ptr<THTTPServer> FHTTPServer;
  mutable std::recursive_mutex FLock;
  int FBusyCount = 0;
  int FRequestDepth = 0;
  std::uint64_t FIdCounter[5] = {0, 0, 0, 0, static_cast<std::uint64_t>(MMSIdBase)};
  int FGPHTTPConnectionTimeout = 0;
  std::atomic<std::uint32_t> FLastActivity{0};
  std::atomic<bool> FSessionActive{false};
  TNetIntercept* FServerIntercept = nullptr;
  TNetIntercept* FClientIntercept = nullptr;
  mutable std::mutex FPeerLock;
  std::string FPlatformHost;                   // the host the addresses below were resolved for
  std::vector<std::string> FPlatformAddresses;
  TLORKRequests FRequests{*this};
  TLORKInbound FInbound{*this};
};

} // namespace lork
