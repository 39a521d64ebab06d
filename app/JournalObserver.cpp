/*
 * Opens the session's journal from the settings and keeps it written from the core's hub. Each hub
 * event becomes one journal call; the call is shaped from the event's fields and stamped with the
 * session key that the last login stored in FSession. In the other direction, every note the
 * journal commits is published on the hub. Every write runs inside Guard, which turns an exception
 * into a TEvJournalFailure and lets a later success clear it. Outbound records a send before its
 * request and returns the id that Settle needs afterwards.
 */
#include "app/JournalObserver.h"

#include <variant>

#include "app/SettingsSchema.h"
#include "lork/LORKValues.h"
#include "support/IniFile.h"

namespace lork {

// The file name alone decides whether the journal is off; the retention days come from the
// settings schema.
std::unique_ptr<TJournal> OpenSessionJournal(const TMemIniFile& aIni) {
  const std::string fileName = JournalFileName(aIni);
  if (JournalIsOff(fileName)) return nullptr;
  TJournalOptions options;
  options.Mode = TJournalOptions::Write;
  options.RetentionDays = TSettingsSchema::ReadInt(aIni, JournalRetentionKey);
  return std::make_unique<TJournal>(fileName, options);
}

// aJournal must not be null, since it is dereferenced here. The change callback is set before
// subscribing, so a note written for the very first event is already published.
TJournalObserver::TJournalObserver(TSessionEventHub& aHub, std::unique_ptr<TJournal> aJournal)
    : FHub(aHub), FJournal(std::move(aJournal)) {
  // Every state the journal commits, whoever wrote it (a notice, the outbox, a program on
  // the bus), with the row's id.
  FJournal->SetOnChange([this](const TJournalNote& aNote) { FHub.Publish(TEvMessageState{aNote}); });
  FToken = FHub.Subscribe([this](const TSessionEvent& aEvent) { Observe(aEvent); });
}

TJournalObserver::~TJournalObserver() { FHub.Unsubscribe(FToken); }

// Only a text that differs from the one shown last is published, so a full disk failing a thousand
// times with the same text gives one event. The hub is called outside the lock, so subscribers
// never run while it is held.
void TJournalObserver::Failed(const std::string& aMessage) {
  {
    std::lock_guard<std::mutex> g(FFailureLock);
    if (FShownFailure == aMessage) return;
    FShownFailure = aMessage;
  }
  FHub.Publish(TEvJournalFailure{aMessage});
}

// Only std::exception is caught. A success clears the shown failure, so the next failure is
// published again even when it has the same text.
template <typename F>
void TJournalObserver::Guard(F&& aWrite) {
  try {
    aWrite();
  } catch (const std::exception& e) {
    Failed(e.what());
    return;
  }
  std::lock_guard<std::mutex> g(FFailureLock);
  FShownFailure.clear();
}

// Event types not listed here are ignored. An event that arrives before any login is written with
// session 0.
void TJournalObserver::Observe(const TSessionEvent& aEvent) {
  if (const auto* e = std::get_if<TEvLoggedIn>(&aEvent)) {
    // When BeginSession throws, FSession keeps the key of the previous login.
    Guard([&] { FSession = FJournal->BeginSession(e->Session); });
  } else if (const auto* e = std::get_if<TEvReceived>(&aEvent)) {
    TJournalInbound m;
    m.Kind = e->Binary ? TJournalKind::BinarySMS : TJournalKind::SMS;
    // The hub gives SMS and WAP ids as numbers, but the journal keeps them as text; an MMS id is
    // already text.
    m.PlatformId = std::to_string(e->Id);
    m.Number = e->Phn;
    m.AppAddr = e->AppPhn;
    m.Content = e->Content;
    m.DCS = e->DCS;
    m.ESM = e->ESM;
    m.SubmitTime = e->SCTS;
    Guard([&] { FJournal->AddInbound(m, FSession.load()); });
  } else if (const auto* e = std::get_if<TEvReceivedWAP>(&aEvent)) {
    TJournalInbound m;
    m.Kind = TJournalKind::WAP;
    m.PlatformId = std::to_string(e->Id);
    m.Number = e->Phn;
    m.Content = e->Content;
    Guard([&] { FJournal->AddInbound(m, FSession.load()); });
  } else if (const auto* e = std::get_if<TEvReceivedMMS>(&aEvent)) {
    TJournalInbound m;
    m.Kind = TJournalKind::MMS;
    m.PlatformId = e->Id;
    m.Number = e->From;
    m.AppAddr = e->To;
    m.CC = e->CC;
    m.BCC = e->BCC;
    m.Content = e->Content;
    Guard([&] { FJournal->AddInbound(m, FSession.load()); });
  } else if (const auto* e = std::get_if<TEvAccepted>(&aEvent)) {
    Guard([&] { FJournal->Accepted(FSession.load(), e->Id, e->Phn, e->ErrCode); });
  } else if (const auto* e = std::get_if<TEvReceipt>(&aEvent)) {
    Guard([&] { FJournal->Receipt(FSession.load(), e->Id, e->Phn, e->SCTS, e->Delivered); });
  } else if (const auto* e = std::get_if<TEvSMSError>(&aEvent)) {
    Guard([&] { FJournal->Error(FSession.load(), e->Id, e->Type, e->ErrCode); });
  } else if (const auto* e = std::get_if<TEvReceiptMMS>(&aEvent)) {
    Guard([&] { FJournal->ReceiptMMS(FSession.load(), e->Id, e->Phn); });
  }
}

// The id stays 0 when AddOutbound throws, and also for a journal with no database, whose call
// macro returns 0. Settle ignores that 0.
std::int64_t TJournalObserver::Outbound(const TJournalOutbound& aMessage) {
  std::int64_t id = 0;
  Guard([&] { id = FJournal->AddOutbound(aMessage); });
  return id;
}

void TJournalObserver::Settle(std::int64_t aMessage, std::exception_ptr aError, bool aWentOut, std::int64_t aOurId,
                              const std::string& aPlatformId) {
  // 0 means the message was never recorded, so there is nothing to settle.
  if (aMessage == 0) return;
  if (!aError) {
    Guard([&] { FJournal->Sent(aMessage, FSession.load(), aOurId, aPlatformId); });
    return;
  }
  // The error is rethrown only so its type can pick the outcome. ELORKError is caught before the
  // general std::exception handler.
  try {
    std::rethrow_exception(aError);
  } catch (const ELORKError& e) {
    // A code of 0 or more came from the platform; a negative code means the platform gave no
    // answer.
    if (e.ErrorCode() >= 0) {
      // the platform answered with its code
      Guard([&] { FJournal->Refused(aMessage, e.ErrorCode(), e.Message()); });
    } else if (aWentOut) {
      Guard([&] { FJournal->Unknown(aMessage, e.Message()); });
    } else {
      Guard([&] { FJournal->Move(aMessage, TJournalState::Failed, e.Message()); });
    }
  } catch (const std::exception& e) {
    if (aWentOut)
      Guard([&] { FJournal->Unknown(aMessage, e.what()); });
    else
      Guard([&] { FJournal->Move(aMessage, TJournalState::Failed, e.what()); });
  } catch (...) {
    // An error of unknown type always leaves the message unknown, whatever aWentOut says, and
    // carries no text.
    Guard([&] { FJournal->Unknown(aMessage, std::string()); });
  }
}

} // namespace lork
