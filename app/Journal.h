#pragma once
// TJournal: the record of every message in either direction, one SQLite file per settings
// file. One row per message (its numbers, content, options, times, state and the platform's
// last code) and one row per state change. The program's event observer writes it: an
// outbound message before its request goes out and as its answer and the platform's
// notices come; an inbound message before the callback is answered, so that what the
// platform was told was received is on record even if the process is killed at once.
// The history page and `lorkctl history` read it.
//
// "NUL" as the file turns it off: every call then does nothing and queries find nothing.
// Every call may come from any thread (they are serialised); a failure of the file raises
// EJournalError, whose message names the file, and leaves the journal usable for the next
// call, so that a caller answering the platform can catch it, show it and go on.

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/JournalStates.h"
#include "support/SysUtils.h"

namespace lork {

class TMemIniFile;
class TSQLiteDB;
class TSQLiteCheckpointer;
class ESQLiteError;

class EJournalError : public Exception {
public:
  enum TReason { Failed, Missing, Busy, ReadOnly, Full, Damaged, Newer, Foreign };
  EJournalError(TReason aReason, std::string aMessage) : Exception(std::move(aMessage)), FReason(aReason) {}
  TReason Reason() const { return FReason; }

private:
  TReason FReason;
};

// The schema this program writes; older journals are brought up to it when opened.
inline constexpr int JournalSchemaVersion = 4;
// "PRAGMA application_id": "LORK", so that the file tells what it is.
inline constexpr int JournalApplicationId = 0x4C4F524B;
inline constexpr int JournalDefaultRetentionDays = 180;
// A writer's log is copied into the database once it holds this many pages (32 MB of a new
// journal's 1 KB pages).
inline constexpr int JournalCheckpointPages = 32768;

// The journal's file for a settings file: the value of "JournalFile" in "LORK-Client", else
// $XDG_DATA_HOME/lork/<the settings file's base name>.db (~/.local/share/lork/...). "NUL"
// (any letter case) when the journal is off.
std::string JournalFileName(const TMemIniFile& aIni);
std::string DefaultJournalFileName(const std::string& aIniFileName);
bool JournalIsOff(const std::string& aFileName);

struct TJournalOptions {
  // Write: the programs that send and receive; the file and its folder are made when
  // missing, an older schema is brought up to date and old messages are pruned.
  // Read: an existing journal only, nothing pruned (EJournalError Missing when none).
  enum TMode { Write, Read } Mode = Write;
  int RetentionDays = JournalDefaultRetentionDays; // 0 keeps everything
  int BusyTimeoutMs = 5000;                        // how long a write waits for another program
  // Rows pruned at one open at most, so that a start never stalls on a huge journal; the
  // rest goes at the next.
  int PruneLimit = 100000;
  std::function<std::int64_t()> Clock; // milliseconds since 1970 (UTC); the system's when empty
};

// The session and the id an SMS's request will carry, recorded before the request leaves:
// a notice of the platform that overtakes the answer then finds its message.
struct TJournalSendId {
  std::int64_t Session = 0; // the key BeginSession gave
  std::int64_t OurId = 0;
};

// What Sent records: the message the platform took, its session, the id its request carried
// and an MMS's message id.
struct TJournalSent {
  std::int64_t Message = 0;
  std::int64_t Session = 0;
  std::int64_t OurId = 0;
  std::string PlatformId;
};

// An outbound message as the operator or a program gave it.
struct TJournalOutbound {
  TJournalKind Kind = TJournalKind::SMS;
  std::string Number;  // the recipient; an MMS's "to" list
  std::string CC, BCC; // an MMS's other recipients
  std::string AppAddr; // the application's short number
  std::string Content; // the text, the bytes of a binary SMS, or the MMS description
  bool Report = false;
  int MessageClass = -1;  // 0 to 3; -1 none
  int ValidityHours = 0;  // 0 none
  std::string BillKey, EventBill, BillNumber;
  std::optional<std::int64_t> Batch;
  std::optional<TJournalSendId> SendId; // known before the request leaves (a direct send)
};

// An inbound message as the platform delivered it.
struct TJournalInbound {
  TJournalKind Kind = TJournalKind::SMS;
  std::string PlatformId; // its id as received
  std::string Number;     // the sender (an MMS's "from")
  std::string AppAddr;    // the short number it was sent to (an MMS's "to" list)
  std::string CC, BCC;
  std::string Content; // the text or bytes; a WAP request's content; an MMS's content element
  int DCS = 0, ESM = 0;
  TDateTime SubmitTime = 0; // the platform's time stamp of the message (SCTS), local
};

// What became of a notice of the platform.
enum class TJournalOutcome {
  Applied, // the message it names moved to the new state
  Kept,    // recorded with the message, whose state stays (late, repeated or not allowed)
  Orphan,  // no message of that id: recorded as a row of its own
};
struct TJournalNotice {
  std::int64_t Message = 0; // the journal's id of the row that holds it
  TJournalOutcome Outcome = TJournalOutcome::Applied;
  TJournalState State = TJournalState::Sent; // the message's state afterwards
};

struct TJournalRow {
  std::int64_t Id = 0;
  TJournalDirection Direction = TJournalDirection::Outbound;
  TJournalKind Kind = TJournalKind::SMS;
  TJournalState State = TJournalState::Queued;
  std::optional<std::int64_t> Session;
  std::string OurId;      // the id of our request (outbound)
  std::string PlatformId; // the platform's id: an MMS's message id, an inbound message's id
  std::string Number, CC, BCC, AppAddr;
  std::string Content;            // empty in lists for an MMS (see ContentSize)
  std::int64_t ContentSize = 0;   // bytes
  bool Report = false;
  int MessageClass = -1, ValidityHours = 0, DCS = 0, ESM = 0;
  std::string BillKey, EventBill, BillNumber;
  std::optional<std::int64_t> Batch;
  std::int64_t Created = 0, Sent = 0, Accepted = 0, Delivered = 0, Received = 0, Updated = 0;
  std::int64_t PlatformSubmit = 0, PlatformDone = 0; // the platform's own time stamps
  std::optional<int> Code;                             // the platform's last code
  std::string CodeText;
  bool Orphan = false;
};

struct TJournalChange {
  std::int64_t Id = 0;
  std::int64_t At = 0;
  TJournalState State = TJournalState::Queued; // the state the change asked for
  bool Applied = true;                         // false: recorded, state kept
  std::optional<int> Code;
  std::string Text;
  std::optional<std::int64_t> Session;
  std::string Number; // who a receipt was for (an MMS has one per recipient)
};

struct TJournalDetails {
  TJournalRow Message;
  std::vector<TJournalChange> Changes; // oldest first
};

struct TJournalFilter {
  std::string Number{}; // part of the number (or of an MMS's recipients)
  std::string Text{};   // part of the content, letter case of ASCII ignored
  std::optional<TJournalState> State{};
  std::optional<TJournalDirection> Direction{};
  std::int64_t Since = 0; // created at or after (0: no bound)
  std::int64_t Until = 0; // created before (0: no bound)
  std::int64_t BeforeId = 0; // keyset paging: rows with a smaller id (0: from the newest)
  int Limit = 200;
};

// A message's state as a committed write left it: every applied change, a new message's
// first state (an outbound message's "queued" or "sending", an inbound one's "received",
// a notice's row of its own) and each message a batch cancels.
struct TJournalNote {
  std::int64_t Message = 0;
  TJournalDirection Direction = TJournalDirection::Outbound;
  TJournalKind Kind = TJournalKind::SMS;
  TJournalState State = TJournalState::Queued;
  bool New = false;         // the message's row was made by this write
  std::optional<int> Code{}; // the platform's code that came with the change
  std::string Text{};        // the change's note (the platform's text, a claimant, a reason)
  // A new message's number (an inbound one's sender); a new inbound message's address it
  // was sent to, and its content.
  std::string Number{}, AppAddr{}, Content{};
};

// A batch of a bulk send: while "queued" its messages go out, "paused" keeps them back (for
// every program on the journal, across restarts), "cancelled" is final.
enum class TJournalBatchState { Queued, Paused, Cancelled };

// A batch's messages by what became of them.
struct TJournalBatchCounts {
  TJournalBatchState State = TJournalBatchState::Queued;
  std::string Name; // as the batch was queued
  std::int64_t Total = 0;
  std::int64_t Queued = 0, Sending = 0;
  std::int64_t Sent = 0;   // sent, accepted or delivered
  std::int64_t Failed = 0; // refused or failed
  std::int64_t Unknown = 0, Cancelled = 0;
};

// A batch as the journal holds it.
struct TJournalBatch {
  std::int64_t Id = 0;
  std::string Name;
  std::int64_t Created = 0; // ms since 1970
  TJournalBatchState State = TJournalBatchState::Queued;
};

// A message taken for sending and the program that took it.
struct TJournalClaim {
  std::int64_t Message = 0;
  std::string Owner;
};

struct TJournalCount {
  std::int64_t Start = 0; // the bucket's first millisecond (local hour or day)
  int Sent = 0, Delivered = 0, Failed = 0;
};

// Tests name a thread that must never wait on the journal (the window's): every call made on
// it is counted. No thread by default.
void SetJournalGuardedThread(std::thread::id aThread);
std::int64_t JournalCallsOnGuardedThread();

// One CSV field (RFC 4180): quoted when it holds a comma, a quote or a line break. A text a
// spreadsheet would run as a formula (starting with "=", "+", "-", "@", a tab or a carriage
// return) gets a leading "'", unless it is a plain number such as "+420601000123".
std::string CsvField(std::string_view aText);

class TJournal {
public:
  // Opens (Write: creates) the journal. EJournalError when it cannot be used; "NUL" opens
  // the null journal.
  explicit TJournal(const std::string& aFileName, TJournalOptions aOptions = {});
  ~TJournal();
  TJournal(const TJournal&) = delete;
  TJournal& operator=(const TJournal&) = delete;

