// The journal's side of the outbox: batches of a bulk send, the messages ready to go, the
// claims of the programs sending them, and a manual resend.

#include "app/Journal.h"
#include "app/JournalConsts.h"
#include "app/JournalInternal.h"
#include "app/SQLite.h"

namespace lork {

namespace {

// Any state other than paused or cancelled is written as "queued".
const char* BatchStateName(TJournalBatchState aState) {
  switch (aState) {
  case TJournalBatchState::Paused: return "paused";
  case TJournalBatchState::Cancelled: return "cancelled";
  default: return "queued";
  }
}

// Any text other than "paused" or "cancelled" reads as Queued, so an unexpected value never makes
// a batch look stopped.
TJournalBatchState BatchStateOf(const std::string& aName) {
  if (aName == "paused") return TJournalBatchState::Paused;
  if (aName == "cancelled") return TJournalBatchState::Cancelled;
  return TJournalBatchState::Queued;
}

} // namespace

// The batch row, every message and each message's first 'queued' change go into one transaction:
// either all of them are stored or none are. All rows share one now, used for both created and
// updated. An empty aMessages still creates the batch. The notes are committed with the call, or
// dropped if it throws. The result is 0 for a journal with no database.
std::int64_t TJournal::AddBatch(const std::string& aName, const std::vector<TJournalOutbound>& aMessages) {
  LORK_JOURNAL_CALL(0, {
    TSQLiteTransaction transaction(*FDB);
    const std::int64_t now = Now();
    TSQLiteStmt(*FDB, "INSERT INTO batches(created, name) VALUES(?1, ?2)").Bind(1, now).Bind(2, aName).Run();
    const std::int64_t batch = FDB->LastInsertId();
    // One statement of each, prepared once: a batch of 100,000 is one pass.
    TSQLiteStmt insert(*FDB, "INSERT INTO messages(direction, kind, state, number, cc, bcc, app_addr, content, "
                             "report, class, validity, bill_key, event_bill, bill_number, batch, created, updated) "
                             "VALUES('out', ?1, 'queued', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?14)");
    TSQLiteStmt change(*FDB, "INSERT INTO changes(message, at, state, applied) VALUES(?1, ?2, 'queued', 1)");
    for (const TJournalOutbound& m : aMessages) {
      // Each prepared statement is reused, so it is reset before the next message's values are
      // bound.
      insert.Reset();
      insert.Bind(1, JournalName(m.Kind)).Bind(2, m.Number).Bind(3, m.CC).Bind(4, m.BCC).Bind(5, m.AppAddr);
      // Binary SMS content is bound as a blob so its bytes are stored unchanged; the other kinds
      // are bound as text.
      if (m.Kind == TJournalKind::BinarySMS) insert.BindBlob(6, m.Content);
      else insert.Bind(6, m.Content);
      insert.Bind(7, std::int64_t{m.Report}).Bind(8, std::int64_t{m.MessageClass});
      insert.Bind(9, std::int64_t{m.ValidityHours});
      insert.Bind(10, m.BillKey).Bind(11, m.EventBill).Bind(12, m.BillNumber);
      insert.Bind(13, batch).Bind(14, now).Run();
      // The id is read before the change is inserted, because that insert would change
      // LastInsertId.
      const std::int64_t id = FDB->LastInsertId();
      change.Reset();
      change.Bind(1, id).Bind(2, now).Run();
      Note({id, TJournalDirection::Outbound, m.Kind, TJournalState::Queued, true, std::nullopt, std::string(), m.Number});
    }
    transaction.Commit();
    return batch;
  })
}

std::int64_t TJournal::QueuedCount() {
  LORK_JOURNAL_CALL(0, {
    // Only outbound messages are ever queued: a count over the state index alone (a test of
    // the direction read every queued row, ~1,700 pages for 10,000 messages, at every tick).
    TSQLiteStmt stmt(*FDB, "SELECT count(*) FROM messages WHERE state = 'queued'");
    return stmt.Step() ? stmt.Int(0) : 0;
  })
}

// The claims are the messages in 'sending', each with the text stored as its claimer, in ascending
// id order.
std::vector<TJournalClaim> TJournal::Claims() {
  LORK_JOURNAL_CALL(std::vector<TJournalClaim>(), {
    TSQLiteStmt stmt(*FDB, "SELECT id, claimed_by FROM messages WHERE state = 'sending' ORDER BY id");
    std::vector<TJournalClaim> claims;
    while (stmt.Step()) claims.push_back({stmt.Int(0), stmt.Text(1)});
    return claims;
  })
}

// An id with no batch row returns the counts as default-constructed. States are folded into
// groups: sent, accepted and delivered count as Sent; refused and failed count as Failed; a state
// text that is not recognised counts as Unknown. For example, 5 queued, 3 delivered and 2 refused
// give Total 10, Queued 5, Sent 3 and Failed 2.
TJournalBatchCounts TJournal::BatchCounts(std::int64_t aBatch) {
  LORK_JOURNAL_CALL(TJournalBatchCounts(), {
    TJournalBatchCounts counts;
    TSQLiteStmt batch(*FDB, "SELECT state, name FROM batches WHERE id = ?1");
    if (!batch.Bind(1, aBatch).Step()) return counts;
    counts.State = BatchStateOf(batch.Text(0));
    counts.Name = batch.Text(1);
    TSQLiteStmt stmt(*FDB, "SELECT state, count(*) FROM messages WHERE batch = ?1 GROUP BY state");
    stmt.Bind(1, aBatch);
    while (stmt.Step()) {
      const std::int64_t n = stmt.Int(1);
      counts.Total += n;
      switch (JournalStateOf(stmt.Text(0)).value_or(TJournalState::Unknown)) {
      case TJournalState::Queued: counts.Queued += n; break;
      case TJournalState::Sending: counts.Sending += n; break;
      case TJournalState::Sent:
      case TJournalState::Accepted:
      case TJournalState::Delivered: counts.Sent += n; break;
      case TJournalState::Refused:
      case TJournalState::Failed: counts.Failed += n; break;
      case TJournalState::Cancelled: counts.Cancelled += n; break;
      default: counts.Unknown += n; break;
      }
    }
    return counts;
  })
}

// With aWaitingOnly, only batches that still have at least one queued or sending message are
// listed.
std::vector<TJournalBatch> TJournal::Batches(bool aWaitingOnly) {
  LORK_JOURNAL_CALL(std::vector<TJournalBatch>(), {
    TSQLiteStmt stmt(*FDB, aWaitingOnly ? "SELECT id, name, created, state FROM batches b WHERE EXISTS (SELECT 1 FROM "
                                          "messages WHERE batch = b.id AND state IN ('queued', 'sending')) ORDER BY id"
                                        : "SELECT id, name, created, state FROM batches ORDER BY id");
    std::vector<TJournalBatch> batches;
    while (stmt.Step()) batches.push_back({stmt.Int(0), stmt.Text(1), stmt.Int(2), BatchStateOf(stmt.Text(3))});
    return batches;
  })
}

// Paused batches are kept and only cancelled ones are dropped. The lock is taken once, inside
// Batches.
std::vector<std::int64_t> TJournal::OpenBatches() {
  std::vector<std::int64_t> ids;
  for (const TJournalBatch& b : Batches(true))
    if (b.State != TJournalBatchState::Cancelled) ids.push_back(b.Id);
  return ids;
}

// A cancelled batch is never paused or resumed by this call. The result is true only when exactly
// one batch row was updated, so an unknown id or a cancelled batch gives false.
bool TJournal::SetBatchPaused(std::int64_t aBatch, bool aPaused) {
  LORK_JOURNAL_CALL(false, {
    TSQLiteStmt(*FDB, "UPDATE batches SET state = ?2 WHERE id = ?1 AND state <> 'cancelled'")
        .Bind(1, aBatch)
        .Bind(2, BatchStateName(aPaused ? TJournalBatchState::Paused : TJournalBatchState::Queued))
        .Run();
    return FDB->Changes() == 1;
  })
}

// The result is -1 when no batch has this id; otherwise it is the number of queued messages
// cancelled. Cancelling a batch that is already cancelled gives 0. Messages in 'sending' are left
// alone. The change rows are inserted before the UPDATE, and the notes are read before it, because
// after it those messages are no longer 'queued'.
std::int64_t TJournal::CancelBatch(std::int64_t aBatch) {
  LORK_JOURNAL_CALL(0, {
    TSQLiteTransaction transaction(*FDB);
    TSQLiteStmt(*FDB, "UPDATE batches SET state = 'cancelled' WHERE id = ?1").Bind(1, aBatch).Run();
    if (FDB->Changes() == 0) return -1;
    const std::int64_t now = Now();
    if (FOnChange) {
      // These rows are read only when someone listens for changes; otherwise the query is skipped.
      TSQLiteStmt going(*FDB, "SELECT id, kind FROM messages WHERE batch = ?1 AND state = 'queued' ORDER BY id");
      going.Bind(1, aBatch);
      while (going.Step())
        Note({going.Int(0), TJournalDirection::Outbound, JournalKindOf(going.Text(1)).value_or(TJournalKind::SMS),
              TJournalState::Cancelled, false, std::nullopt, SJournalNoteBatchCancelled});
    }
    // Set-wise: a batch of 100,000 is cancelled in two statements.
    TSQLiteStmt(*FDB, "INSERT INTO changes(message, at, state, applied, text) "
                      "SELECT id, ?2, 'cancelled', 1, ?3 FROM messages WHERE batch = ?1 AND state = 'queued'")
        .Bind(1, aBatch)
        .Bind(2, now)
        .Bind(3, SJournalNoteBatchCancelled)
        .Run();
    TSQLiteStmt(*FDB, "UPDATE messages SET state = 'cancelled', updated = ?2 WHERE batch = ?1 AND state = 'queued'")
        .Bind(1, aBatch)
        .Bind(2, now)
        .Run();
    const std::int64_t cancelled = FDB->Changes();
    transaction.Commit();
    return cancelled;
  })
}

// The result is 0 for an unknown id, an inbound or orphan message, or one still queued or sending.
// The copy is queued under a new id, taking the original's addresses, content, options and
// billing, but not its batch. The original receives a change with applied 0 and its current state:
// a note that leaves its state as it was. The copy is read back only to give its note a kind and a
// number.
std::int64_t TJournal::Resend(std::int64_t aMessage) {
  LORK_JOURNAL_CALL(0, {
    TSQLiteTransaction transaction(*FDB);
    TSQLiteStmt old(*FDB, "SELECT state FROM messages WHERE id = ?1 AND direction = 'out' AND orphan = 0");
    if (!old.Bind(1, aMessage).Step()) return 0;
    const std::string state = old.Text(0);
    if (state == "queued" || state == "sending") return 0;
    const std::int64_t now = Now();
    TSQLiteStmt(*FDB, "INSERT INTO messages(direction, kind, state, number, cc, bcc, app_addr, content, report, "
                      "class, validity, bill_key, event_bill, bill_number, created, updated) "
                      "SELECT 'out', kind, 'queued', number, cc, bcc, app_addr, content, report, class, validity, "
                      "bill_key, event_bill, bill_number, ?2, ?2 FROM messages WHERE id = ?1")
        .Bind(1, aMessage)
        .Bind(2, now)
        .Run();
    const std::int64_t copy = FDB->LastInsertId();
    TSQLiteStmt kind(*FDB, "SELECT kind, number FROM messages WHERE id = ?1");
    if (FOnChange && kind.Bind(1, copy).Step())
      Note({copy, TJournalDirection::Outbound, JournalKindOf(kind.Text(0)).value_or(TJournalKind::SMS),
            TJournalState::Queued, true, std::nullopt, Format(SJournalNoteResendOf, aMessage), kind.Text(1)});
    TSQLiteStmt(*FDB, "INSERT INTO changes(message, at, state, applied, text) VALUES(?1, ?2, 'queued', 1, ?3)")
        .Bind(1, copy)
        .Bind(2, now)
        .Bind(3, Format(SJournalNoteResendOf, aMessage))
        .Run();
    // A note on the first message; its state stays what the platform made it.
    TSQLiteStmt(*FDB, "INSERT INTO changes(message, at, state, applied, text) VALUES(?1, ?2, ?3, 0, ?4)")
        .Bind(1, aMessage)
        .Bind(2, now)
        .Bind(3, state)
        .Bind(4, Format(SJournalNoteResentAs, copy))
        .Run();
    transaction.Commit();
    return copy;
  })
}

} // namespace lork
