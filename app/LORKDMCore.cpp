/*
 * Wires the LORK protocol client to two file loggers, a session event bus and an optional journal
 * with its outbox, and keeps the connection alive. The constructor sets defaults and hooks.
 * BeforeOpen rereads the settings file before each connection, and AfterOpen and AfterClose
 * publish connected and disconnected events. LogEvent, subscribed first, turns session events into
 * event-log lines. Tick, called repeatedly, does one pass at a time: a queued connect request, a
 * due reconnection, or a keep-alive once the link has been quiet too long. The destructor runs
 * Shutdown first, so the client is closed before its hooks are cleared and the journal is
 * released.
 */
#include "app/LORKDMCore.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "app/AppConsts.h"
#include "app/JournalObserver.h"
#include "app/Outbox.h"
#include "connect/Logger.h"
#include "lork/LORKClient.h"
#include "support/AuxStr.h"
#include "support/IniFile.h"
#include "support/StringList.h"

namespace lork {

namespace {

// Channels of the event log: ordinary information lines, and errors caught during Tick.
constexpr Byte ChannelInfo = 1;
constexpr Byte ChannelTickError = 3;
constexpr std::uint32_t ReopenDelay = 500; // ms between the close and the open of a rebuild
constexpr const char* NullDevice = "NUL";
// A refused address gets at most one log line per this interval; see LORKClientPeerRefused.
constexpr std::uint32_t RefusedLogInterval = 60000; // ms between two lines about one refused address
constexpr std::size_t RefusedLogMemory = 1024;      // addresses remembered at most

// An empty file name would make every message of an AutoOpen logger fail; it means no file.
std::string LogFileName(const TMemIniFile& aIni, const TSettingKey& aKey) {
  std::string name = TSettingsSchema::ReadText(aIni, aKey);
  return name.empty() ? NullDevice : name;
}

} // namespace

// The logger is closed and pointed at the null device until BeforeOpen names the configured file;
// AutoOpen opens the file with the first line. The event log adds lfStamp and lfAutoCR, which the
// traffic log leaves off because LORKClientFormatLog adds its own line breaks.
void ConfigureEventLogger(TFileLogger& aLogger) {
  aLogger.Close();
  aLogger.SetAutoOpen(true);
  aLogger.SetLogFlags({lfDivideNames, lfDivideChannels, lfDivideStream, lfStamp, lfAutoCR});
  aLogger.SetMaxLineLength(0);
  aLogger.SetLogFile(NullDevice);
}

void ConfigureTrafficLogger(TFileLogger& aLogger) {
  aLogger.Close();
  aLogger.SetAutoOpen(true);
  aLogger.SetLogFlags({lfDivideNames, lfDivideChannels, lfDivideStream});
  aLogger.SetMaxLineLength(0);
  aLogger.SetLogFile(NullDevice);
}

// Distance between two 32-bit millisecond ticks that survives wraparound: the difference is taken
// modulo 2^32 and read as signed, so it is right while the ticks are under 2^31 ms apart. Example:
// aNow 5 and aThen 0xFFFFFFFB give 10; aNow 0 and aThen 10 also give 10.
std::int64_t TickDistance(std::uint32_t aNow, std::uint32_t aThen) {
  const auto d = static_cast<std::int32_t>(aNow - aThen);
  // Negating in 64 bits keeps the most negative 32-bit value from overflowing.
  return d < 0 ? -static_cast<std::int64_t>(d) : d;
}

// TDateTime counts days, with the time of day as the fraction. Whole days are printed first, and
// the remainder is split into hours, minutes and seconds. Zero parts are left out and milliseconds
// are dropped. Example: 1.5 prints one day and 12 hours.
std::string FormatConnectionTime(TDateTime aElapsed) {
  std::string text;
  // Written as a negated comparison, so zero, negative and NaN values all give an empty text.
  if (!(aElapsed > 0)) return text;
  const double days = std::floor(aElapsed);
  if (days >= 1) text += Format(SElapsedDays, static_cast<long long>(days));
  int h = 0, m = 0, s = 0, ms = 0;
  DecodeTime(aElapsed - days, h, m, s, ms);
  if (h != 0) text += Format(SElapsedHours, h);
  if (m != 0) text += Format(SElapsedMinutes, m);
  if (s != 0) text += Format(SElapsedSeconds, s);
  return text;
}

TLORKDMCore::TLORKDMCore(TLORKClient& aClient, TFileLogger& aLogger, TFileLogger& aHTTPLogger,
                         const TMemIniFile& aIni)
    : FClient(aClient), FLogger(aLogger), FHTTPLogger(aHTTPLogger), FIni(aIni) {
  // The loggers are reset before the client gets its trace logger, so nothing reaches a file until
  // BeforeOpen names one.
  ConfigureTrafficLogger(FHTTPLogger);
  ConfigureEventLogger(FLogger);

  // The client drops the errors of its trace; the owner hears of them all the same.
  FHTTPLogger.OnLogError = [this](TComponent*, const std::string& aMessage) { ReportLogFailure(aMessage); };
  FClient.SetLogger(&FHTTPLogger);
  FClient.SetLogName(SLogName);
  // Defaults only: BeforeOpen replaces them from the settings, and a missing key there keeps the
  // value in force.
  FClient.SetHTTPReadTimeout(5000);
  FClient.SetGPHTTPConnectionTimeout(3000);
  FClient.BeforeOpen = [this](TConnection* s) { LORKClientBeforeOpen(s); };
  FClient.AfterOpen = [this](TConnection* s) { LORKClientAfterOpen(s); };
  FClient.AfterClose = [this](TConnection* s) { LORKClientAfterClose(s); };
  FClient.OnFormatLog = [this](TComponent* s, Byte c, std::string& t) { LORKClientFormatLog(s, c, t); };
  // The event-log lines observe first: every other observer sees an event after its line.
  FEvents.Subscribe([this](const TSessionEvent& aEvent) { LogEvent(aEvent); });
  // The bindings publish the client's callbacks on the event bus. A WAP request is answered by
  // AnswerWAP, the same fixed reply that LORKClientReceiveWAP gives.
  BindClientEvents(FClient, FEvents, [](const TEvReceivedWAP&, std::string& aType, bool& aBinary, std::string& aContent) {
    AnswerWAP(aType, aBinary, aContent);
  });
}

void TLORKDMCore::Shutdown() {
  // The open and close hooks are cleared first, so the final Close neither publishes a disconnect
  // nor rereads settings during teardown. Its errors are swallowed because the core is going away.
  FClient.BeforeOpen = nullptr;
  FClient.AfterOpen = nullptr;
  FClient.AfterClose = nullptr;
  FClient.BeforeClose = nullptr;
  try {
    FClient.Close(); // stops the callback thread before the handlers go away
  } catch (...) {
  }
}

TLORKDMCore::~TLORKDMCore() {
  Shutdown();
  // The journal is released only after Shutdown has closed the client. The format hook and the
  // event bindings are cleared after that.
  FJournal.reset();
  FClient.OnFormatLog = nullptr;
  UnbindClientEvents(FClient);
  FHTTPLogger.OnLogError = nullptr;
}

namespace {
// TOverloaded merges lambdas into one visitor for std::visit. The deduction guide lets
// TOverloaded{...} be written without template arguments.
template <class... F>
struct TOverloaded : F... {
  using F::operator()...;
};
template <class... F>
TOverloaded(F...) -> TOverloaded<F...>;
} // namespace

// Each event kind is routed to its logging handler, with the client as sender. The final generic
// lambda makes any other alternative produce no line, so adding an event kind needs no case here.
void TLORKDMCore::LogEvent(const TSessionEvent& aEvent) {
  TComponent* sender = &FClient;
  std::visit(TOverloaded{
                 [&](const TEvReceived& e) {
                   LORKClientReceive(sender, nullptr, e.Id, e.Phn, e.AppPhn, e.DCS, e.ESM, e.Binary, e.Content, e.SCTS);
                 },
                 [&](const TEvReceivedWAP& e) {
                   std::string type, content; // the answer goes out from the binding
                   bool binary = false;
                   LORKClientReceiveWAP(sender, nullptr, e.Id, e.Phn, e.HttpHeader, e.Content, type, binary, content);
                 },
                 [&](const TEvReceivedMMS& e) {
                   LORKClientReceiveMMSXML(sender, nullptr, e.Id, e.From, e.To, e.CC, e.BCC, e.Content);
                 },
                 [&](const TEvAccepted& e) { LORKClientAccepted(sender, nullptr, e.Id, e.Phn, e.ErrCode); },
                 [&](const TEvReceipt& e) { LORKClientReceipt(sender, nullptr, e.Id, e.Phn, e.SCTS, e.Delivered); },
                 [&](const TEvSMSError& e) { LORKClientError(sender, nullptr, e.Id, e.Type, e.ErrCode); },
                 [&](const TEvReceiptMMS& e) { LORKClientReceiptMMS(sender, nullptr, e.Id, e.Phn); },
                 [&](const TEvPeerRefused& e) { LORKClientPeerRefused(sender, e.PeerHost); },
                 [&](const TEvWarning& e) { LogMessage(e.Text); },
                 [&](const TEvConnecting& e) { LogMessage(Format(SConnectingTo, e.Host)); },
                 [&](const TEvConnected& e) {
                   LogMessage(SConnected);
                   LogMessage(Format(SProtocolVersion, e.Version));
                 },
                 [&](const TEvDisconnected&) { LogMessage(SDisconnected); },
                 [](const auto&) {},
             },
             aEvent);
}

// Any old outbox and journal are dropped first; the outbox goes first because it was built on the
// journal's storage. FOutboxSeen is cleared before the reset and set only after the new outbox
// exists. An exception publishes TEvJournalFailure, and a null journal leaves none. In every case
// FJournalTried is set last.
void TLORKDMCore::OpenJournal(const TMemIniFile& aSettings) {
  FOutboxSeen.store(nullptr, std::memory_order_release);
  FOutbox.reset();
  FJournal.reset();
  std::unique_ptr<TJournal> journal;
  try {
    journal = OpenSessionJournal(aSettings);
  } catch (const std::exception& e) {
    FJournalTried.store(true, std::memory_order_release);
    FEvents.Publish(TEvJournalFailure{e.what()});
    return;
  }
  if (!journal) {
    FJournalTried.store(true, std::memory_order_release);
    return;
  }
  FJournal = std::make_unique<TJournalObserver>(FEvents, std::move(journal));
  TOutboxOptions options;
  // The outbox's send rate comes from the settings on each reopen.
  options.Rate = TSettingsSchema::ReadInt(aSettings, OutboxRateKey);
  FOutbox = std::make_unique<TOutbox>(FJournal->Journal(), std::move(options));
  FOutboxSeen.store(FOutbox.get(), std::memory_order_release);
  FJournalTried.store(true, std::memory_order_release);
}

// The due flag is set before the waker runs, so a waker that starts a drain sees it. The lock
// keeps SetOutboxWaker from replacing the function mid-call.
void TLORKDMCore::WakeOutbox() {
  FOutboxDue = true;
  std::lock_guard<std::mutex> g(FWakerLock);
  if (FOutboxWaker) FOutboxWaker();
}

void TLORKDMCore::SetOutboxWaker(std::function<void()> aWaker) {
  std::lock_guard<std::mutex> g(FWakerLock);
  FOutboxWaker = std::move(aWaker);
}

// Both the direct hook and subscribers to TEvLogFailure get the message.
void TLORKDMCore::ReportLogFailure(const std::string& aMessage) {
  if (OnLogFailure) OnLogFailure(aMessage);
  FEvents.Publish(TEvLogFailure{aMessage});
}

// Control characters are escaped so one message stays one line. OnLogLine sees the line before the
// file does, and a logger exception is reported as a log failure instead of reaching the caller.
void TLORKDMCore::Emit(Byte aChannel, const std::string& aText) {
  const std::string line = EscapeControls(aText);
  if (OnLogLine) OnLogLine(aChannel, line);
  try {
    FLogger.Log(std::string(), aChannel, line);
  } catch (const std::exception& e) {
    ReportLogFailure(e.what());
  }
}

void TLORKDMCore::LogMessage(const std::string& aText) { Emit(ChannelInfo, aText); }

void TLORKDMCore::LogTickError(const std::string& aText) { Emit(ChannelTickError, aText); }

void TLORKDMCore::LORKClientBeforeOpen(TConnection*) {
  using S = TSettingsSchema;
  // These values are read from the INI on every open, so edits take effect on the next connection.
  FReconnectTimeout = S::ReadInt(FIni, SettingKey(SecClient, "ReconnectTimeout"));
  FInquireLinkTimeout = S::ReadInt(FIni, SettingKey(SecClient, "InquireLinkTimeout"));
  FLogger.SetLogFile(LogFileName(FIni, SettingKey(SecClient, "LogFile")));
  FHTTPLogger.SetLogFile(LogFileName(FIni, SettingKey(SecClient, "HttpLogFile")));
  // The client's time-outs keep the value in force when their key is missing.
  FClient.SetGPHTTPConnectionTimeout(
      S::ReadInt(FIni, SettingKey(SecClient, "GPHTTPConnectionTimeout"), FClient.GPHTTPConnectionTimeout()));
  FClient.SetHTTPReadTimeout(S::ReadInt(FIni, SettingKey(SecClient, "HttpReadTimeout"), FClient.HTTPReadTimeout()));
  FClient.HTTPClient()->SetConnectTimeout(
      S::ReadInt(FIni, SettingKey(SecClient, "HttpConnectTimeout"), FClient.HTTPClient()->ConnectTimeout()));
  // The whole LORK section becomes the client's parameters. When its Password is empty,
  // OnStoredPassword may supply one, looked up by the INI file's name and the User value; an empty
  // answer leaves it empty.
  TStringList lines;
  FIni.ReadSectionLines(SecLORK, lines);
  constexpr std::string_view password = SettingKey(SecLORK, "Password").Name;
  if (OnStoredPassword && lines.Values(password).empty()) {
    const std::string stored = OnStoredPassword(FIni.FileName(), lines.Values(SettingKey(SecLORK, "User").Name));
    if (!stored.empty()) lines.SetValues(password, stored);
  }
  FClient.SetParams(lines);
  // The connecting event names the host taken from the parameters just set.
  FEvents.Publish(TEvConnecting{FClient.ParamValue("GP_IP_XA_GP")});
}

void TLORKDMCore::LORKClientAfterOpen(TConnection*) {
  // A successful open ends any pending reconnection and marks the outbox due, so queued messages
  // go out on the new session.
  FReconnectPending = false;
  const TDateTime at = Now();
  FConnectedAt = at;
  FOutboxDue = true;
  FEvents.Publish(TEvConnected{FClient.ParamValue("VERSION"), at});
}

void TLORKDMCore::LORKClientAfterClose(TConnection*) { FEvents.Publish(TEvDisconnected{}); }

// Only channels with bit 0x40 are reshaped. When bits 0x60 differ from those of the last written
// channel, a rule of 40 '<' characters (bit 0x20 set) or '>' characters goes before the text. When
// bits 0x10 and 0x08 are clear, a line break is appended. Example: after channel 0x40, channel
// 0x60 gets a '<' rule and a trailing break.
void TLORKDMCore::LORKClientFormatLog(TComponent*, Byte aChannel, std::string& aText) {
  if (aChannel & 0x40) {
    const Byte last = FLastLogChannel.load(std::memory_order_relaxed);
    if ((aChannel & 0x60) != (last & 0x60))
      aText = RepeatStr((aChannel & 0x20) ? "<" : ">", 40) + "\r\n" + aText;
    if ((aChannel & 0x58) == 0x40) aText += "\r\n";
  }
  // Empty text leaves the remembered channel unchanged, so it cannot trigger or suppress a rule.
  if (!aText.empty()) FLastLogChannel.store(aChannel, std::memory_order_relaxed);
}

void TLORKDMCore::LORKClientError(TComponent*, THTTPServerConnection*, std::int64_t aId, const std::string& aType,
                                  int aErrCode) {
  // Ids are printed as unsigned values.
  LogMessage(Format(SEvError, static_cast<std::uint64_t>(aId), aType, aErrCode));
}

void TLORKDMCore::LORKClientAccepted(TComponent*, THTTPServerConnection*, std::int64_t aId,
                                     const std::string& aPhn, int aErrCode) {
  LogMessage(Format(SEvAccepted, static_cast<std::uint64_t>(aId), aPhn, aErrCode));
}

void TLORKDMCore::LORKClientReceipt(TComponent*, THTTPServerConnection*, std::int64_t aId, const std::string& aPhn,
                                    TDateTime aSCTS, TDateTime aDelivered) {
  // A date the platform left out (or sent unreadable) reads as the zero date, 30.12.1899 in
  // the line's format: nothing is printed for it.
  const auto date = [](TDateTime aValue) { return aValue == 0 ? std::string() : DateTimeToStr(aValue); };
  LogMessage(Format(SEvReceipt, static_cast<std::uint64_t>(aId), aPhn, date(aSCTS), date(aDelivered)));
}

void TLORKDMCore::LORKClientReceive(TComponent*, THTTPServerConnection*, std::int64_t aId, const std::string& aPhn,
                                    const std::string&, Byte aDCS, Byte aESM, bool aBinary,
                                    const std::string& aContent, TDateTime aSCTS) {
  // Binary content is logged as hexadecimal text; other content is logged as received.
  LogMessage(Format(SEvReceive, static_cast<std::uint64_t>(aId), aPhn, aDCS, aESM, DateTimeToStr(aSCTS),
                    aBinary ? StrToHexStr(aContent) : aContent));
}

void TLORKDMCore::LORKClientReceiveWAP(TComponent*, THTTPServerConnection*, std::int64_t aId,
                                       const std::string& aPhn, const std::string&, const std::string& aContent,
                                       std::string& aRespContentType, bool& aBinary, std::string& aRespContent) {
  LogMessage(Format(SEvReceiveWAP, static_cast<std::uint64_t>(aId), aPhn, aContent));
  AnswerWAP(aRespContentType, aBinary, aRespContent);
}

// Every WAP request gets the same fixed reply; aBinary keeps whatever value the caller set.
void TLORKDMCore::AnswerWAP(std::string& aRespContentType, bool&, std::string& aRespContent) {
  aRespContentType = SWAPAnswerType;
  aRespContent = SWAPAnswer;
}

void TLORKDMCore::LORKClientReceiptMMS(TComponent*, THTTPServerConnection*, const std::string& aId,
                                       const std::string& aPhn) {
  LogMessage(Format(SEvReceiptMMS, aId, aPhn));
}

void TLORKDMCore::LORKClientReceiveMMSXML(TComponent*, THTTPServerConnection*, const std::string& aId,
                                          const std::string& aFrom, const std::string& aTo, const std::string& aCC,
                                          const std::string& aBCC, const std::string&) {
  LogMessage(Format(SEvReceiveMMSXML, aId, aFrom, aTo, aCC, aBCC));
}

// Limits the refused-connection line per address: an address logged within RefusedLogInterval is
// skipped. When the map holds RefusedLogMemory addresses, entries older than the interval are
// dropped; if all are recent, the map is emptied, which bounds memory at the cost of an early
// repeat. The line is written after the lock is released.
void TLORKDMCore::LORKClientPeerRefused(TComponent*, const std::string& aPeerHost) {
  const std::uint32_t now = CurrentTick();
  {
    std::lock_guard<std::mutex> g(FRefusedLock);
    auto it = FRefusedLogged.find(aPeerHost);
    if (it != FRefusedLogged.end() && TickDistance(now, it->second) < RefusedLogInterval) return;
    if (FRefusedLogged.size() >= RefusedLogMemory) {
      // many addresses: forget those whose minute is over (or all, under a flood)
      std::erase_if(FRefusedLogged, [&](const auto& e) { return TickDistance(now, e.second) >= RefusedLogInterval; });
      if (FRefusedLogged.size() >= RefusedLogMemory) FRefusedLogged.clear();
    }
    FRefusedLogged[aPeerHost] = now;
  }
  LogMessage(Format(SPeerRefused, aPeerHost));
}

// A keep-alive that succeeds on an active client ends the check. A requested stop skips the
// rebuild. A failed reopen is logged, schedules a reconnection when ReconnectTimeout is nonzero,
// and is rethrown to the caller.
void TLORKDMCore::CheckConnection(bool aInquire) {
  // An HTTP connection the platform closed while idle is not a lost session (most servers
  // close idle connections within a minute): the keep-alive goes out on a fresh connection
  // first, and only its failure costs a logout and login, during which the callback
  // server is down.
  if (!aInquire && FClient.HTTPClient()->Connected()) return;
  if (FClient.Active() && FClient.InquireLink()) return;
  if (StopRequested && StopRequested()) return;
  FClient.Close();
  // Waits ReopenDelay ms between the close and the reopen.
  Sleep(ReopenDelay);
  try {
    FClient.Open();
  } catch (...) {
    LogMessage(SCannotConnect);
    if (FReconnectTimeout != 0) {
      FReconnectPending = true;
      FReconnectStamp = CurrentTick();
      FEvents.Publish(TEvReconnectScheduled{FReconnectTimeout});
    }
    throw;
  }
}

bool TLORKDMCore::ClientActive() const { return FClient.Active(); }

// Connect requests are tickets kept in FPendingConnects under FConnectsLock. Tick takes the oldest
// one, a caller may cancel its own by ticket, and ConnectPending tells whether it is still
// waiting. Tickets come from an increasing counter, so each one is distinct.
int TLORKDMCore::PendingConnects() const {
  std::lock_guard<std::mutex> g(FConnectsLock);
  return static_cast<int>(FPendingConnects.size());
}

std::uint64_t TLORKDMCore::AddPendingConnect() {
  std::lock_guard<std::mutex> g(FConnectsLock);
  FPendingConnects.push_back(FNextConnectTicket);
  return FNextConnectTicket++;
}

// False when Tick has already taken the ticket or it was cancelled before.
bool TLORKDMCore::CancelPendingConnect(std::uint64_t aTicket) {
  std::lock_guard<std::mutex> g(FConnectsLock);
  const auto it = std::find(FPendingConnects.begin(), FPendingConnects.end(), aTicket);
  if (it == FPendingConnects.end()) return false;
  FPendingConnects.erase(it);
  return true;
}

bool TLORKDMCore::ConnectPending(std::uint64_t aTicket) const {
  std::lock_guard<std::mutex> g(FConnectsLock);
  return std::find(FPendingConnects.begin(), FPendingConnects.end(), aTicket) != FPendingConnects.end();
}

// Runs only once FReady is set, and one pass at a time: FTickBusy and FTickEnabled make a
// reentrant call return at once. A queued connect takes priority over a due reconnection. A
// failure of either skips the keep-alive for that pass and is logged on the tick-error channel,
// not rethrown; exceptions of other types are dropped silently.
void TLORKDMCore::Tick() {
  if (!FReady || !FTickEnabled || FTickBusy) return;
  FTickBusy = true;
  FTickEnabled = false;
  try {
    bool connect = false;
    {
      std::lock_guard<std::mutex> g(FConnectsLock);
      if (!FPendingConnects.empty()) {
        FPendingConnects.pop_front();
        connect = true;
      }
    }
    if (connect) {
      FClient.Open();
    } else if (FReconnectPending &&
               TickDistance(CurrentTick(), FReconnectStamp) > static_cast<std::int64_t>(FReconnectTimeout) * 1000) {
      try {
        FClient.Open();
      } catch (...) {
        // The next retry waits the full time again, counted from this failure.
        FReconnectStamp = CurrentTick();
        throw;
      }
    }
    // An "InquireLinkTimeout" of 0 or below turns the keep-alive off, as a "ReconnectTimeout"
    // of 0 turns off the reconnection (it would otherwise go out on every tick).
    if (FInquireLinkTimeout > 0 && FClient.Active() && TickDistance(CurrentTick(), FClient.LastActivity()) >
                                static_cast<std::int64_t>(FInquireLinkTimeout) * 1000)
      CheckConnection(true);
  } catch (const std::exception& e) {
    LogTickError(e.what());
  } catch (...) {
  }
  // The flags are restored after the catch blocks, so an error never leaves ticks disabled.
  FTickEnabled = true;
  FTickBusy = false;
}

} // namespace lork
