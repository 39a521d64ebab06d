// Writing the journal: sessions, outbound and inbound messages, and the state changes the
// program and the platform's notices make. Each call is one transaction.

#include <unistd.h>

#include <fstream>

#include "app/Journal.h"
#include "app/JournalConsts.h"
#include "app/JournalTime.h"
#include "app/JournalInternal.h"
#include "app/SQLite.h"
#include "lork/LORKValues.h"

namespace lork {

namespace {

// The time column a state sets the first time it is reached (or named by a notice).
const char* TimeColumnUpdate(TJournalState aState) {
  switch (aState) {
  case TJournalState::Sent: return "UPDATE messages SET sent = COALESCE(sent, ?2) WHERE id = ?1";
  case TJournalState::Accepted: return "UPDATE messages SET accepted = COALESCE(accepted, ?2) WHERE id = ?1";
  case TJournalState::Delivered: return "UPDATE messages SET delivered = COALESCE(delivered, ?2) WHERE id = ?1";
  case TJournalState::Received: return "UPDATE messages SET received = COALESCE(received, ?2) WHERE id = ?1";
  default: return nullptr;
  }
}

std::string ThisProgram() {
  std::ifstream commFile("/proc/self/comm");
  std::string comm;
  std::getline(commFile, comm);
  return Format(SJournalHolder, comm, static_cast<int>(::getpid()));
}

// A platform session's id as the base of its SMS ids; nullopt when it is not a number.
std::optional<std::uint64_t> SessionBase(const std::string& aText) {
  if (aText.empty() || aText.size() > 20 || aText.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return static_cast<std::uint64_t>(StrToId(aText));
}

} // namespace

// Runs aWork in one transaction.
template <class TResult, class TWork> TResult InTransaction(TSQLiteDB* aDB, TWork&& aWork) {
  TSQLiteTransaction transaction(*aDB);
  TResult result = aWork();
  transaction.Commit();
  return result;
}

void TJournal::EndCall(bool aFailed) {
  bool deliver = false;
  if (--FCallDepth == 0 && !FPending.empty()) {
    if (!aFailed) {
      // Queued while the lock is held: the notes keep the order of the commits.
      std::lock_guard<std::mutex> g(FNotesLock);
      for (TJournalNote& note : FPending) FNotes.push_back(std::move(note));
      deliver = true;
    }
    FPending.clear();
  }
  FLock.unlock();
  if (deliver) DeliverNotes();
}

// Outside the journal's lock: a listener that waits for another thread (the event hub's
// delivery) must not hold up that thread's next journal call. One thread at a time hands
// the notes over; a writer that finds one at it leaves its notes to it.
void TJournal::DeliverNotes() {
  {
    std::lock_guard<std::mutex> g(FNotesLock);
    if (FNotifying) return;
    FNotifying = true;
  }
  for (;;) {
    TJournalNote note;
    {
      std::lock_guard<std::mutex> g(FNotesLock);
      if (FNotes.empty()) {
        FNotifying = false;
        return;
      }
      note = std::move(FNotes.front());
      FNotes.pop_front();
    }
    try {
      FOnChange(note);
    } catch (...) {
      // the listener's own business; the journal's callers must not fail for it
    }
  }
}

std::int64_t TJournal::BeginSession(const std::string& aPlatformSession) {
  LORK_JOURNAL_CALL(0, {
    TSQLiteStmt(*FDB, "INSERT INTO sessions(started, platform_session, program) VALUES(?1, ?2, ?3)")
        .Bind(1, Now())
        .Bind(2, aPlatformSession)
        .Bind(3, ThisProgram())
        .Run();
    return FDB->LastInsertId();
  })
}

std::int64_t TJournal::AddOutbound(const TJournalOutbound& aMessage, TJournalState aState) {
  LORK_JOURNAL_CALL(0, {
    return InTransaction<std::int64_t>(FDB.get(), [&] {
      const std::int64_t now = Now();
      TSQLiteStmt insert(*FDB, "INSERT INTO messages(direction, kind, state, number, cc, bcc, app_addr, content, "
                               "report, class, validity, bill_key, event_bill, bill_number, batch, created, updated, "
                               "session, our_id) "
                               "VALUES('out', ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?15, ?16, ?17)");
      insert.Bind(1, JournalName(aMessage.Kind)).Bind(2, JournalName(aState));
      insert.Bind(3, aMessage.Number).Bind(4, aMessage.CC).Bind(5, aMessage.BCC).Bind(6, aMessage.AppAddr);
      if (aMessage.Kind == TJournalKind::BinarySMS) insert.BindBlob(7, aMessage.Content);
      else insert.Bind(7, aMessage.Content);
      insert.Bind(8, std::int64_t{aMessage.Report}).Bind(9, std::int64_t{aMessage.MessageClass});
      insert.Bind(10, std::int64_t{aMessage.ValidityHours});
      insert.Bind(11, aMessage.BillKey).Bind(12, aMessage.EventBill).Bind(13, aMessage.BillNumber);
      insert.Bind(14, aMessage.Batch).Bind(15, now);
      if (aMessage.SendId) insert.Bind(16, aMessage.SendId->Session).Bind(17, IdToStr(aMessage.SendId->OurId));
      else insert.Bind(16, std::optional<std::int64_t>()).Bind(17, std::string());
      insert.Run();
      const std::int64_t id = FDB->LastInsertId();
      TSQLiteStmt(*FDB, "INSERT INTO changes(message, at, state, applied) VALUES(?1, ?2, ?3, 1)")
          .Bind(1, id)
          .Bind(2, now)
          .Bind(3, JournalName(aState))
          .Run();
      Note({id, TJournalDirection::Outbound, aMessage.Kind, aState, true, std::nullopt, std::string(), aMessage.Number});
      return id;
    });
  })
}

bool TJournal::Change(std::int64_t aMessage, TJournalState aState, std::optional<int> aCode, const std::string& aText,
                      std::optional<std::int64_t> aSession, const std::string& aNumber, bool aForce,
                      std::int64_t aAt) {
  TSQLiteStmt current(*FDB, "SELECT state, direction, kind FROM messages WHERE id = ?1");
  if (!current.Bind(1, aMessage).Step()) return false;
  const std::optional<TJournalState> from = JournalStateOf(current.Text(0));
  const bool allowed = from && JournalCanMove(*from, aState);
  if (!allowed && !aForce) return false;
  const std::int64_t at = aAt ? aAt : Now();
  std::optional<std::int64_t> code;
  if (aCode) code = *aCode;
  TSQLiteStmt(*FDB, "INSERT INTO changes(message, at, state, applied, code, text, session, number) "
                    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
      .Bind(1, aMessage)
      .Bind(2, at)
      .Bind(3, JournalName(aState))
      .Bind(4, std::int64_t{allowed})
      .Bind(5, code)
      .Bind(6, aText)
      .Bind(7, aSession)
      .Bind(8, aNumber)
      .Run();
  if (allowed) {
    // The platform's last word stays with the message: a code replaces the code and its
    // text; a text alone replaces the text.
    TSQLiteStmt(*FDB, "UPDATE messages SET state = ?2, updated = ?3, "
                      "code = CASE WHEN ?4 IS NULL THEN code ELSE ?4 END, "
                      "code_text = CASE WHEN ?4 IS NULL AND ?5 = '' THEN code_text ELSE ?5 END WHERE id = ?1")
        .Bind(1, aMessage)
        .Bind(2, JournalName(aState))
        .Bind(3, at)
        .Bind(4, code)
        .Bind(5, aText)
        .Run();
    Note({aMessage, JournalDirectionOf(current.Text(1)).value_or(TJournalDirection::Outbound),
          JournalKindOf(current.Text(2)).value_or(TJournalKind::SMS), aState, false, aCode, aText});
  }
  if (const char* sql = TimeColumnUpdate(aState)) TSQLiteStmt(*FDB, sql).Bind(1, aMessage).Bind(2, at).Run();
  return allowed;
}

void TJournal::Sent(std::int64_t aMessage, std::int64_t aSession, std::int64_t aOurId, const std::string& aPlatformId) {
  LORK_JOURNAL_CALL(, {
    TSQLiteTransaction transaction(*FDB);
    RecordSent(aMessage, aSession, aOurId, aPlatformId);
    transaction.Commit();
  })
}

bool TJournal::SentAndClaim(const TJournalSent& aSent, std::int64_t aMessage, const std::string& aOwner,
                            const std::optional<TJournalSendId>& aSendId) {
  LORK_JOURNAL_CALL(false, {
    TSQLiteTransaction transaction(*FDB);
    RecordSent(aSent.Message, aSent.Session, aSent.OurId, aSent.PlatformId);
    // The answer is on record whether or not the claim is made.
    const bool claimed = TakeClaim(aMessage, aOwner, aSendId);
    transaction.Commit();
    return claimed;
  })
}

void TJournal::RecordSent(std::int64_t aMessage, std::int64_t aSession, std::int64_t aOurId,
                          const std::string& aPlatformId) {
  const std::string ourId = IdToStr(aOurId);
  TSQLiteStmt exists(*FDB, "SELECT 1 FROM messages WHERE id = ?1");
  if (!exists.Bind(1, aMessage).Step()) return;
  // Written only when they differ from what the claim recorded: each index the row is in
  // would be written again for the same values.
  TSQLiteStmt(*FDB, "UPDATE messages SET session = ?2, our_id = ?3, "
                    "platform_id = CASE WHEN ?4 = '' THEN platform_id ELSE ?4 END "
                    "WHERE id = ?1 AND (session IS NOT ?2 OR our_id <> ?3 OR (?4 <> '' AND platform_id <> ?4))")
      .Bind(1, aMessage)
      .Bind(2, aSession)
      .Bind(3, ourId)
      .Bind(4, aPlatformId)
      .Run();
  // A notice that found the message by the id recorded before the request left (it came
  // before the answer) has moved it on already: "sent" is then on record, the state stays.
  Change(aMessage, TJournalState::Sent, std::nullopt, std::string(), aSession, std::string(), true);
  // Notices that overtook the answer were kept as orphans: they belong to this message.
  std::vector<std::int64_t> orphans;
  // Two lookups, each on its (partial) index: an OR of the two, or an id without its "<> ''",
  // made SQLite read every message for every send.
  TSQLiteStmt find(*FDB, "SELECT id FROM messages WHERE our_id = ?2 AND our_id <> '' AND session = ?3 AND "
                         "orphan = 1 AND direction = 'out' AND id <> ?1 UNION "
                         "SELECT id FROM messages WHERE platform_id = ?4 AND platform_id <> '' AND "
                         "orphan = 1 AND direction = 'out' AND id <> ?1 ORDER BY 1");
  find.Bind(1, aMessage).Bind(2, ourId).Bind(3, aSession).Bind(4, aPlatformId);
  while (find.Step()) orphans.push_back(find.Int(0));
  for (std::int64_t orphan : orphans) {
    TSQLiteStmt changes(*FDB, "SELECT at, state, code, text, session, number FROM changes WHERE message = ?1 "
                              "ORDER BY id");
    changes.Bind(1, orphan);
    while (changes.Step()) {
      const std::optional<TJournalState> state = JournalStateOf(changes.Text(1));
      if (!state) continue;
      std::optional<int> code;
      if (!changes.IsNull(2)) code = static_cast<int>(changes.Int(2));
      // The note that the id was unknown was true of the orphan, not of the message.
      std::string text = changes.Text(3);
      if (text == SJournalNoteOrphan) text.clear();
      Change(aMessage, *state, code, text, changes.OptInt(4), changes.Text(5), true, changes.Int(0));
    }
    TSQLiteStmt(*FDB, "UPDATE messages SET "
                      "accepted = COALESCE(accepted, (SELECT accepted FROM messages WHERE id = ?2)), "
                      "delivered = COALESCE(delivered, (SELECT delivered FROM messages WHERE id = ?2)), "
                      "platform_submit = COALESCE(platform_submit, (SELECT platform_submit FROM messages WHERE id = ?2)), "
                      "platform_done = COALESCE(platform_done, (SELECT platform_done FROM messages WHERE id = ?2)) "
                      "WHERE id = ?1")
        .Bind(1, aMessage)
        .Bind(2, orphan)
        .Run();
    TSQLiteStmt(*FDB, "DELETE FROM messages WHERE id = ?1").Bind(1, orphan).Run();
  }
}

void TJournal::Refused(std::int64_t aMessage, int aCode, const std::string& aText) {
  LORK_JOURNAL_CALL(, {
    TSQLiteTransaction transaction(*FDB);
    Change(aMessage, TJournalState::Refused, aCode, aText, std::nullopt, std::string(), true);
    transaction.Commit();
  })
}

void TJournal::Unknown(std::int64_t aMessage, const std::string& aText) {
  LORK_JOURNAL_CALL(, {
    TSQLiteTransaction transaction(*FDB);
    Change(aMessage, TJournalState::Unknown, std::nullopt, aText, std::nullopt, std::string(), true);
    transaction.Commit();
  })
}

bool TJournal::Move(std::int64_t aMessage, TJournalState aState, const std::string& aText) {
  LORK_JOURNAL_CALL(false, {
    TSQLiteTransaction transaction(*FDB);
    const bool moved = Change(aMessage, aState, std::nullopt, aText, std::nullopt, std::string(), false);
    transaction.Commit();
    return moved;
  })
}

bool TJournal::Claim(std::int64_t aMessage, const std::string& aOwner, const std::optional<TJournalSendId>& aSendId) {
  LORK_JOURNAL_CALL(false, {
    TSQLiteTransaction transaction(*FDB);
    const bool claimed = TakeClaim(aMessage, aOwner, aSendId);
    transaction.Commit();
    return claimed;
  })
}

bool TJournal::TakeClaim(std::int64_t aMessage, const std::string& aOwner, const std::optional<TJournalSendId>& aSendId) {
  // One statement tests and claims (the write lock of the transaction makes it one step for
  // every program on the file) and moves the message to "sending"; the claimant is the
  // change's note, not the message's text (that is the platform's word). A paused or
  // cancelled batch keeps its messages (its state looked up by its key: an IN of the queued
  // batches made a temporary table at every claim). The id the request will carry replaces
  // that of an earlier try.
  const std::int64_t at = Now();
  TSQLiteStmt claim(*FDB, "UPDATE messages SET claimed_by = ?2, claimed_at = ?3, state = 'sending', updated = ?3, "
                          "session = COALESCE(?4, session), "
                          "our_id = CASE WHEN ?4 IS NULL THEN our_id ELSE ?5 END "
                          "WHERE id = ?1 AND state = 'queued' "
                          "AND (batch IS NULL OR EXISTS (SELECT 1 FROM batches WHERE id = messages.batch AND state = 'queued'))");
  claim.Bind(1, aMessage).Bind(2, aOwner).Bind(3, at);
  if (aSendId) claim.Bind(4, aSendId->Session).Bind(5, IdToStr(aSendId->OurId));
  else claim.Bind(4, std::optional<std::int64_t>()).Bind(5, std::string());
  claim.Run();
  if (FDB->Changes() != 1) return false;
  // The kind for the note (RETURNING would build a temporary table for it on every claim).
  TSQLiteStmt kind(*FDB, "SELECT kind FROM messages WHERE id = ?1");
  const TJournalKind claimed =
      kind.Bind(1, aMessage).Step() ? JournalKindOf(kind.Text(0)).value_or(TJournalKind::SMS) : TJournalKind::SMS;
  TSQLiteStmt(*FDB, "INSERT INTO changes(message, at, state, applied, text) VALUES(?1, ?2, 'sending', 1, ?3)")
      .Bind(1, aMessage)
      .Bind(2, at)
      .Bind(3, aOwner)
      .Run();
  Note({aMessage, TJournalDirection::Outbound, claimed, TJournalState::Sending, false, std::nullopt, aOwner});
  return true;
}

std::int64_t TJournal::AddInbound(const TJournalInbound& aMessage, std::optional<std::int64_t> aSession) {
  LORK_JOURNAL_CALL(0, {
    const std::int64_t now = Now();
    const std::int64_t submitted = UnixMsFromDateTime(aMessage.SubmitTime);
    const auto insert = [&] {
      TSQLiteStmt insert(*FDB, "INSERT INTO messages(direction, kind, state, session, platform_id, number, app_addr, "
                               "cc, bcc, content, dcs, esm, platform_submit, created, updated, received) "
                               "VALUES('in', ?1, 'received', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12, ?12)");
      insert.Bind(1, JournalName(aMessage.Kind)).Bind(2, aSession).Bind(3, aMessage.PlatformId);
      insert.Bind(4, aMessage.Number).Bind(5, aMessage.AppAddr).Bind(6, aMessage.CC).Bind(7, aMessage.BCC);
      if (aMessage.Kind == TJournalKind::BinarySMS) insert.BindBlob(8, aMessage.Content);
      else insert.Bind(8, aMessage.Content);
      insert.Bind(9, std::int64_t{aMessage.DCS}).Bind(10, std::int64_t{aMessage.ESM});
      insert.Bind(11, submitted ? std::optional<std::int64_t>(submitted) : std::nullopt).Bind(12, now).Run();
      return FDB->LastInsertId();
    };
    // Mostly one statement, a transaction of its own: every page less is a faster answer to
    // the platform. No change row either: the message's own row tells when it came (see
    // Details). The session's mark of its newest inbound message moves, in the same
    // commit, when this one is the first of the session or comes an hour after the mark.
    std::int64_t id = 0;
    if (!aSession || (*aSession == FInboundSession && now <= FInboundMark + JournalInboundMarkMs)) {
      id = insert();
    } else {
      id = InTransaction<std::int64_t>(FDB.get(), [&] {
        const std::int64_t row = insert();
        TSQLiteStmt(*FDB, "UPDATE sessions SET last_in = max(coalesce(last_in, ?2), ?2) WHERE id = ?1")
            .Bind(1, *aSession)
            .Bind(2, now)
            .Run();
        return row;
      });
      FInboundSession = *aSession;
      FInboundMark = now;
    }
    Note({id, TJournalDirection::Inbound, aMessage.Kind, TJournalState::Received, true, std::nullopt, std::string(),
          aMessage.Number, aMessage.AppAddr, aMessage.Content});
    return id;
  })
}

std::optional<std::int64_t> TJournal::FindSent(std::int64_t aSession, std::int64_t aId) {
  const std::string ourId = IdToStr(aId);
  TSQLiteStmt same(*FDB, "SELECT id FROM messages WHERE our_id = ?1 AND our_id <> '' AND session = ?2 AND direction = 'out' "
                         "ORDER BY id DESC LIMIT 1");
  if (same.Bind(1, ourId).Bind(2, aSession).Step()) return same.Int(0);
  // SMS ids of a session count up from the session's own id: a smaller one was sent in an
  // earlier session (a receipt that outlived a re-login).
  TSQLiteStmt base(*FDB, "SELECT platform_session FROM sessions WHERE id = ?1");
  if (!base.Bind(1, aSession).Step()) return std::nullopt;
  const std::optional<std::uint64_t> first = SessionBase(base.Text(0));
  if (!first || static_cast<std::uint64_t>(aId) > *first) return std::nullopt;
  TSQLiteStmt earlier(*FDB, "SELECT id FROM messages WHERE our_id = ?1 AND our_id <> '' AND session < ?2 AND direction = 'out' "
                            "ORDER BY session DESC, id DESC LIMIT 1");
  if (earlier.Bind(1, ourId).Bind(2, aSession).Step()) return earlier.Int(0);
  return std::nullopt;
}

TJournalNotice TJournal::Notice(std::optional<std::int64_t> aMessage, const TOrphan& aOrphan, TJournalState aState,
                                std::optional<int> aCode, const std::string& aText, std::int64_t aSession,
                                const std::string& aNumber) {
  TJournalNotice result;
  if (aMessage) {
    result.Message = *aMessage;
    result.Outcome = Change(*aMessage, aState, aCode, aText, aSession, aNumber, true) ? TJournalOutcome::Applied
                                                                                       : TJournalOutcome::Kept;
  } else {
    const std::int64_t now = Now();
    std::optional<std::int64_t> code;
    if (aCode) code = *aCode;
    TSQLiteStmt(*FDB, "INSERT INTO messages(direction, kind, state, session, our_id, platform_id, number, created, "
                      "updated, code, code_text, orphan) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?9, ?10, 1)")
        .Bind(1, JournalName(aOrphan.Direction))
        .Bind(2, JournalName(aOrphan.Kind))
        .Bind(3, JournalName(aState))
        .Bind(4, aSession)
        .Bind(5, aOrphan.OurId)
        .Bind(6, aOrphan.PlatformId)
        .Bind(7, aNumber)
        .Bind(8, now)
        .Bind(9, code)
        .Bind(10, aText)
        .Run();
    result.Message = FDB->LastInsertId();
    result.Outcome = TJournalOutcome::Orphan;
    TSQLiteStmt(*FDB, "INSERT INTO changes(message, at, state, applied, code, text, session, number) "
                      "VALUES(?1, ?2, ?3, 1, ?4, ?5, ?6, ?7)")
        .Bind(1, result.Message)
        .Bind(2, now)
        .Bind(3, JournalName(aState))
        .Bind(4, code)
        .Bind(5, aText.empty() ? std::string(SJournalNoteOrphan) : aText)
        .Bind(6, aSession)
        .Bind(7, aNumber)
        .Run();
    if (const char* sql = TimeColumnUpdate(aState)) TSQLiteStmt(*FDB, sql).Bind(1, result.Message).Bind(2, now).Run();
    Note({result.Message, aOrphan.Direction, aOrphan.Kind, aState, true, aCode, aText, aNumber});
  }
  TSQLiteStmt state(*FDB, "SELECT state FROM messages WHERE id = ?1");
  if (state.Bind(1, result.Message).Step()) result.State = JournalStateOf(state.Text(0)).value_or(aState);
  return result;
}

TJournalNotice TJournal::Accepted(std::int64_t aSession, std::int64_t aId, const std::string& aNumber, int aCode) {
  LORK_JOURNAL_CALL({}, {
    TSQLiteTransaction transaction(*FDB);
    const TOrphan orphan{TJournalDirection::Outbound, TJournalKind::SMS, IdToStr(aId), std::string()};
    const TJournalNotice result = Notice(FindSent(aSession, aId), orphan,
                                         aCode == 0 ? TJournalState::Accepted : TJournalState::Failed, aCode,
                                         std::string(), aSession, aNumber);
    // Accepted even when with a code: the time says when the platform answered.
    TSQLiteStmt(*FDB, TimeColumnUpdate(TJournalState::Accepted)).Bind(1, result.Message).Bind(2, Now()).Run();
    transaction.Commit();
    return result;
  })
}

TJournalNotice TJournal::Receipt(std::int64_t aSession, std::int64_t aId, const std::string& aNumber,
                                 TDateTime aSubmitted, TDateTime aDelivered) {
  LORK_JOURNAL_CALL({}, {
    TSQLiteTransaction transaction(*FDB);
    const TOrphan orphan{TJournalDirection::Outbound, TJournalKind::SMS, IdToStr(aId), std::string()};
    const bool delivered = aDelivered != 0;
    const TJournalNotice result =
        Notice(FindSent(aSession, aId), orphan, delivered ? TJournalState::Delivered : TJournalState::Failed,
               std::nullopt, delivered ? std::string() : std::string(SJournalNoteNotDelivered), aSession, aNumber);
    const std::int64_t submitted = UnixMsFromDateTime(aSubmitted);
    const std::int64_t done = UnixMsFromDateTime(aDelivered);
    TSQLiteStmt(*FDB, "UPDATE messages SET platform_submit = COALESCE(platform_submit, ?2), "
                      "platform_done = COALESCE(platform_done, ?3) WHERE id = ?1")
        .Bind(1, result.Message)
        .Bind(2, submitted ? std::optional<std::int64_t>(submitted) : std::nullopt)
        .Bind(3, done ? std::optional<std::int64_t>(done) : std::nullopt)
        .Run();
    transaction.Commit();
    return result;
  })
}

TJournalNotice TJournal::Error(std::int64_t aSession, std::int64_t aId, const std::string& aType, int aCode) {
  LORK_JOURNAL_CALL({}, {
    TSQLiteTransaction transaction(*FDB);
    TJournalNotice result;
    if (aType == "wap") {
      // An error of the answer to a WAP request: kept with the request, which stays received.
      const std::string id = IdToStr(aId);
      TSQLiteStmt find(*FDB, "SELECT id FROM messages WHERE platform_id = ?1 AND platform_id <> '' AND direction = 'in' AND kind = 'wap' "
                             "ORDER BY (session IS ?2) DESC, id DESC LIMIT 1");
      std::optional<std::int64_t> message;
      if (find.Bind(1, id).Bind(2, aSession).Step()) message = find.Int(0);
      const TOrphan orphan{TJournalDirection::Outbound, TJournalKind::WAP, std::string(), id};
      result = Notice(message, orphan, TJournalState::Failed, aCode, std::string(), aSession, std::string());
    } else {
      const TOrphan orphan{TJournalDirection::Outbound, TJournalKind::SMS, IdToStr(aId), std::string()};
      result = Notice(FindSent(aSession, aId), orphan, TJournalState::Failed, aCode, std::string(), aSession,
                      std::string());
    }
    transaction.Commit();
    return result;
  })
}

TJournalNotice TJournal::ReceiptMMS(std::int64_t aSession, const std::string& aId, const std::string& aNumber) {
  LORK_JOURNAL_CALL({}, {
    TSQLiteTransaction transaction(*FDB);
    // An MMS is named by the platform's message id (or our request's id); this session's first.
    // Each lookup on its (partial) index: an OR, or an id without its "<> ''", reads every message.
    TSQLiteStmt find(*FDB, "SELECT id FROM (SELECT id, session FROM messages WHERE direction = 'out' AND "
                           "platform_id = ?1 AND platform_id <> '' UNION ALL SELECT id, session FROM messages "
                           "WHERE direction = 'out' AND kind = 'mms' AND our_id = ?1 AND our_id <> '') "
                           "ORDER BY (session IS ?2) DESC, id DESC LIMIT 1");
    std::optional<std::int64_t> message;
    if (find.Bind(1, aId).Bind(2, aSession).Step()) message = find.Int(0);
    const TOrphan orphan{TJournalDirection::Outbound, TJournalKind::MMS, std::string(), aId};
    const TJournalNotice result =
        Notice(message, orphan, TJournalState::Delivered, std::nullopt, std::string(), aSession, aNumber);
    transaction.Commit();
    return result;
  })
}

} // namespace lork
