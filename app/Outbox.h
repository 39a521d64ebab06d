#pragma once
// TOutbox: messages kept in the journal as "queued" until a session with the platform is
// open, then sent in order (oldest first) at a set rate. Whichever program holds the session
// drains it: every message is claimed in the journal before it goes out, so that two
// programs on one journal never send one message, and a message claimed by a program that
// died before it recorded the answer becomes "unknown" (it may have gone out), never
// "queued" again. An unknown outcome is never sent again by itself; the history's Resend
// queues a copy. A refusal by the platform is final.
//
// The session thread calls Drain with a sender that performs one exchange and says what
// became of it; everything else may be called from any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/Journal.h"
#include "support/SysUtils.h"

namespace lork {

class EOutboxError : public Exception {
public:
  using Exception::Exception;
};

inline constexpr double OutboxDefaultRate = 10; // messages per second

// What became of one message handed to the sender.
struct TOutboxOutcome {
  enum class TKind {
    Sent,         // the platform took it: Session and OurId name it (an MMS: PlatformId too)
    Refused,      // the platform answered with an error code (Code, Text): final
    NotDelivered, // it never left (no session, connect refused): stays queued, the drain stops
    Unknown,      // it went out and no answer came: "unknown", never resent by itself; the drain stops
  } Kind = TKind::Sent;
  std::int64_t Session = 0; // the journal's session key (TJournal::BeginSession)
  std::int64_t OurId = 0;   // the id the request carried
  std::string PlatformId;   // an MMS's message id
  int Code = 0;
  std::string Text;
};

// What the session knows of a send that failed; OutboxOutcomeOf maps it to an outcome.
struct TSendFailure {
  bool SessionOpen = true;    // false: there was no session to send on
  bool RequestWritten = true; // false: the request never left (the transport's request line is empty)
  int PlatformCode = 0;       // ELORKError's ErrorCode when the platform answered with one (> 0)
  int HTTPStatus = 0;         // the HTTP status of the answer when it was not 2xx (0: none came)
  std::string Text;           // the error's message
};

// No session or a request that never left: not delivered. A code in the platform's answer
// ("err_code" of "snd_rsp", or of a "nak"): refused. An HTTP answer of 503 or 429: not
// delivered (the server took nothing and asks to come back); 408 too (it did not read the
// whole request); any other 4xx: refused; anything else (5xx, a time-out, a broken
// connection, an answer that is not "snd_rsp"): unknown.
TOutboxOutcome OutboxOutcomeOf(const TSendFailure& aFailure);

using TOutboxSender = std::function<TOutboxOutcome(const TJournalRow& aMessage)>;

// The owner name that a program's claims carry: "<name> (pid N) [boot:start]", so that
// another program can tell whether the claimant still runs (the same pid after a reboot or
// a reuse has another start).
std::string OutboxOwner(const std::string& aProgram);
// False when the process named by aOwner no longer runs; true when it runs or when aOwner
// is not a name OutboxOwner made (it is then left alone).
bool OutboxOwnerAlive(const std::string& aOwner);

// Spaces sends aRate a second: each send takes the next slot of 1/aRate s; a send after an
// idle time starts a new row of slots (no burst to catch up). Times are microseconds of the
// clock given (steady).
class TOutboxPacer {
public:
  using TClock = std::function<std::int64_t()>;
  using TSleep = std::function<void(std::int64_t aMicroseconds)>;
  TOutboxPacer(TClock aClock, TSleep aSleep);
  double Rate() const { return FRate.load(); }
  void SetRate(double aValue); // 0 or less: no pacing
  // Waits until the next slot is due; returns early (false) when aStop becomes true.
  bool Wait(const std::function<bool()>& aStop);
  // Microseconds until the next slot (0 when due).
  std::int64_t DueIn() const;

private:
  TClock FClock;
  TSleep FSleep;
  std::atomic<double> FRate{OutboxDefaultRate};
  std::optional<std::int64_t> FNext; // the draining thread's only
};

struct TOutboxOptions {
  std::string Owner;              // OutboxOwner(program); OutboxOwner("lork") when empty
  double Rate = OutboxDefaultRate; // messages per second; 0: as fast as the sender goes
  TOutboxPacer::TClock Clock;     // steady microseconds; the system's when empty
  TOutboxPacer::TSleep Sleep;     // the system's when empty (woken by Wake)
  std::function<std::int64_t()> WallClock; // ms since 1970 for validity; the system's when empty
};

struct TOutboxDrainOptions {
  // Asked before each message and while waiting for its slot: true ends the drain (the
  // session has other work, or closes). Empty: never.
  std::function<bool()> Stop;
  int Limit = 0; // at most this many messages handed to the sender (0: no limit)
  // Asked when a message's slot has come, before its claim: the session and the id its
  // request will carry, which the claim records (a notice that overtakes the answer then
  // finds the message). Empty, or nullopt: the outcome records them (an MMS's id comes with
  // the answer).
  std::function<std::optional<TJournalSendId>(const TJournalRow& aMessage)> Reserve;
  // Called after each message with its id and outcome (progress, events), once the outcome
  // is on record in the journal.
  std::function<void(std::int64_t aMessage, const TOutboxOutcome&)> OnSent;
};

struct TOutboxDrainResult {
  enum class TReason { Empty, Stopped, Limit, NotDelivered, Unknown } Reason = TReason::Empty;
  int Sent = 0, Refused = 0, Unknown = 0;
  int Expired = 0;   // cancelled: their validity ended before they could go out
  int Recovered = 0; // claims of programs that no longer run, made "unknown"
  std::string Text; // the outcome's text for NotDelivered and Unknown
};

// A batch's progress: counts from the journal and the time left at a rate.
struct TOutboxProgress {
  TJournalBatchCounts Counts;
  std::int64_t Done() const { return Counts.Sent + Counts.Failed + Counts.Unknown + Counts.Cancelled; }
  std::int64_t Left() const { return Counts.Queued + Counts.Sending; }
  int Percent() const;
  // Milliseconds to send what is left at aRate a second (0 when nothing is left or no rate).
  std::int64_t TimeLeftMs(double aRate) const;
  // "12/30 40%", then ", 2 failed", ", 1 unknown", ", 3 cancelled" when there are such,
  // ", paused" and ", 0:02 left" (h:mm:ss from an hour on).
  std::string Line(double aRate) const;
  // What Line says after the percentage, without the leading ", ": "2 failed, 0:02 left".
  std::string Notes(double aRate) const;
};

class TOutbox {
public:
  explicit TOutbox(TJournal& aJournal, TOutboxOptions aOptions = {});
  TOutbox(const TOutbox&) = delete;
  TOutbox& operator=(const TOutbox&) = delete;

