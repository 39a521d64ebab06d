// The outbox: queueing, draining at a rate with claims in the journal, recovery of the
// claims of programs that died, and the mapping of a failed send to its outcome.

#include "app/Outbox.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "app/JournalTime.h"
#include "app/OutboxConsts.h"

namespace lork {

namespace {

constexpr int ReadyPage = 64;
constexpr int MaxValidityHours = 24 * 366;

// The first part of this boot's id: a pid and its start time name one process of one boot.
std::string BootId() {
  std::ifstream file("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(file, id);
  return id.substr(0, 8);
}

// The start time of a process in clock ticks since boot (the 22nd field of its stat line).
std::optional<std::string> ProcessStart(long aPid) {
  std::ifstream file("/proc/" + std::to_string(aPid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  // The command name in brackets may hold spaces and brackets: count from the last ")".
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) return field;
  return std::nullopt;
}

std::int64_t SteadyMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Duration(std::int64_t aMs) {
  const std::int64_t s = (aMs + 999) / 1000;
  return s >= 3600 ? Format("%d:%02d:%02d", s / 3600, s / 60 % 60, s % 60) : Format("%d:%02d", s / 60, s % 60);
}

} // namespace

TOutboxOutcome OutboxOutcomeOf(const TSendFailure& aFailure) {
  using K = TOutboxOutcome::TKind;
  TOutboxOutcome o;
  o.Text = aFailure.Text;
  if (!aFailure.SessionOpen) {
    o.Kind = K::NotDelivered;
    if (o.Text.empty()) o.Text = SOutboxNoSession;
  } else if (aFailure.PlatformCode > 0) {
    o.Kind = K::Refused;
    o.Code = aFailure.PlatformCode;
  } else if (aFailure.HTTPStatus == 503 || aFailure.HTTPStatus == 429 || aFailure.HTTPStatus == 408) {
    o.Kind = K::NotDelivered;
    o.Code = aFailure.HTTPStatus;
  } else if (aFailure.HTTPStatus >= 400 && aFailure.HTTPStatus < 500) {
    o.Kind = K::Refused;
    o.Code = aFailure.HTTPStatus;
  } else if (!aFailure.RequestWritten && aFailure.HTTPStatus == 0) {
    o.Kind = K::NotDelivered;
  } else {
    o.Kind = K::Unknown;
    o.Code = aFailure.HTTPStatus;
  }
  return o;
}

std::string OutboxOwner(const std::string& aProgram) {
  const long pid = static_cast<long>(::getpid());
  return Format("%s (pid %d) [%s:%s]", aProgram, pid, BootId(), ProcessStart(pid).value_or("?"));
}

bool OutboxOwnerAlive(const std::string& aOwner) {
  // "<name> (pid N) [boot:start]", read from the end: the name may hold anything.
  const std::size_t open = aOwner.rfind(" [");
  const std::size_t pidAt = aOwner.rfind("(pid ", open);
  if (open == std::string::npos || pidAt == std::string::npos || aOwner.back() != ']') return true;
  const std::string stamp = aOwner.substr(open + 2, aOwner.size() - open - 3);
  const std::size_t colon = stamp.find(':');
  if (colon == std::string::npos) return true;
  char* end = nullptr;
  const long pid = std::strtol(aOwner.c_str() + pidAt + 5, &end, 10);
  if (pid <= 0 || !end || *end != ')') return true;
  if (stamp.substr(0, colon) != BootId()) return false;
  const std::optional<std::string> start = ProcessStart(pid);
  return start && *start == stamp.substr(colon + 1);
}

// --- pacing ---------------------------------------------------------------------------------

TOutboxPacer::TOutboxPacer(TClock aClock, TSleep aSleep) : FClock(std::move(aClock)), FSleep(std::move(aSleep)) {}

void TOutboxPacer::SetRate(double aValue) { FRate = aValue > 0 && std::isfinite(aValue) ? aValue : 0; }

std::int64_t TOutboxPacer::DueIn() const {
  if (!FNext) return 0;
  return std::max<std::int64_t>(0, *FNext - FClock());
}

bool TOutboxPacer::Wait(const std::function<bool()>& aStop) {
  const double rate = FRate.load();
  std::int64_t now = FClock();
  if (rate <= 0) {
    FNext.reset();
    return !(aStop && aStop());
  }
  while (FNext && now < *FNext) {
    if (aStop && aStop()) return false;
    FSleep(*FNext - now);
    now = FClock();
  }
  if (aStop && aStop()) return false;
  const auto interval = static_cast<std::int64_t>(std::llround(1e6 / rate));
  // After an idle time the row of slots starts again at now: no burst to catch up.
  FNext = (FNext && *FNext + interval > now ? *FNext : now) + interval;
  return true;
}

// --- progress -------------------------------------------------------------------------------

int TOutboxProgress::Percent() const {
  return Counts.Total <= 0 ? 100 : static_cast<int>(Done() * 100 / Counts.Total);
}

std::int64_t TOutboxProgress::TimeLeftMs(double aRate) const {
  if (aRate <= 0 || Left() <= 0) return 0;
  return static_cast<std::int64_t>(std::ceil(static_cast<double>(Left()) * 1000.0 / aRate));
}

std::string TOutboxProgress::Line(double aRate) const {
  std::string notes = Notes(aRate);
  return Format(SOutboxProgress, Done(), Counts.Total, Percent()) + (notes.empty() ? notes : ", " + notes);
}

std::string TOutboxProgress::Notes(double aRate) const {
  std::string line;
  if (Counts.Failed) line += Format(SOutboxProgressFailed, Counts.Failed);
  if (Counts.Unknown) line += Format(SOutboxProgressUnknown, Counts.Unknown);
  if (Counts.Cancelled) line += Format(SOutboxProgressCancelled, Counts.Cancelled);
  if (Counts.State == TJournalBatchState::Paused) line += SOutboxProgressPaused;
  else if (const std::int64_t ms = TimeLeftMs(aRate)) line += Format(SOutboxProgressLeft, Duration(ms));
  return line.size() >= 2 ? line.substr(2) : line; // each note starts with ", "
}

// --- the outbox -----------------------------------------------------------------------------

TOutbox::TOutbox(TJournal& aJournal, TOutboxOptions aOptions)
    : FJournal(aJournal), FOptions(std::move(aOptions)),
      FOwner(FOptions.Owner.empty() ? OutboxOwner("lork") : FOptions.Owner),
      FPacer(FOptions.Clock ? FOptions.Clock : TOutboxPacer::TClock(SteadyMicroseconds),
             FOptions.Sleep ? FOptions.Sleep : [this](std::int64_t aMicroseconds) { SleepFor(aMicroseconds); }) {
  FPacer.SetRate(FOptions.Rate);
  if (!FOptions.WallClock) FOptions.WallClock = UnixMsNow;
}

void TOutbox::SleepFor(std::int64_t aMicroseconds) {
  std::unique_lock<std::mutex> lock(FWakeLock);
  FWake.wait_for(lock, std::chrono::microseconds(aMicroseconds), [this] { return FWoken; });
  FWoken = false;
}

void TOutbox::Wake() {
  {
    std::lock_guard<std::mutex> lock(FWakeLock);
    FWoken = true;
  }
  FWake.notify_all();
}

namespace {

void Check(const TJournalOutbound& aMessage) {
  if (aMessage.Number.find_first_not_of(" \t;") == std::string::npos) throw EOutboxError(SOutboxNoRecipient);
  if (aMessage.MessageClass < -1 || aMessage.MessageClass > 3)
    throw EOutboxError(Format(SOutboxBadClass, aMessage.MessageClass));
  if (aMessage.ValidityHours < 0 || aMessage.ValidityHours > MaxValidityHours)
    throw EOutboxError(Format(SOutboxBadValidity, aMessage.ValidityHours, MaxValidityHours));
}

} // namespace

std::int64_t TOutbox::Queue(const TJournalOutbound& aMessage) {
  Check(aMessage);
  return FJournal.AddOutbound(aMessage, TJournalState::Queued);
}

std::int64_t TOutbox::QueueBatch(const std::string& aName, const TJournalOutbound& aTemplate,
                                 const std::vector<std::pair<std::string, std::string>>& aNumbersAndTexts) {
  std::vector<TJournalOutbound> messages;
  messages.reserve(aNumbersAndTexts.size());
  std::unordered_set<std::string> seen;
  seen.reserve(aNumbersAndTexts.size());
  for (const auto& [number, text] : aNumbersAndTexts) {
    TJournalOutbound m = aTemplate;
    m.Number = number;
    m.Content = text;
    Check(m);
    if (!seen.insert(number).second) throw EOutboxError(Format(SOutboxDuplicate, number));
    messages.push_back(std::move(m));
  }
  return FJournal.AddBatch(aName, messages);
}

int TOutbox::Recover() {
  int recovered = 0;
  for (const TJournalClaim& claim : FJournal.Claims())
    if (!OutboxOwnerAlive(claim.Owner) &&
        FJournal.Move(claim.Message, TJournalState::Unknown, Format(SOutboxClaimantGone, claim.Owner)))
      ++recovered;
  return recovered;
}

TOutboxDrainResult TOutbox::Drain(const TOutboxSender& aSender, const TOutboxDrainOptions& aOptions) {
  using R = TOutboxDrainResult::TReason;
  using K = TOutboxOutcome::TKind;
  std::lock_guard<std::mutex> drain(FDrainLock);
  TOutboxDrainResult result;
  result.Recovered = Recover();
  const auto stop = [&aOptions] { return aOptions.Stop && aOptions.Stop(); };
  std::int64_t cursor = 0;
  int handed = 0;
  bool progress = false;
  // The platform took the last message and the drain goes straight on: its answer is
  // committed with the next message's claim (one commit a message at full speed), and told
  // (OnSent) once committed. Before anything else is written, waited for or returned, it is
  // committed alone.
  struct TAnswered {
    std::int64_t Id;
    TOutboxOutcome Outcome;
    TJournalSent Sent() const { return {Id, Outcome.Session, Outcome.OurId, Outcome.PlatformId}; }
  };
  std::optional<TAnswered> answered;
  // Told once on record; a write that fails leaves it pending, so that the failure's way
  // out tries once more.
  const auto told = [&] {
    const TAnswered a = std::move(*answered);
    answered.reset();
    if (aOptions.OnSent) aOptions.OnSent(a.Id, a.Outcome);
  };
  const auto settle = [&] {
    if (!answered) return;
    FJournal.Sent(answered->Id, answered->Outcome.Session, answered->Outcome.OurId, answered->Outcome.PlatformId);
    told();
  };
  const auto end = [&](R aReason) {
    settle();
    result.Reason = aReason;
    return result;
  };
  try {
    for (;;) {
      // A page of rows read at once: a claim tests the state again, so a row changed since
      // (sent by another program, cancelled, its batch paused) is passed over there.
      const std::vector<TJournalRow> rows = FJournal.Ready(cursor, ReadyPage);
      if (rows.empty()) {
        // Messages queued again behind the cursor (by another program's drain that could not
        // deliver them, or a resumed batch) get one more pass.
        if (cursor == 0 || !progress) return end(R::Empty);
        cursor = 0;
        progress = false;
        continue;
      }
      for (const TJournalRow& ready : rows) {
        const std::int64_t id = ready.Id;
        cursor = id;
        if (stop()) return end(R::Stopped);
        if (aOptions.Limit > 0 && handed >= aOptions.Limit) return end(R::Limit);
        std::optional<TJournalRow> mms;
        if (ready.Kind == TJournalKind::MMS && !(mms = FJournal.Message(id))) continue;
        const TJournalRow& row = mms ? *mms : ready;
        if (row.ValidityHours > 0 &&
            FOptions.WallClock() >= row.Created + static_cast<std::int64_t>(row.ValidityHours) * 3600000) {
          settle();
          if (FJournal.Move(id, TJournalState::Cancelled, SOutboxExpired)) ++result.Expired;
          continue;
        }
        if (FPacer.DueIn() > 0) settle();
        if (!FPacer.Wait(stop)) return end(R::Stopped);
        const std::optional<TJournalSendId> sendId = aOptions.Reserve ? aOptions.Reserve(row) : std::nullopt;
        bool claimed = false;
        if (answered) {
          claimed = FJournal.SentAndClaim(answered->Sent(), id, FOwner, sendId);
          told();
        } else {
          claimed = FJournal.Claim(id, FOwner, sendId);
        }
        if (!claimed) continue;
        ++handed;
        progress = true;
        TOutboxOutcome outcome;
        try {
          outcome = aSender(row);
        } catch (const std::exception& e) {
          FJournal.Unknown(id, Format(SOutboxSenderFailed, e.what()));
          throw;
        } catch (...) {
          FJournal.Unknown(id, Format(SOutboxSenderFailed, "?"));
          throw;
        }
        switch (outcome.Kind) {
        case K::Sent:
          answered = TAnswered{id, std::move(outcome)};
          ++result.Sent;
          continue;
        case K::Refused:
          FJournal.Refused(id, outcome.Code, outcome.Text);
          ++result.Refused;
          break;
        case K::NotDelivered:
          FJournal.Move(id, TJournalState::Queued, outcome.Text.empty() ? std::string(SOutboxNotDelivered) : outcome.Text);
          result.Reason = R::NotDelivered;
          break;
        case K::Unknown:
          FJournal.Unknown(id, outcome.Text);
          ++result.Unknown;
          result.Reason = R::Unknown;
          break;
        }
        if (aOptions.OnSent) aOptions.OnSent(id, outcome);
        if (result.Reason != R::Empty) {
          result.Text = outcome.Text;
          return result;
        }
      }
    }
  } catch (...) {
    // A failure elsewhere (a read of the journal) leaves the last answer on record if it can.
    try {
      settle();
    } catch (...) {
    }
    throw;
  }
}

std::int64_t TOutbox::Resend(std::int64_t aMessage) {
  const std::int64_t copy = FJournal.Resend(aMessage);
  if (copy == 0 && FJournal.Enabled()) throw EOutboxError(Format(SOutboxCannotResend, aMessage));
  return copy;
}

bool TOutbox::Resume(std::int64_t aBatch) {
  const bool resumed = FJournal.SetBatchPaused(aBatch, false);
  Wake();
  return resumed;
}

std::int64_t TOutbox::Cancel(std::int64_t aBatch) {
  const std::int64_t cancelled = FJournal.CancelBatch(aBatch);
  Wake();
  return cancelled;
}

} // namespace lork
