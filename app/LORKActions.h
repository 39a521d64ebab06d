#pragma once
// The operator's commands, without their window: each checks its input, logs its "before"
// line, calls the protocol client and logs the outcome ("after" lines, or the error's
// message and "Failed"). The main window's buttons and lorkctl run them alike.
//
// Input checks raise ELORKError ("Phone number is empty", ...) before anything is logged or
// sent; the window shows that in a message box, lorkctl as a usage error. A failure of the
// client call is logged and reported by a false result, its message kept in LastError().
// Transmit and SendMMS record their message in the core's journal (when it has one) before
// the request and its outcome after.

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/Outbox.h"

namespace lork {

class TLORKDMCore;

// What "Transmit" sends: the window's SMS fields.
struct TTransmitFields {
  std::string Number;     // as typed
  std::string Message;    // the content's bytes (the decoded hexadecimal text when Binary)
  bool Binary = false;
  bool DeliveryReport = false;
  int VPHours = 0;        // 0: no validity period
  int DCSIndex = 0;       // message class of a text message, 0 to 3
  std::string BillKey;    // cut to 255 characters when sent
  std::string EventBill;
};

class TLORKActions {
public:
  explicit TLORKActions(TLORKDMCore& aDM) : FDM(aDM) {}

  // "Phone number is empty" when the number is blank.
  static void CheckNumber(const std::string& aNumber);
  // "Nick is empty", and with aNewNick "New nick is empty" for a blank aNick2.
  static void CheckNick(const std::string& aNick, bool aNewNick = false, const std::string& aNick2 = std::string());
  // The data coding byte: 245 for a binary message, else 240 plus the message class (an
  // index outside 0 to 3, such as "nothing selected", counts as class 0).
  static int DataCoding(bool aBinary, int aDCSIndex);
  // The value text of a score change: "+5", "-3", "0" when relative, "7" when absolute.
  static std::string ScoreText(int aValue, bool aRelative);

  // Connect: clears a pending reconnection and opens the client.
  bool Connect();
  void Disconnect();

  // With an outbox, a message that cannot go out now (the client is closed or reconnecting,
  // or its request never left) is kept as queued: true, and Queued() says so. SendMMS alike.
  bool Transmit(const TTransmitFields& aFields);
  // Whether the last Transmit or SendMMS kept its message in the outbox.
  bool Queued() const { return FQueued; }
  // Sends the outbox's messages (nothing without an outbox or a session), logging each
  // like Transmit; aStop ends it between messages. The counts add up in OutboxTotals.
  TOutboxDrainResult DrainOutbox(const std::function<bool()>& aStop = {});
  const TOutboxDrainResult& OutboxTotals() const { return FOutboxTotals; }

  // --- bulk sends (LORKBatches.cpp): each publishes the batch's progress afterwards -------
  // Queues one message per entry as one batch with aTemplate's options (see
  // TOutbox::QueueBatch) and has the session send it as soon as it is open. Returns the
  // batch's id. EOutboxError without an outbox (no journal) or when the batch is refused.
  std::int64_t QueueBatch(const std::string& aName, const TJournalOutbound& aTemplate,
                          const std::vector<std::pair<std::string, std::string>>& aNumbersAndTexts);
  // False when there is no such batch (or it is cancelled), or no outbox.
  bool PauseBatch(std::int64_t aBatch);
  bool ResumeBatch(std::int64_t aBatch);
  // Its queued messages become "cancelled"; false when there is no such batch or no outbox.
  bool CancelBatch(std::int64_t aBatch);
  // TEvBatchProgress for aBatch, and for every batch that is not over (after the journal
  // opened: a batch left running or paused by the last run shows again).
  void PublishBatchProgress(std::int64_t aBatch);
  void PublishOpenBatches();
  // "Check conn.": true when the keep-alive was answered.
  bool CheckConn();
  bool Credit(const std::string& aNumber, const std::string& aEventBill);
  bool AddNick(const std::string& aNumber, const std::string& aNick);
  bool ModifyNick(const std::string& aNumber, const std::string& aNick, const std::string& aNewNick);
  bool DeleteNick(const std::string& aNumber, const std::string& aNick);
  // Checks the number only; the window's button also requires a nick (CheckNick first).
  bool RetrieveNicks(const std::string& aNumber);
  bool SetScore(const std::string& aNumber, const std::string& aNick, int aValue, bool aAbsolute);
  bool GetScore(const std::string& aNumber, const std::string& aNick);
  bool SendMMS(const std::string& aNumber, const std::string& aEventBill, const std::string& aBillKey,
               const std::string& aContent);

  // The message of the last failed call (empty when it had none).
  const std::string& LastError() const { return FLastError; }

private:
  template <typename F>
  bool Run(F&& aCall);
  bool WentOut(bool aWasActive) const;
  // Moves the journal's entry back to "queued" for the outbox and says so; false when it
  // cannot (no outbox, or the entry is no longer in a state that may be queued).
  bool KeepQueued(std::int64_t aEntry, const std::string& aReason);
  // aId: the SMS id the drain's claim recorded (0: the next one).
  TOutboxOutcome SendQueued(const TJournalRow& aMessage, std::int64_t aId = 0);
  // The journal's session and the next SMS id, to be recorded before the request leaves;
  // nullopt without a journal's session or an open one with the platform.
  std::optional<TJournalSendId> ReserveSMSId();
  static TOutboxOutcome OutcomeOfFailure(std::exception_ptr aError, bool aSessionOpen, bool aWentOut);

  bool FQueued = false;
  TOutboxDrainResult FOutboxTotals;

  TLORKDMCore& FDM;
  std::string FLastError;
  std::exception_ptr FLastException; // of the last failed call, for the journal
};

} // namespace lork