  TJournal& Journal() const { return FJournal; }
  const std::string& Owner() const { return FOwner; }
  double Rate() const { return FPacer.Rate(); }
  void SetRate(double aValue) { FPacer.SetRate(aValue); }

  // Queues one message (SMS, binary SMS or MMS with its options); returns its id.
  // EOutboxError when it cannot be sent as it stands (no recipient, a class out of range).
  std::int64_t Queue(const TJournalOutbound& aMessage);
  // Queues one message per recipient as one batch, all or nothing: aTemplate's options with
  // each entry's number and text. Numbers must differ. Returns the batch's id.
  std::int64_t QueueBatch(const std::string& aName, const TJournalOutbound& aTemplate,
                          const std::vector<std::pair<std::string, std::string>>& aNumbersAndTexts);

  // Sends what is ready, oldest first (one drain at a time; a second waits), until the outbox is empty, the sender reports a
  // message not delivered or an unknown outcome, or aOptions says stop. Messages claimed by
  // programs that no longer run become "unknown" first. A sender that throws leaves its
  // message "unknown" and the exception goes on.
  TOutboxDrainResult Drain(const TOutboxSender& aSender, const TOutboxDrainOptions& aOptions = {});
  // Marks the messages of dead claimants "unknown"; returns how many.
  int Recover();

  // Manual resend: a new queued copy (see TJournal::Resend). EOutboxError when not possible.
  std::int64_t Resend(std::int64_t aMessage);
  bool Pause(std::int64_t aBatch) { return FJournal.SetBatchPaused(aBatch, true); }
  bool Resume(std::int64_t aBatch);
  // The batch's queued messages become "cancelled"; returns how many (-1: no such batch).
  std::int64_t Cancel(std::int64_t aBatch);
  // Ends a wait for the next slot in the default sleep at once (the drain then asks Stop).
  void Wake();

  std::int64_t Length() { return FJournal.QueuedCount(); }
  TOutboxProgress Progress(std::int64_t aBatch) { return {FJournal.BatchCounts(aBatch)}; }

private:
  void SleepFor(std::int64_t aMicroseconds);
  TJournal& FJournal;
  TOutboxOptions FOptions;
  std::string FOwner;
  std::mutex FDrainLock;
  std::mutex FWakeLock;
  std::condition_variable FWake;
  bool FWoken = false;
  TOutboxPacer FPacer;
};

} // namespace lork
