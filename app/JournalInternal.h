#pragma once
// What the journal's sources share: every public call takes the lock, does nothing on the
// null journal (returning aResult) and turns SQLite's failures into EJournalError.

#include <exception>
#include <mutex>

#include "app/Journal.h"
#include "app/SQLite.h"

namespace lork {

// A call that ends by an exception commits nothing, so its notes are dropped.
class TJournal::TCall {
public:
  explicit TCall(TJournal& aJournal) : FJournal(aJournal), FExceptions(std::uncaught_exceptions()) {
    FJournal.FLock.lock();
    ++FJournal.FCallDepth;
  }
  ~TCall() { FJournal.EndCall(std::uncaught_exceptions() > FExceptions); }
  TCall(const TCall&) = delete;
  TCall& operator=(const TCall&) = delete;

private:
  TJournal& FJournal;
  int FExceptions;
};

// Inbound messages are not in the session index; a session keeps instead the time of its
// newest inbound message (sessions.last_in), brought up to date by the message that comes
// more than this after it. No inbound message of a session is newer than its last_in and
// this together, which is what pruning needs to know that none of them is left.
inline constexpr std::int64_t JournalInboundMarkMs = 3600000;

// Counts a call made on the thread named by SetJournalGuardedThread.
void JournalGuardCheck();
} // namespace lork

#define LORK_JOURNAL_CALL(aResult, ...)                                                                           \
  JournalGuardCheck();                                                                                             \
  TJournal::TCall call(*this);                                                                                     \
  if (!FDB) return aResult;                                                                                        \
  try __VA_ARGS__ catch (const ESQLiteError& e) { Raise(e); }