  bool Enabled() const { return FDB != nullptr; }

  // Hears every state a committed write gave a message (see TJournalNote), in the order of
  // the commits, after the journal's lock is released: on the thread of a write, one note at
  // a time (a note another thread's write committed may come on this one). A listener may
  // call the journal. Set it before the journal is shared between threads.
  void SetOnChange(std::function<void(const TJournalNote&)> aListener) { FOnChange = std::move(aListener); }
  const std::string& FileName() const { return FFileName; }
  // Messages pruned by the open.
  int Pruned() const { return FPruned; }

  // --- writing ----------------------------------------------------------------------------
  // A session with the platform: call after each login with the id the platform gave it
  // (the base of the SMS ids); returns the key that the calls below take. Ids of SMS are
  // unique within one session only.
  std::int64_t BeginSession(const std::string& aPlatformSession);

  // An outbound message, before its request goes out: Sending (or Queued for the outbox).
  // Returns its journal id (0 for the null journal).
  std::int64_t AddOutbound(const TJournalOutbound& aMessage, TJournalState aState = TJournalState::Sending);
  // The platform took the request: the id it carried, and an MMS's message id. Notices that
  // came for that id before this call are taken over from their orphan row; a notice that
  // found the message already (its id recorded before the request left) keeps its state.
  void Sent(std::int64_t aMessage, std::int64_t aSession, std::int64_t aOurId,
            const std::string& aPlatformId = std::string());
  // The platform refused the request with aCode (its message aText): final.
  void Refused(std::int64_t aMessage, int aCode, const std::string& aText);
  // Sent without an answer: the platform may or may not have it.
  void Unknown(std::int64_t aMessage, const std::string& aText);
  // Any allowed change of the table (the outbox: back to Queued, Cancelled); false and
  // nothing recorded when the table does not allow it from the message's present state.
  bool Move(std::int64_t aMessage, TJournalState aState, const std::string& aText = std::string());
  // Takes a queued message for sending: true for exactly one caller however many programs
  // try at once. aSendId, when given, is recorded with the claim.
  bool Claim(std::int64_t aMessage, const std::string& aOwner,
             const std::optional<TJournalSendId>& aSendId = std::nullopt);
  // Sent, then Claim, in one transaction: a drain that goes straight on to its next message
  // commits once a message. The answer is on record whether or not the claim is made.
  bool SentAndClaim(const TJournalSent& aSent, std::int64_t aMessage, const std::string& aOwner,
                    const std::optional<TJournalSendId>& aSendId = std::nullopt);

