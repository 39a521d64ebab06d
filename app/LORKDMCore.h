#pragma once
// The window-free heart of the client application: it ties the protocol client to the two
// loggers and the application INI file. It applies the settings when the client opens,
// writes one event-log line per connection change and per event the platform delivers,
// separates the HTTP trace, answers WAP requests, and runs the maintenance tick (keep-alive
// and reconnection). The desktop program's data module and lorkctl both build on it; the
// caller owns the client, the loggers and the INI file, and calls Tick() every 200 ms.
//
// Every event of the client and of the session goes through the core's event hub
// (Events()); the event-log lines are the hub's first observer.
//
// Threads: everything but the receive handlers and LORKClientFormatLog runs on the
// thread that runs the session (TLORKSession's worker, or the caller's); those two run on
// the callback server's thread too. The state read by other threads (ConnectedAt, the
// flags of the tick, ReconnectPending, the pending connects) is atomic or locked.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/SessionEvents.h"
#include "app/SettingsSchema.h"
#include "support/SysUtils.h"

namespace lork {

class TComponent;
class TConnection;
class TFileLogger;
class TLORKClient;
class TMemIniFile;
class THTTPServerConnection;
class TJournalObserver;
class TOutbox;

// The loggers' settings: the event logger stamps every line and ends every message with a
// line break; the traffic logger divides names, channels and streams only. Both start
// closed with AutoOpen and "NUL" as their file.
void ConfigureEventLogger(TFileLogger& aLogger);
void ConfigureTrafficLogger(TFileLogger& aLogger);

// The absolute difference of two readings of the 32-bit millisecond tick, taken in 32-bit
// arithmetic so that a wrap of the counter does not disturb it.
std::int64_t TickDistance(std::uint32_t aNow, std::uint32_t aThen);

// The connection-time text for an elapsed time in days: "1 d 2 h 5 s", "3 min ", "".
std::string FormatConnectionTime(TDateTime aElapsed);

class TLORKDMCore {
public:
  // Binds the client's events to the event hub, subscribes the event-log lines and gives the client and both loggers their
  // design settings. The references must outlive this object.
  TLORKDMCore(TLORKClient& aClient, TFileLogger& aLogger, TFileLogger& aHTTPLogger, const TMemIniFile& aIni);
  // Shutdown(), then unbinds the client's events.
  ~TLORKDMCore();
  // Closes the client (with its logout) without the events and lines of a close; the core
  // opens no more. On the thread that runs the session.
  void Shutdown();
  TLORKDMCore(const TLORKDMCore&) = delete;
  TLORKDMCore& operator=(const TLORKDMCore&) = delete;

  TLORKClient& LORKClient() const { return FClient; }
  // The events of the client and of the session (see SessionEvents.h).
  TSessionEventHub& Events() { return FEvents; }
  // The client's Active, readable from any thread without waiting for an exchange (the
  // automation objects ask on theirs).
  bool ClientActive() const;
  TFileLogger& Logger() const { return FLogger; }

  // Opens the message journal of the settings for writing (which prunes it) and records
  // every message from then on; the owner calls it once, after subscribing its observers, so
  // that they hear when it fails. A journal that cannot be opened is published as
  // TEvJournalFailure and the session runs without one, as it does with "NUL".
  void OpenJournal() { OpenJournal(FIni); }
  // The same from a copy of the settings (taken where the file may change meanwhile).
  void OpenJournal(const TMemIniFile& aSettings);
  // Whether OpenJournal has run (a journal that is off or failed leaves Journal() empty).
  bool JournalTried() const { return FJournalTried.load(std::memory_order_acquire); }
  // The journal's writer; nullptr while there is none.
  TJournalObserver* Journal() const { return FJournal.get(); }
  // The journal's outbox; nullptr while there is no journal. Readable from any thread (a
  // request posted to the session wakes a drain through it while the session thread may be
  // opening the journal).
  TOutbox* Outbox() const { return FOutboxSeen.load(std::memory_order_acquire); }
  // True once after each successful open: the session drains the outbox then.
  bool TakeOutboxDue() { return FOutboxDue.exchange(false); }
  // A message was queued from outside the session (a program on the bus): the session
  // sends the outbox at its next turn instead of its next tick. From any thread.
  void WakeOutbox();
  // How the session hears WakeOutbox while it runs (empty: none). The waker is not called
  // after this returns.
  void SetOutboxWaker(std::function<void()> aWaker);
  // Has the session drain the outbox after the request in progress (a batch was queued or
  // resumed), instead of at the next tick.
  void SetOutboxDue() { FOutboxDue = true; }
  TFileLogger& HTTPLogger() const { return FHTTPLogger; }

