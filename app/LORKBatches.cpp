// The operator's bulk sends: a batch queued in one transaction, paused, resumed or
// cancelled, each followed by the batch's progress for whoever shows it.

#include "app/LORKActions.h"
#include "app/LORKDMCore.h"
#include "app/OutboxConsts.h"

namespace lork {

namespace {

// Returns the core's outbox, or throws EOutboxError when there is none; this is how QueueBatch
// reports a missing journal. The other bulk actions test for null and return false instead.
TOutbox& OutboxOf(TLORKDMCore& aDM) {
  TOutbox* outbox = aDM.Outbox();
  if (!outbox) throw EOutboxError(SOutboxNoJournal);
  return *outbox;
}

} // namespace

std::int64_t TLORKActions::QueueBatch(const std::string& aName, const TJournalOutbound& aTemplate,
                                      const std::vector<std::pair<std::string, std::string>>& aNumbersAndTexts) {
  TOutbox& outbox = OutboxOf(FDM);
  const std::int64_t batch = outbox.QueueBatch(aName, aTemplate, aNumbersAndTexts);
  // The new outbox length is published before the batch's progress. SetOutboxDue then has the
  // session send the batch once it is open.
  FDM.Events().Publish(TEvOutboxChanged{outbox.Length()});
  PublishBatchProgress(batch);
  FDM.SetOutboxDue();
  return batch;
}

bool TLORKActions::PauseBatch(std::int64_t aBatch) {
  TOutbox* outbox = FDM.Outbox();
  if (!outbox) return false;
  const bool paused = outbox->Pause(aBatch);
  PublishBatchProgress(aBatch);
  return paused;
}

bool TLORKActions::ResumeBatch(std::int64_t aBatch) {
  TOutbox* outbox = FDM.Outbox();
  if (!outbox) return false;
  const bool resumed = outbox->Resume(aBatch);
  PublishBatchProgress(aBatch);
  // Progress is published either way, but only a batch that actually resumed marks the outbox due.
  if (resumed) FDM.SetOutboxDue();
  return resumed;
}

bool TLORKActions::CancelBatch(std::int64_t aBatch) {
  TOutbox* outbox = FDM.Outbox();
  if (!outbox) return false;
  const std::int64_t cancelled = outbox->Cancel(aBatch);
  if (cancelled > 0) FDM.Events().Publish(TEvOutboxChanged{outbox->Length()});
  PublishBatchProgress(aBatch);
  // A negative count is reported as failure. A count of zero still succeeds with nothing left
  // queued, so only a positive count republishes the outbox length.
  return cancelled >= 0;
}

void TLORKActions::PublishBatchProgress(std::int64_t aBatch) {
  TOutbox* outbox = FDM.Outbox();
  if (!outbox) return;
  FDM.Events().Publish(TEvBatchProgress{aBatch, outbox->Progress(aBatch).Counts, outbox->Rate()});
}

void TLORKActions::PublishOpenBatches() {
  TOutbox* outbox = FDM.Outbox();
  if (!outbox) return;
  // Each batch that the journal lists as open gets its own progress event.
  for (const std::int64_t batch : outbox->Journal().OpenBatches()) PublishBatchProgress(batch);
}

} // namespace lork