  // --- the outbox (JournalOutbox.cpp) -------------------------------------------------------
  // Queues aMessages as one batch in one transaction: all of them or, on a failure, none.
  // Their numbers must differ (one message per recipient). Returns the batch's id.
  std::int64_t AddBatch(const std::string& aName, const std::vector<TJournalOutbound>& aMessages);
  // Queued outbound messages that may go out (not held by a paused or cancelled batch) with
  // an id above aAfter, oldest first, at most aLimit; an MMS without its content (Message
  // reads it), so that a page never holds many of them.
  std::vector<TJournalRow> Ready(std::int64_t aAfter, int aLimit);
  // Every queued outbound message, paused batches included: the outbox's length.
  std::int64_t QueuedCount();
  // Messages being sent ("sending") and the programs that took them.
  std::vector<TJournalClaim> Claims();
  TJournalBatchCounts BatchCounts(std::int64_t aBatch);
  // Batches, oldest first: every one, or (aWaitingOnly) those with messages still queued or
  // being sent.
  std::vector<TJournalBatch> Batches(bool aWaitingOnly);
  // Batches that are not over: not cancelled, with messages queued or being sent (paused
  // ones too), oldest first.
  std::vector<std::int64_t> OpenBatches();
  // Pauses or resumes a batch; false when there is no such batch or it is cancelled.
  bool SetBatchPaused(std::int64_t aBatch, bool aPaused);
  // Cancels a batch: its queued messages become "cancelled", one change each. Returns how
  // many; -1 when there is no such batch.
  std::int64_t CancelBatch(std::int64_t aBatch);
  // A new queued copy of an outbound message that is not waiting already (its batch left
  // out); both rows note the other. 0 when aMessage is not one (inbound, queued, sending,
  // an orphan, or missing).
  std::int64_t Resend(std::int64_t aMessage);