  // One event-log line on channel 1 (every line of the application but the tick's errors).
  // Control characters of every line (texts of the platform and its subscribers among
  // them) are written as "\xHH", so that no text can forge a line of its own.
  void LogMessage(const std::string& aText);
  // The message of an exception caught by the maintenance tick, on channel 3.
  void LogTickError(const std::string& aText);

  // Every event-log line with its channel, before it reaches the logger (from any thread):
  // lets a console show the lines without the logger's time stamps.
  std::function<void(Byte aChannel, const std::string& aText)> OnLogLine;
  // A log line or a trace text that could not be written (the message of the logger's
  // error; from any thread).
  std::function<void(const std::string& aMessage)> OnLogFailure;
  // Asked before a failed keep-alive rebuilds the connection: true when the owner is
  // ending (lorkctl got SIGINT or SIGTERM during the exchange), so that it can log out at
  // once instead of waiting for a logout, a login and the platform's callback first.
  std::function<bool()> StopRequested;
  // The open step asks it for the login password when the settings file holds none: the
  // password stored for (the INI file's name, the user name) in the secret store, empty
  // when there is none or the store does not answer. The desktop program asks QtKeychain,
  // lorkctl libsecret.
  std::function<std::string(const std::string& aIniFileName, const std::string& aUser)> OnStoredPassword;

  // --- the client's handlers --------------------------------------------------------------
  // The open step: time-outs, both log files and Params from the INI file (the password
  // from OnStoredPassword when the file has none), then the event TEvConnecting, whose line
  // is "Connecting to LORK %s". AfterOpen and AfterClose publish TEvConnected and
  // TEvDisconnected. The receive handlers below are the event-log lines of the platform's
  // events (the log observer calls them).
  void LORKClientBeforeOpen(TConnection* aSender);
  void LORKClientAfterOpen(TConnection* aSender);
  void LORKClientAfterClose(TConnection* aSender);
  void LORKClientFormatLog(TComponent* aSender, Byte aChannel, std::string& aText);
  void LORKClientError(TComponent* aSender, THTTPServerConnection* AThread, std::int64_t aId,
                       const std::string& aType, int aErrCode);
  void LORKClientAccepted(TComponent* aSender, THTTPServerConnection* AThread, std::int64_t aId,
                          const std::string& aPhn, int aErrCode);
  void LORKClientReceipt(TComponent* aSender, THTTPServerConnection* AThread, std::int64_t aId,
                         const std::string& aPhn, TDateTime aSCTS, TDateTime aDelivered);
  void LORKClientReceive(TComponent* aSender, THTTPServerConnection* AThread, std::int64_t aId,
                         const std::string& aPhn, const std::string& aAppPhn, Byte aDCS, Byte aESM, bool aBinary,
                         const std::string& aContent, TDateTime aSCTS);
  // Logs the request and answers it (AnswerWAP).
  void LORKClientReceiveWAP(TComponent* aSender, THTTPServerConnection* AThread, std::int64_t aId,
                            const std::string& aPhn, const std::string& aHttpHeader, const std::string& aContent,
                            std::string& aRespContentType, bool& aBinary, std::string& aRespContent);
  // The answer to every WAP request: "<head>Hello</head>" as text/html; aBinary as passed.
  static void AnswerWAP(std::string& aRespContentType, bool& aBinary, std::string& aRespContent);
  void LORKClientReceiptMMS(TComponent* aSender, THTTPServerConnection* AThread, const std::string& aId,
                            const std::string& aPhn);
  // One event line per refused address and minute, naming the setting that admits it.
  void LORKClientPeerRefused(TComponent* aSender, const std::string& aPeerHost);
  void LORKClientReceiveMMSXML(TComponent* aSender, THTTPServerConnection* AThread, const std::string& aId,
                               const std::string& aFrom, const std::string& aTo, const std::string& aCC,
                               const std::string& aBCC, const std::string& aContent);

