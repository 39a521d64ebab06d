#pragma once
// TJournalObserver: writes the message journal from the session's events and the operator's
// sends. It observes the core's hub: an inbound message is committed while its callback is
// still being handled (the hub delivers before the platform is answered), a notice of the
// platform updates the message it names, each login begins a session of the journal. The
// operator's commands record their message before the request goes out and its outcome
// after (Outbound, Settle).
//
// Each state the journal commits for a message is published as TEvMessageState, with the
// message's journal id, on the thread that wrote it.
//
// A journal that fails never fails the session: the callback is answered and logged as
// always, and the failure is published as TEvJournalFailure, once until a write succeeds
// again (a full disk would otherwise say it a thousand times a second).
//
// Threads: events come from the session's worker and the callback server's threads, one at
// a time (the hub's deliveries do not overlap); Outbound and Settle from the worker.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "app/Journal.h"
#include "app/SessionEvents.h"

namespace lork {

class TJournalObserver {
public:
  // Subscribes to aHub; the journal is written as long as this object lives.
  TJournalObserver(TSessionEventHub& aHub, std::unique_ptr<TJournal> aJournal);
  ~TJournalObserver();
  TJournalObserver(const TJournalObserver&) = delete;
  TJournalObserver& operator=(const TJournalObserver&) = delete;

  TJournal& Journal() { return *FJournal; }
  // The journal's key of the platform's session of the last login (0 before the first).
  std::int64_t Session() const { return FSession.load(); }

  // An outbound message before its request goes out: its journal id, 0 when it could not be
  // recorded (the failure is published).
  std::int64_t Outbound(const TJournalOutbound& aMessage);
  // What became of the request of aMessage (nothing for 0): without aError the platform
  // took it as aOurId (an MMS also with aPlatformId). An error with the platform's code
  // refuses it; any other error leaves it unknown when the request went out (aWentOut),
  // else failed (it was never sent).
  void Settle(std::int64_t aMessage, std::exception_ptr aError, bool aWentOut, std::int64_t aOurId,
              const std::string& aPlatformId = std::string());

private:
  void Observe(const TSessionEvent& aEvent);
  // Runs aWrite; a failure is published, not raised.
  template <typename F>
  void Guard(F&& aWrite);
  void Failed(const std::string& aMessage);

  TSessionEventHub& FHub;
  std::unique_ptr<TJournal> FJournal;
  std::atomic<std::int64_t> FSession{0};
  std::mutex FFailureLock;
  std::string FShownFailure; // the failure published last, until a write succeeds
  TSessionEventHub::TToken FToken = 0;
};

// The journal of the settings in aIni (its "JournalFile" and "JournalRetentionDays"),
// opened for writing, which prunes it; nullptr when it is off ("NUL"). EJournalError when
// it cannot be opened.
std::unique_ptr<TJournal> OpenSessionJournal(const TMemIniFile& aIni);

} // namespace lork