  // An inbound message; committed when this returns.
  std::int64_t AddInbound(const TJournalInbound& aMessage, std::optional<std::int64_t> aSession = std::nullopt);

  // The platform's notices, matched on the session and the id they name.
  TJournalNotice Accepted(std::int64_t aSession, std::int64_t aId, const std::string& aNumber, int aCode);
  TJournalNotice Receipt(std::int64_t aSession, std::int64_t aId, const std::string& aNumber, TDateTime aSubmitted,
                         TDateTime aDelivered);
  // aType: "sms" names an SMS we sent, "wap" a WAP request we answered.
  TJournalNotice Error(std::int64_t aSession, std::int64_t aId, const std::string& aType, int aCode);
  TJournalNotice ReceiptMMS(std::int64_t aSession, const std::string& aId, const std::string& aNumber);

  // --- reading ----------------------------------------------------------------------------
  // Newest first, at most aFilter.Limit rows; the next page starts below the last row's id.
  std::vector<TJournalRow> Query(const TJournalFilter& aFilter);
  std::optional<TJournalDetails> Details(std::int64_t aMessage);
  // The message alone (its content included), without its changes.
  std::optional<TJournalRow> Message(std::int64_t aMessage);
  // How many rows the filter matches (its Limit and BeforeId ignored).
  std::int64_t Count(const TJournalFilter& aFilter);
  // Every row the filter matches (its Limit and BeforeId ignored), read a page at a time,
  // as CSV with a header line; returns the rows written. aProgress, when given, hears the
  // rows written so far after each page; its false ends the export there.
  std::int64_t ExportCsv(const TJournalFilter& aFilter, std::ostream& aOut,
                 const std::function<bool(std::int64_t aRows)>& aProgress = {});
  // Outbound messages per local hour (aDays false) or day from aSince to aUntil (ms):
  // how many were sent, and how many of those are delivered and failed now.
  std::vector<TJournalCount> Counts(std::int64_t aSince, std::int64_t aUntil, bool aDays);

private:
  struct TOrphan {
    TJournalDirection Direction;
    TJournalKind Kind;
    std::string OurId, PlatformId;
  };
  std::int64_t Now() const;
  [[noreturn]] void Raise(const ESQLiteError& aError) const;
  // Opening: schema, migrations, retention (JournalSchema.cpp).
  void OpenFile();
  void Migrate(int aFrom);
  void Prune();
  // Writing (JournalWrite.cpp), inside a transaction: the bodies of Sent and Claim; Change
  // records a change of aMessage (when aForce, also one the table does not allow) and
  // applies it when allowed.
  void RecordSent(std::int64_t aMessage, std::int64_t aSession, std::int64_t aOurId, const std::string& aPlatformId);
  bool TakeClaim(std::int64_t aMessage, const std::string& aOwner, const std::optional<TJournalSendId>& aSendId);
  bool Change(std::int64_t aMessage, TJournalState aState, std::optional<int> aCode, const std::string& aText,
              std::optional<std::int64_t> aSession, const std::string& aNumber, bool aForce, std::int64_t aAt = 0);
  std::vector<TJournalRow> Rows(const TJournalFilter& aFilter, bool aWithContent);
  std::optional<std::int64_t> FindSent(std::int64_t aSession, std::int64_t aId);
  // A notice for aMessage, or for a new orphan row when there is none.
  TJournalNotice Notice(std::optional<std::int64_t> aMessage, const TOrphan& aOrphan, TJournalState aState,
                        std::optional<int> aCode, const std::string& aText, std::int64_t aSession,
                        const std::string& aNumber);

  // Every public call: holds the lock and, as the outermost call of the thread ends, hands
  // the notes of what it committed to the listener (JournalInternal.h).
  class TCall;
  void EndCall(bool aFailed);
  void DeliverNotes();
  void Note(TJournalNote aNote) {
    if (FOnChange) FPending.push_back(std::move(aNote));
  }

  std::string FFileName;
  TJournalOptions FOptions;
  std::unique_ptr<TSQLiteDB> FDB;
  std::unique_ptr<TSQLiteCheckpointer> FCheckpointer; // after FDB: ends before it
  std::recursive_mutex FLock;
  int FPruned = 0;
  std::function<void(const TJournalNote&)> FOnChange;
  std::vector<TJournalNote> FPending; // under FLock: the notes of the call in progress
  // The session whose newest inbound message this journal last put on record, and that
  // message's time (AddInbound); 0 when none.
  std::int64_t FInboundSession = 0, FInboundMark = 0;
  int FCallDepth = 0;                 // under FLock
  std::mutex FNotesLock;
  std::deque<TJournalNote> FNotes;    // committed, not yet heard
  bool FNotifying = false;            // a thread hands FNotes to the listener
};

} // namespace lork
