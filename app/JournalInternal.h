#pragma once
// What the journal's sources share: every public call takes the lock, does nothing on the
// null journal (returning aResult) and turns SQLite's failures into EJournalError.

#include <mutex>

#include "app/SQLite.h"

namespace lork {
// Counts a call made on the thread named by SetJournalGuardedThread.
void JournalGuardCheck();
} // namespace lork

#define LORK_JOURNAL_CALL(aResult, ...)                                                                           \
  JournalGuardCheck();                                                                                             \
  std::lock_guard<std::recursive_mutex> guard(FLock);                                                              \
  if (!FDB) return aResult;                                                                                        \
  try __VA_ARGS__ catch (const ESQLiteError& e) { Raise(e); }
