/*
 * Shows the progress of bulk-send batches as a column of rows, one per batch, each with a bar,
 * notes and Pause, Cancel and Dismiss buttons. The panel creates a row the first time the data
 * module's batchProgress signal reports a batch, and passes every later report for that batch to
 * the row's Update. A change of connection state runs Update again on every row, using the counts
 * and rate the row last stored. Button clicks post pause, resume or cancel actions through the
 * data module and disable the buttons until the next report turns them back on. A dismissed row is
 * removed and its batch remembered, and the panel hides while it has no rows.
 */
#include "desktop/BulkProgress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/LORKActions.h"
#include "app/Outbox.h"
#include "app/OutboxConsts.h"
#include "desktop/LORKDM.h"
#include "desktop/QtText.h"

namespace lork {

TBulkBatchRow::TBulkBatchRow(TLORKDM& aDM, std::int64_t aBatch, QWidget* aParent)
    : QFrame(aParent), FDM(aDM), FBatch(aBatch) {
  setObjectName(QStringLiteral("Batch%1").arg(aBatch));
  setFrameShape(QFrame::StyledPanel);
  FName = new QLabel(this);
  FName->setObjectName(QStringLiteral("Name"));
  FBar = new QProgressBar(this);
  FBar->setObjectName(QStringLiteral("Bar"));
  FBar->setTextVisible(true);
  FNotes = new QLabel(this);
  FNotes->setObjectName(QStringLiteral("Notes"));
  FPause = new QPushButton(QStringLiteral("Pause"), this);
  FPause->setObjectName(QStringLiteral("PauseButton"));
  FCancel = new QPushButton(QStringLiteral("Cancel"), this);
  FCancel->setObjectName(QStringLiteral("CancelButton"));
  // Dismiss stays hidden until Update finds the batch finished; it only emits dismissed and leaves
  // removing the row to the panel.
  FDismiss = new QPushButton(QStringLiteral("Dismiss"), this);
  FDismiss->setObjectName(QStringLiteral("DismissButton"));
  FDismiss->hide();
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->addWidget(FName);
  layout->addWidget(FBar, 1);
  layout->addWidget(FNotes);
  layout->addWidget(FPause);
  layout->addWidget(FCancel);
  layout->addWidget(FDismiss);
  connect(FPause, &QPushButton::clicked, this, [this] { PauseClick(); });
  connect(FCancel, &QPushButton::clicked, this, [this] { CancelClick(); });
  connect(FDismiss, &QPushButton::clicked, this, [this] { emit dismissed(FBatch); });
}

void TBulkBatchRow::Update(const TJournalBatchCounts& aCounts, double aRate, bool aConnected) {
  FCounts = aCounts;
  FRate = aRate;
  const TOutboxProgress progress{aCounts};
  const bool paused = aCounts.State == TJournalBatchState::Paused;
  // A batch is finished when it was cancelled or nothing is left to send; a paused batch with
  // messages left is not finished.
  FFinished = aCounts.State == TJournalBatchState::Cancelled || progress.Left() == 0;
  FName->setText(ProtocolText(aCounts.Name.empty() ? Format("Batch %d", FBatch) : aCounts.Name));
  // The bar takes int, so counts above INT32_MAX are clamped here, while the format text shows the
  // full 64-bit numbers.
  FBar->setRange(0, static_cast<int>(std::min<std::int64_t>(aCounts.Total, INT32_MAX)));
  FBar->setValue(static_cast<int>(std::min<std::int64_t>(progress.Done(), INT32_MAX)));
  FBar->setFormat(QStringLiteral("%1/%2 (%3%)").arg(progress.Done()).arg(aCounts.Total).arg(progress.Percent()));
  // While disconnected, an active unfinished batch cannot progress, so its notes use rate 0 and
  // get the waiting text appended.
  const bool waiting = !aConnected && !paused && !FFinished;
  std::string notes = progress.Notes(waiting ? 0 : aRate);
  // Done is added only for batches that ran out, not for cancelled ones: empty notes become
  // "done", and notes "x" become "x, done".
  if (FFinished && aCounts.State != TJournalBatchState::Cancelled) notes = notes.empty() ? "done" : notes + ", done";
  if (waiting) notes = notes.empty() ? SOutboxWaiting : notes + ", " + SOutboxWaiting;
  FNotes->setText(ProtocolText(notes));
  FPause->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
  // Turned on again at each report, undoing the disabling a click applied while its action was
  // pending.
  FPause->setEnabled(true);
  FCancel->setEnabled(true);
  FPause->setVisible(!FFinished);
  FCancel->setVisible(!FFinished);
  FDismiss->setVisible(FFinished);
}

void TBulkBatchRow::PauseClick() {
  // Pause or resume is chosen from the last stored state, so the button acts on what the row last
  // showed.
  const bool resume = FCounts.State == TJournalBatchState::Paused;
  // Until the session tells the batch's new state.
  FPause->setEnabled(false);
  const std::int64_t batch = FBatch;
  // Only the batch id and the choice are captured, by value; the posted action does not refer to
  // the row.
  FDM.Post([batch, resume](TLORKActions& aActions) {
    return resume ? aActions.ResumeBatch(batch) : aActions.PauseBatch(batch);
  });
}

void TBulkBatchRow::CancelClick() {
  const std::int64_t left = TOutboxProgress{FCounts}.Left();
  QMessageBox box(QMessageBox::Question, QStringLiteral("Bulk send"),
                  QStringLiteral("Cancel \"%1\"? The %2 messages not sent yet will not be sent.")
                      .arg(FName->text())
                      .arg(left),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setObjectName(QStringLiteral("ConfirmCancel"));
  box.button(QMessageBox::Yes)->setObjectName(QStringLiteral("YesButton"));
  box.button(QMessageBox::No)->setObjectName(QStringLiteral("NoButton"));
  // No is the default button, so pressing Enter does not cancel the batch.
  box.setDefaultButton(QMessageBox::No);
  if (box.exec() != QMessageBox::Yes) return;
  FCancel->setEnabled(false);
  FPause->setEnabled(false);
  const std::int64_t batch = FBatch;
  FDM.Post([batch](TLORKActions& aActions) { return aActions.CancelBatch(batch); });
}

TBulkProgressPanel::TBulkProgressPanel(TLORKDM& aDM, QWidget* aParent) : QWidget(aParent), FDM(aDM) {
  setObjectName(QStringLiteral("BulkProgress"));
  FLayout = new QVBoxLayout(this);
  FLayout->setContentsMargins(0, 0, 0, 0);
  FLayout->setSpacing(2);
  hide();
  connect(&FDM, &TLORKDM::batchProgress, this,
          [this](qint64 aBatch, const TJournalBatchCounts& aCounts, double aRate) { Progress(aBatch, aCounts, aRate); });
  connect(&FDM, &TLORKDM::connectionChanged, this, [this](bool aActive) {
    // Each row is updated with its stored counts and rate, so only the waiting part of its notes
    // follows the connection.
    for (const auto& [batch, row] : FRows) row->Update(row->Counts(), row->Rate(), aActive);
  });
}

TBulkBatchRow* TBulkProgressPanel::Row(std::int64_t aBatch) const {
  const auto it = FRows.find(aBatch);
  return it == FRows.end() ? nullptr : it->second;
}

void TBulkProgressPanel::Progress(std::int64_t aBatch, const TJournalBatchCounts& aCounts, double aRate) {
  TBulkBatchRow* row = Row(aBatch);
  if (!row) {
    // A report with a total of 0 creates no row, and a dismissed batch is never created again by a
    // later report.
    if (aCounts.Total == 0 || FDismissed.count(aBatch)) return; // no such batch, or closed
    row = new TBulkBatchRow(FDM, aBatch, this);
    connect(row, &TBulkBatchRow::dismissed, this, [this](qint64 aDismissed) {
      TBulkBatchRow* gone = Row(aDismissed);
      if (!gone) return;
      FRows.erase(aDismissed);
      FDismissed.insert(aDismissed);
      // deleteLater defers the deletion to the event loop, because this runs inside the row's own
      // dismissed signal, emitted from its button click.
      gone->deleteLater();
      // The panel hides once its last row is dismissed.
      setVisible(!FRows.empty());
    });
    FRows[aBatch] = row;
    FLayout->addWidget(row);
    show();
  }
  row->Update(aCounts, aRate, FDM.Active());
}

} // namespace lork
