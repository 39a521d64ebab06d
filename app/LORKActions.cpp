/*
 * Runs the operator's commands against the platform client: sending SMS and MMS, nick, score and
 * credit requests, and connection checks. Every platform call goes through Run, which turns an
 * exception into false, logs it and keeps it in FLastException. A send is first written to the
 * journal, with an SMS id reserved from the client when a session is open. Its failure is then
 * classified by OutcomeOfFailure and either kept queued in the outbox or settled in the journal.
 * DrainOutbox sends queued messages through SendQueued and publishes outbox length and batch
 * progress at limited rates, while TTickPause keeps the maintenance tick off during commands.
 */
#include "app/LORKActions.h"

#include <chrono>
#include <optional>
#include <utility>

#include "app/AppConsts.h"
#include "app/JournalObserver.h"
#include "app/LORKDMCore.h"
#include "app/OutboxConsts.h"
#include "lork/LORKValues.h"
#include "lork/LORKClient.h"
#include "support/AuxStr.h"
#include "support/StringList.h"

namespace lork {

namespace {

// Bill keys are cut to this many characters before they reach the journal or the request.
constexpr std::size_t MaxBillKey = 255;
// Least time between two batch progress events during a drain.
constexpr std::chrono::milliseconds BatchProgressInterval{100};
// Least time between two outbox length events during a drain.
constexpr std::chrono::milliseconds OutboxLengthInterval{250};
// Least time between two reads of a batch's counts; DrainOutbox widens it for batches whose read
// is slow.
constexpr std::chrono::milliseconds BatchRecountInterval{2000};

// A batch's counts after one of its queued messages had aOutcome.
void MoveOn(TJournalBatchCounts& aCounts, const TOutboxOutcome& aOutcome) {
  using K = TOutboxOutcome::TKind;
  // A message that was not delivered goes back to the queue, so the counts stay as they are. The
  // Queued guard keeps the count from going negative when the last read already showed the message
  // as gone. Example: Queued 3, Sent 5 and an outcome of Sent give Queued 2, Sent 6.
  if (aOutcome.Kind == K::NotDelivered || aCounts.Queued <= 0) return; // queued again
  --aCounts.Queued;
  if (aOutcome.Kind == K::Sent) ++aCounts.Sent;
  else if (aOutcome.Kind == K::Refused) ++aCounts.Failed;
  else ++aCounts.Unknown;
}

// Switches the maintenance tick off for a command and restores its state however it ends.
class TTickPause {
public:
  // The earlier state is read before the tick is switched off. The destructor puts it back even
  // when the command throws, so nested pauses restore the outermost state.
  explicit TTickPause(TLORKDMCore& aDM) : FDM(aDM), FWasEnabled(aDM.TickEnabled()) { FDM.SetTickEnabled(false); }
  ~TTickPause() { FDM.SetTickEnabled(FWasEnabled); }
  // Not copyable, so the state is restored exactly once.
  TTickPause(const TTickPause&) = delete;
  TTickPause& operator=(const TTickPause&) = delete;

private:
  TLORKDMCore& FDM;
  bool FWasEnabled;
};

} // namespace

void TLORKActions::CheckNumber(const std::string& aNumber) {
  // Raised outside Run, so a blank or whitespace-only number reaches the caller before anything is
  // logged or journalled.
  if (TrimSpaces(aNumber).empty()) RaiseLORKError(-1, SPhoneEmpty);
}

void TLORKActions::CheckNick(const std::string& aNick, bool aNewNick, const std::string& aNick2) {
  if (TrimSpaces(aNick).empty()) RaiseLORKError(-1, SNickEmpty);
  // The second nick is checked only for a rename.
  if (aNewNick && TrimSpaces(aNick2).empty()) RaiseLORKError(-1, SNewNickEmpty);
}

int TLORKActions::DataCoding(bool aBinary, int aDCSIndex) {
  // Binary data is always 245. Text is 240 plus a class index from 0 to 3, and any other index
  // counts as 0: index 2 gives 242, index 7 gives 240.
  if (aBinary) return 245;
  return 240 + (aDCSIndex >= 0 && aDCSIndex <= 3 ? aDCSIndex : 0);
}

std::string TLORKActions::ScoreText(int aValue, bool aRelative) {
  // The "+" appears only for a positive relative value, while negative values get their "-" from
  // IntToStr. Relative 5 gives "+5", relative -3 gives "-3", and absolute 5 gives "5".
  std::string text = aRelative && aValue > 0 ? "+" : "";
  text += IntToStr(aValue);
  return text;
}

template <typename F>
bool TLORKActions::Run(F&& aCall) {
  // Both fields are cleared first, so after the call they describe only this call's failure;
  // Transmit and SendMMS read FLastException once Run returns.
  FLastError.clear();
  FLastException = nullptr;
  try {
    aCall();
    return true;
  } catch (const std::exception& e) {
    FLastException = std::current_exception();
    FLastError = e.what();
    if (!FLastError.empty()) FDM.LogMessage(FLastError);
  } catch (...) {
    // A non-standard exception is kept without text and is logged only as the generic failure
    // below.
    FLastException = std::current_exception();
  }
  FDM.LogMessage(SFailed);
  return false;
}

bool TLORKActions::Connect() {
  // Cleared before the attempt, whether or not the open succeeds.
  FDM.SetReconnectPending(false);
  return Run([&] { FDM.LORKClient().Open(); });
}

void TLORKActions::Disconnect() { FDM.LORKClient().Close(); }

bool TLORKActions::Transmit(const TTransmitFields& aFields) {
  // Checked outside Run: an empty number throws to the caller before anything is journalled.
  CheckNumber(aFields.Number);
  TTickPause pause(FDM);
  // TDateTime counts in days, so 48 hours gives Now() + 2.0; a validity of 0 means no expiration.
  const TDateTime expiration = aFields.VPHours == 0 ? 0 : Now() + aFields.VPHours / 24.0;
  const int flags = aFields.DeliveryReport ? 2 : 0;
  const int dcs = DataCoding(aFields.Binary, aFields.DCSIndex);
  FDM.LogMessage(Format(SSendBefore, aFields.Number,
                        aFields.Binary ? StrToHexStr(aFields.Message) : aFields.Message));
  TLORKClient& client = FDM.LORKClient();
  const std::string appAddr = client.ParamValue("APP_ADDR");
  const std::string billKey = aFields.BillKey.substr(0, MaxBillKey);
  TJournalObserver* journal = FDM.Journal();
  std::int64_t entry = 0;
  std::int64_t reservedId = 0; // recorded with the message: a notice may overtake the answer
  if (journal) {
    TJournalOutbound m;
    m.Kind = aFields.Binary ? TJournalKind::BinarySMS : TJournalKind::SMS;
    m.Number = aFields.Number;
    m.AppAddr = appAddr;
    m.Content = aFields.Message;
    m.Report = aFields.DeliveryReport;
    // Binary messages store -1; text stores dcs - 240, which is the class index after DataCoding
    // has clamped it.
    m.MessageClass = aFields.Binary ? -1 : dcs - 240;
    m.ValidityHours = aFields.VPHours;
    m.BillKey = billKey;
    m.EventBill = aFields.EventBill;
    m.SendId = ReserveSMSId();
    if (m.SendId) reservedId = m.SendId->OurId;
    entry = journal->Outbound(m);
  }
  // Set again only by KeepQueued, so afterwards it tells whether this send was left in the queue.
  FQueued = false;
  TOutbox* outbox = journal ? FDM.Outbox() : nullptr;
  const bool wasActive = client.Active();
  // Nothing to send on: kept for the next session, never tried on a closed client.
  if (outbox && !wasActive && entry != 0 && KeepQueued(entry, SOutboxNoSession)) return true;
  std::int64_t id = 0;
  const bool ok = Run([&] {
    id = client.SendSMS(aFields.Number, appAddr, false, flags, 0, expiration, 0, static_cast<Byte>(dcs),
                        std::string(), aFields.EventBill, billKey, aFields.Binary, aFields.Message, reservedId);
  });
  if (!ok && outbox && entry != 0) {
    // Only a NotDelivered outcome is put back in the queue; all other failures are settled in the
    // journal below.
    const TOutboxOutcome outcome = OutcomeOfFailure(FLastException, wasActive, WentOut(wasActive));
    if (outcome.Kind == TOutboxOutcome::TKind::NotDelivered && KeepQueued(entry, outcome.Text)) return true;
  }
  // Settle receives the exception (null on success), whether the request was written, and the
  // platform's id.
  if (journal) journal->Settle(entry, FLastException, WentOut(wasActive), id);
  return ok;
}

std::optional<TJournalSendId> TLORKActions::ReserveSMSId() {
  TJournalObserver* journal = FDM.Journal();
  TLORKClient& client = FDM.LORKClient();
  // A journal session of 0 or a closed client gives no reservation, and the request then carries
  // id 0.
  if (!journal || journal->Session() == 0 || !client.Active()) return std::nullopt;
  return TJournalSendId{journal->Session(), client.TakeSMSId()};
}

TOutboxOutcome TLORKActions::SendQueued(const TJournalRow& aMessage, std::int64_t aId) {
  TLORKClient& client = FDM.LORKClient();
  const bool binary = aMessage.Kind == TJournalKind::BinarySMS;
  TOutboxOutcome outcome;
  const bool wasActive = client.Active();
  bool ok = false;
  std::int64_t id = 0;
  if (aMessage.Kind == TJournalKind::MMS) {
    FDM.LogMessage(Format(SSendMMSBefore, aMessage.Number));
    std::string messageId;
    ok = Run([&] {
      id = client.SendMMS(std::string(), aMessage.Number, aMessage.CC, aMessage.BCC, aMessage.BillKey,
                          aMessage.EventBill, std::string(), aMessage.Content, messageId);
      FDM.LogMessage(Format(SSendMMSAfter, messageId));
    });
    // The platform's message id comes back through messageId and becomes the outcome's platform
    // id.
    outcome.PlatformId = messageId;
  } else {
    FDM.LogMessage(Format(SSendBefore, aMessage.Number, binary ? StrToHexStr(aMessage.Content) : aMessage.Content));
    // The validity counts from when the operator sent it, not from now.
    TDateTime expiration = 0;
    if (aMessage.ValidityHours > 0) {
      const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
      const std::int64_t endMs = aMessage.Created + static_cast<std::int64_t>(aMessage.ValidityHours) * 3600000;
      // The end is the creation time plus the validity, turned into days from now. Created at
      // 10:00 with 24 hours and sent at 20:00 leaves 50400000 ms, that is 0.583 days. If the end
      // has already passed, the difference is negative and the expiration lies before now.
      expiration = Now() + static_cast<double>(endMs - nowMs) / 86400000.0;
    }
    // The same data coding as DataCoding, taken from the stored class.
    const int dcs = binary ? 245 : 240 + (aMessage.MessageClass >= 0 && aMessage.MessageClass <= 3 ? aMessage.MessageClass : 0);
    ok = Run([&] {
      // A message stored without an application address uses the client's current APP_ADDR.
      id = client.SendSMS(aMessage.Number, aMessage.AppAddr.empty() ? client.ParamValue("APP_ADDR") : aMessage.AppAddr,
                          false, aMessage.Report ? 2 : 0, 0, expiration, 0, static_cast<Byte>(dcs), std::string(),
                          aMessage.EventBill, aMessage.BillKey, binary, aMessage.Content, aId);
    });
  }
  if (ok) {
    outcome.Kind = TOutboxOutcome::TKind::Sent;
    // With no journal the session is recorded as 0.
    outcome.Session = FDM.Journal() ? FDM.Journal()->Session() : 0;
    outcome.OurId = id;
    return outcome;
  }
  outcome = OutcomeOfFailure(FLastException, wasActive, WentOut(wasActive));
  if (outcome.Kind == TOutboxOutcome::TKind::NotDelivered) FDM.LogMessage(SQueuedForLater);
  return outcome;
}

TOutboxOutcome TLORKActions::OutcomeOfFailure(std::exception_ptr aError, bool aSessionOpen, bool aWentOut) {
  TSendFailure failure;
  failure.SessionOpen = aSessionOpen;
  failure.RequestWritten = aWentOut;
  try {
    // Rethrown only so that its type can be told apart; with a null aError the failure carries
    // just the two flags.
    if (aError) std::rethrow_exception(aError);
  } catch (const ELORKError& e) {
    failure.Text = e.Message();
    // 400 and more: the HTTP status of an answer that was not 2xx
    if (e.ErrorCode() >= 400)
      failure.HTTPStatus = e.ErrorCode();
    else if (e.ErrorCode() >= 0)
      failure.PlatformCode = e.ErrorCode();
  } catch (const std::exception& e) {
    failure.Text = e.what();
  } catch (...) {
  }
  return OutboxOutcomeOf(failure);
}

TOutboxDrainResult TLORKActions::DrainOutbox(const std::function<bool()>& aStop) {
  TOutboxDrainResult result;
  TOutbox* outbox = FDM.Outbox();
  // Without an outbox or an open client the drain does nothing and returns an empty result.
  if (!outbox || !FDM.LORKClient().Active()) return result;
  TTickPause pause(FDM);
  TOutboxDrainOptions options;
  options.Stop = aStop;
  // An SMS's id is recorded by its claim, before the request leaves: the platform's notice
  // of it may come before the answer.
  std::int64_t reserved = 0;
  // Called at each claim. A new reservation replaces the last one, and SendQueued takes it through
  // std::exchange, so no id is carried over to the next message.
  options.Reserve = [&](const TJournalRow& aMessage) -> std::optional<TJournalSendId> {
    reserved = 0;
    if (aMessage.Kind == TJournalKind::MMS) return std::nullopt;
    std::optional<TJournalSendId> sendId = ReserveSMSId();
    if (sendId) reserved = sendId->OurId;
    return sendId;
  };
  // A batch's progress is told at most ten times a second, and once more when the drain
  // moves on to other messages or ends. Its counts are a query over the whole batch: read
  // every few seconds (and at those ends), and in between moved on by the outcomes of the
  // messages this drain sends (others' changes show at the next read). The outbox's length
  // (a count over the queue) is told a few times a second and at the end.
  std::optional<std::int64_t> batch, untold;
  std::optional<std::pair<std::int64_t, TJournalBatchCounts>> counts; // the batch's, as last read
  std::chrono::steady_clock::time_point told{}, read{}, lengthTold = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration recount = BatchRecountInterval;
  bool lengthUntold = false;
  // Called after each message sent by this drain.
  options.OnSent = [&](std::int64_t, const TOutboxOutcome& aOutcome) {
    const auto now = std::chrono::steady_clock::now();
    lengthUntold = true;
    // A length change that falls inside the interval is left pending and published at the end.
    if (now - lengthTold >= OutboxLengthInterval) {
      FDM.Events().Publish(TEvOutboxChanged{outbox->Length()});
      lengthTold = now;
      lengthUntold = false;
    }
    if (!batch) return;
    // Counts from an earlier read are moved on locally by this message's outcome.
    if (counts && counts->first == *batch) MoveOn(counts->second, aOutcome);
    // Too soon after the last event: the batch is remembered so that its progress is told later.
    if (now - told < BatchProgressInterval) {
      untold = batch;
      return;
    }
    told = now;
    untold.reset();
    // Counts are read again for a new batch, on the first event, or once the recount interval has
    // passed.
    if (!counts || counts->first != *batch || now - read >= recount) {
      counts.emplace(*batch, outbox->Progress(*batch).Counts);
      read = std::chrono::steady_clock::now();
      // A read walks every message of the batch: on a big one it is spaced so that it takes
      // at most a fiftieth of the drain's time.
      recount = std::max<std::chrono::steady_clock::duration>(BatchRecountInterval, (read - now) * 50);
    }
    FDM.Events().Publish(TEvBatchProgress{*batch, counts->second, outbox->Rate()});
  };
  auto tellUntold = [&] {
    if (untold) PublishBatchProgress(*untold);
    untold.reset();
  };
  try {
    result = outbox->Drain(
        [&](const TJournalRow& aMessage) {
          // When the drain turns to another batch, the previous batch's progress still pending is
          // published first.
          if (untold && untold != aMessage.Batch) tellUntold();
          batch = aMessage.Batch;
          return SendQueued(aMessage, std::exchange(reserved, 0));
        },
        options);
  } catch (...) {
    // Pending progress and length are published before the exception goes on to the caller.
    tellUntold();
    if (lengthUntold) FDM.Events().Publish(TEvOutboxChanged{outbox->Length()});
    throw;
  }
  tellUntold();
  // Expired or recovered messages change the length even when this drain sent nothing.
  if (lengthUntold || result.Expired + result.Recovered > 0) FDM.Events().Publish(TEvOutboxChanged{outbox->Length()});
  // Counts add up over all drains, while Reason and Text keep only the last drain's values.
  FOutboxTotals.Sent += result.Sent;
  FOutboxTotals.Refused += result.Refused;
  FOutboxTotals.Unknown += result.Unknown;
  FOutboxTotals.Expired += result.Expired;
  FOutboxTotals.Recovered += result.Recovered;
  FOutboxTotals.Reason = result.Reason;
  FOutboxTotals.Text = result.Text;
  return result;
}

// Whether the failed request reached the wire: the HTTP client clears its request line as
// a request begins and sets it once the request is written. A closed session fails before
// that, leaving the line of an earlier request.
bool TLORKActions::WentOut(bool aWasActive) const {
  return aWasActive && !FDM.LORKClient().HTTPClient()->RequestLine().empty();
}

bool TLORKActions::CheckConn() {
  TTickPause pause(FDM);
  // The tick stays off while the link is inquired.
  const bool connected = FDM.LORKClient().InquireLink();
  FDM.LogMessage(connected ? SConnected : SDisconnected);
  return connected;
}

bool TLORKActions::Credit(const std::string& aNumber, const std::string& aEventBill) {
  CheckNumber(aNumber);
  FDM.LogMessage(Format(SCreditBefore, aNumber, aEventBill));
  return Run([&] {
    int free = 0, credit = 0;
    // Free and credit come back through the output parameters.
    FDM.LORKClient().DisplayCredits(aNumber, aEventBill, free, credit);
    FDM.LogMessage(Format(SCreditAfter, credit, free));
  });
}

bool TLORKActions::AddNick(const std::string& aNumber, const std::string& aNick) {
  CheckNumber(aNumber);
  CheckNick(aNick);
  FDM.LogMessage(Format(SAddNickBefore, aNumber, aNick));
  return Run([&] { FDM.LORKClient().AddNick(aNumber, aNick); });
}

bool TLORKActions::ModifyNick(const std::string& aNumber, const std::string& aNick, const std::string& aNewNick) {
  CheckNumber(aNumber);
  CheckNick(aNick, true, aNewNick);
  FDM.LogMessage(Format(SModifyNickBefore, aNumber, aNick, aNewNick));
  return Run([&] { FDM.LORKClient().ModifyNick(aNumber, aNick, aNewNick); });
}

bool TLORKActions::DeleteNick(const std::string& aNumber, const std::string& aNick) {
  CheckNumber(aNumber);
  CheckNick(aNick);
  FDM.LogMessage(Format(SDeleteNickBefore, aNumber, aNick));
  return Run([&] { FDM.LORKClient().DeleteNick(aNumber, aNick); });
}

bool TLORKActions::RetrieveNicks(const std::string& aNumber) {
  CheckNumber(aNumber);
  FDM.LogMessage(Format(SGetNicksBefore, aNumber));
  return Run([&] {
    TStringList nicks;
    FDM.LORKClient().RetrieveNicks(aNumber, &nicks);
    FDM.LogMessage(SGetNicksAfter);
    // One log line for each nick returned.
    for (int i = 0; i < nicks.Count(); ++i) FDM.LogMessage(Format(SNickListLine, nicks[i]));
  });
}

bool TLORKActions::SetScore(const std::string& aNumber, const std::string& aNick, int aValue, bool aAbsolute) {
  CheckNumber(aNumber);
  CheckNick(aNick);
  FDM.LogMessage(Format(SSetScoreBefore, aNumber, aNick, ScoreText(aValue, !aAbsolute)));
  return Run([&] {
    int total = 0, game = 0, nickScore = 0;
    // aAbsolute false makes the change relative to the current score.
    FDM.LORKClient().ChangeScore(aNumber, aNick, total, game, nickScore, aValue, !aAbsolute, "sms");
    FDM.LogMessage(Format(SScoreAfter, nickScore, game, total));
  });
}

bool TLORKActions::GetScore(const std::string& aNumber, const std::string& aNick) {
  CheckNumber(aNumber);
  CheckNick(aNick);
  FDM.LogMessage(Format(SGetScoreBefore, aNumber, aNick));
  return Run([&] {
    int total = 0, game = 0, nickScore = 0;
    // A relative change of 0 leaves the score as it is and returns the current values.
    FDM.LORKClient().ChangeScore(aNumber, aNick, total, game, nickScore, 0, true, "sms");
    FDM.LogMessage(Format(SScoreAfter, nickScore, game, total));
  });
}

bool TLORKActions::SendMMS(const std::string& aNumber, const std::string& aEventBill, const std::string& aBillKey,
                           const std::string& aContent) {
  CheckNumber(aNumber);
  FDM.LogMessage(Format(SSendMMSBefore, aNumber));
  const std::string billKey = aBillKey.substr(0, MaxBillKey);
  TJournalObserver* journal = FDM.Journal();
  std::int64_t entry = 0;
  if (journal) {
    TJournalOutbound m;
    m.Kind = TJournalKind::MMS;
    m.Number = aNumber;
    m.Content = aContent;
    m.BillKey = billKey;
    m.EventBill = aEventBill;
    entry = journal->Outbound(m);
  }
  FQueued = false;
  TOutbox* outbox = journal ? FDM.Outbox() : nullptr;
  const bool wasActive = FDM.LORKClient().Active();
  // Queued on a closed client just as Transmit does; an MMS has no reserved id.
  if (outbox && !wasActive && entry != 0 && KeepQueued(entry, SOutboxNoSession)) return true;
  std::int64_t id = 0;
  std::string messageId;
  const bool ok = Run([&] {
    id = FDM.LORKClient().SendMMS(std::string(), aNumber, std::string(), std::string(), billKey, aEventBill,
                                  std::string(), aContent, messageId);
    FDM.LogMessage(Format(SSendMMSAfter, messageId));
  });
  if (!ok && outbox && entry != 0) {
    const TOutboxOutcome outcome = OutcomeOfFailure(FLastException, wasActive, WentOut(wasActive));
    if (outcome.Kind == TOutboxOutcome::TKind::NotDelivered && KeepQueued(entry, outcome.Text)) return true;
  }
  // Besides the request's id, the platform's message id is passed so the journal can record it.
  if (journal) journal->Settle(entry, FLastException, WentOut(wasActive), id, messageId);
  return ok;
}

bool TLORKActions::KeepQueued(std::int64_t aEntry, const std::string& aReason) {
  TOutbox* outbox = FDM.Outbox();
  // Move applies the journal's transition rules without forcing, so it returns false when the
  // message's state cannot go back to queued.
  if (!outbox || !FDM.Journal()->Journal().Move(aEntry, TJournalState::Queued, aReason)) return false;
  FQueued = true;
  FDM.LogMessage(SQueuedForLater);
  // The outbox has just grown by one, so its new length is published.
  FDM.Events().Publish(TEvOutboxChanged{outbox->Length()});
  return true;
}

} // namespace lork
