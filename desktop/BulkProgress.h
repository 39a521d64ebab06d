#pragma once
// TBulkProgressPanel: the main window's rows of the bulk sends that run, one per batch: a
// bar with the messages done of the total ("12/30"), the failed, unknown and cancelled
// counts and the time left at the outbox's pace, and Pause/Resume and Cancel (which asks
// first). It hears of the batches through the data module's batchProgress signal (the
// session reads the journal, never this thread) and posts its buttons to the session
// thread. A finished batch keeps its row until it is dismissed. Hidden while it has no rows.

#include <QFrame>
#include <QWidget>
#include <cstdint>
#include <map>
#include <set>

#include "app/Journal.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace lork {

class TLORKDM;

class TBulkBatchRow : public QFrame {
  Q_OBJECT
public:
  TBulkBatchRow(TLORKDM& aDM, std::int64_t aBatch, QWidget* aParent);
  // aConnected false: nothing goes out now, so no time left is shown but that the batch
  // waits for the connection.
  void Update(const TJournalBatchCounts& aCounts, double aRate, bool aConnected);
  double Rate() const { return FRate; }
  // Nothing is left to send (or the batch is cancelled).
  bool Finished() const { return FFinished; }
  const TJournalBatchCounts& Counts() const { return FCounts; }
  QProgressBar* Bar() const { return FBar; }
  QLabel* Notes() const { return FNotes; }
  QPushButton* PauseButton() const { return FPause; }
  QPushButton* CancelButton() const { return FCancel; }
  QPushButton* DismissButton() const { return FDismiss; }
  void PauseClick();
  void CancelClick();

signals:
  void dismissed(qint64 aBatch);

private:
  TLORKDM& FDM;
  std::int64_t FBatch;
  TJournalBatchCounts FCounts;
  double FRate = 0;
  bool FFinished = false;
  QLabel* FName;
  QProgressBar* FBar;
  QLabel* FNotes;
  QPushButton* FPause;
  QPushButton* FCancel;
  QPushButton* FDismiss;
};

class TBulkProgressPanel : public QWidget {
  Q_OBJECT
public:
  explicit TBulkProgressPanel(TLORKDM& aDM, QWidget* aParent = nullptr);
  // The row of aBatch, nullptr when there is none.
  TBulkBatchRow* Row(std::int64_t aBatch) const;
  int RowCount() const { return static_cast<int>(FRows.size()); }

private:
  void Progress(std::int64_t aBatch, const TJournalBatchCounts& aCounts, double aRate);

  TLORKDM& FDM;
  QVBoxLayout* FLayout;
  std::map<std::int64_t, TBulkBatchRow*> FRows;
  std::set<std::int64_t> FDismissed; // finished, and their rows closed: not shown again
};

} // namespace lork
