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

// Counts a call made on the thread named by SetJournalGuardedThread.
void JournalGuardCheck();
} // namespace lork

#define LORK_JOURNAL_CALL(aResult, ...)                                                                           \
  JournalGuardCheck();                                                                                             \
  TJournal::TCall call(*this);                                                                                     \
  if (!FDB) return aResult;                                                                                        \
  try __VA_ARGS__ catch (const ESQLiteError& e) { Raise(e); }