  // --- maintenance ------------------------------------------------------------------------
  // Verifies the connection and rebuilds it when it is gone: the keep-alive is sent (when
  // aInquire, or when the platform has closed the idle HTTP connection) on a fresh
  // connection if need be, and only when it fails: close, 500 ms, open. A failed open logs "Cannot connect to socket. I'll try
  // reconnect.", wants a retry unless ReconnectTimeout is 0, and raises again.
  void CheckConnection(bool aInquire);
  // The maintenance tick: a pending connect or a due reconnection, then the keep-alive of
  // an idle link. Errors are logged on channel 3; the tick never raises.
  void Tick();

  // Ticks do nothing until the owner is ready (the desktop: once its window exists).
  bool Ready() const { return FReady; }
  void SetReady(bool aValue) { FReady = aValue; }
  // The tick's timer: commands that must not meet a tick switch it off for their duration.
  bool TickEnabled() const { return FTickEnabled; }
  void SetTickEnabled(bool aValue) { FTickEnabled = aValue; }
  bool TickBusy() const { return FTickBusy; }

  bool ReconnectPending() const { return FReconnectPending; }
  void SetReconnectPending(bool aValue) { FReconnectPending = aValue; }
  std::uint32_t ReconnectStamp() const { return FReconnectStamp; }
  // Open requests of automation objects, served one per tick in the order made. Each has
  // a ticket, so that an object that ends before its request is served takes it along:
  // otherwise objects made and released by the thousand would have the tick reopen a
  // closed client again and again for minutes.
  int PendingConnects() const;
  std::uint64_t AddPendingConnect();
  // Takes the request out of the queue; false when it has been served (or never was).
  bool CancelPendingConnect(std::uint64_t aTicket);
  bool ConnectPending(std::uint64_t aTicket) const;

  // Where the tick reads the millisecond counter (GetTickCount unless replaced by a test).
  void SetTickSource(std::function<std::uint32_t()> aSource) { FTickSource = std::move(aSource); }

  // Seconds, read from the INI file at each open.
  int ReconnectTimeout() const { return FReconnectTimeout; }
  int InquireLinkTimeout() const { return FInquireLinkTimeout; }
  // Local time of the last successful open.
  TDateTime ConnectedAt() const { return FConnectedAt; }
  // The connection-time text for the moment aNow.
  std::string ConnectionTimeText(TDateTime aNow) const { return FormatConnectionTime(aNow - FConnectedAt.load()); }

private:
  void Emit(Byte aChannel, const std::string& aText);
  void ReportLogFailure(const std::string& aMessage);
  // The event-log observer: one line (or two) per event, as the handlers above write them.
  void LogEvent(const TSessionEvent& aEvent);
  std::uint32_t CurrentTick() const { return FTickSource ? FTickSource() : GetTickCount(); }

  TSessionEventHub FEvents; // first in, last out: the client's events point into it
  std::unique_ptr<TJournalObserver> FJournal;
  std::unique_ptr<TOutbox> FOutbox; // after the journal it sends from
  std::atomic<TOutbox*> FOutboxSeen{nullptr};
  std::atomic<bool> FOutboxDue{false};
  std::atomic<bool> FJournalTried{false};
  std::mutex FWakerLock;
  std::function<void()> FOutboxWaker;
  TLORKClient& FClient;
  TFileLogger& FLogger;
  TFileLogger& FHTTPLogger;
  const TMemIniFile& FIni;

  std::atomic<TDateTime> FConnectedAt{0};
  std::uint32_t FReconnectStamp = 0;
  int FReconnectTimeout = 0;
  int FInquireLinkTimeout = 0;
  std::atomic<bool> FTickBusy{false};
  // Written by the main and the callback threads; a lost update only moves a separator.
  std::atomic<Byte> FLastLogChannel{0};
  mutable std::mutex FConnectsLock;
  std::deque<std::uint64_t> FPendingConnects;
  std::uint64_t FNextConnectTicket = 1;
  std::atomic<bool> FReconnectPending{false};
  std::atomic<bool> FReady{true};
  std::atomic<bool> FTickEnabled{true};
  std::function<std::uint32_t()> FTickSource;
  std::mutex FRefusedLock;
  std::map<std::string, std::uint32_t> FRefusedLogged; // address -> tick of its last line
};

} // namespace lork
