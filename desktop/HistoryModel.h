#pragma once
// THistoryModel: the journal's messages as a table, newest first, for the history page.
// Rows come a page at a time (keyset pages of the journal) when the view asks for more, so
// a journal of a million messages opens at once. Every read runs on the model's worker
// thread; a result made for an earlier filter than the one now set is dropped. A journal
// that is off, missing, of a newer schema or busy is not an error box: the model says so
// once in Problem() and shows no rows.

#include <QAbstractTableModel>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Journal.h"

namespace lork {

class THistoryWorker;

class THistoryModel : public QAbstractTableModel {
  Q_OBJECT
public:
  enum TColumn { ColTime, ColDirection, ColKind, ColNumber, ColText, ColState, ColCode, ColumnCount };

  // aFileName: the journal's file, "NUL" when it is off.
  explicit THistoryModel(const std::string& aFileName, QObject* aParent = nullptr);
  ~THistoryModel() override;

  int rowCount(const QModelIndex& aParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& aParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& aIndex, int aRole = Qt::DisplayRole) const override;
  QVariant headerData(int aSection, Qt::Orientation aOrientation, int aRole = Qt::DisplayRole) const override;
  bool canFetchMore(const QModelIndex& aParent = QModelIndex()) const override;
  void fetchMore(const QModelIndex& aParent = QModelIndex()) override;

  // Shows the rows aFilter matches (its paging fields are the model's), from the newest.
  void SetFilter(const TJournalFilter& aFilter);
  const TJournalFilter& Filter() const { return FFilter; }
  // Reads the rows of the present filter again (new messages come to the top).
  void Refresh() { SetFilter(FFilter); }
  void SetPageSize(int aRows) { FPageSize = aRows; }

  const TJournalRow& Row(int aRow) const { return FRows[static_cast<std::size_t>(aRow)]; }
  // Why there are no rows to show (off, missing, newer, busy, failed); empty when none.
  const QString& Problem() const { return FProblem; }
  bool Off() const { return !FWorker; }
  // A read of the present filter is on its way.
  bool Loading() const { return FLoading; }
  // Rows the present filter matches in all, once counted (-1 before).
  std::int64_t Total() const { return FTotal; }
  // Pages asked of the worker for the present filter.
  int PagesRequested() const { return FPagesRequested; }

  // One message with its state changes: DetailsReady (nullopt when it is gone) or Problem.
  void RequestDetails(std::int64_t aId);
  // Sent, delivered and failed per hour or day: CountsReady.
  void RequestCounts(std::int64_t aSince, std::int64_t aUntil, bool aDays);
  // The present filter's rows as CSV into aFile: ExportProgress, then ExportDone with an
  // empty error, or with the reason (the file is written only when the export is whole).
  void Export(const QString& aFile);
  void CancelExport();

  // Tests: runs on the worker's thread after a page is read and before it is delivered.
  std::function<void()> BeforePageDelivered;

signals:
  void ProblemChanged(const QString& aProblem);
  void TotalChanged(qint64 aTotal);
  void PageLoaded();
  void DetailsReady(std::int64_t aId, const std::optional<lork::TJournalDetails>& aDetails);
  void CountsReady(const std::vector<lork::TJournalCount>& aCounts, std::int64_t aSince, std::int64_t aUntil,
                   bool aDays);
  void ExportProgress(qint64 aRows);
  void ExportDone(const QString& aFile, const QString& aError, qint64 aRows);

private:
  void RequestPage();
  void SetProblem(const QString& aProblem);
  void PageArrived(std::uint64_t aGeneration, std::vector<TJournalRow> aRows, bool aMore);

  std::unique_ptr<THistoryWorker> FWorker;
  TJournalFilter FFilter;
  int FPageSize = 200;
  std::uint64_t FGeneration = 0;
  // The newest generation, read on the worker's thread to skip pages of older filters.
  std::shared_ptr<std::atomic<std::uint64_t>> FLatest = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t FCountsGeneration = 0;
  std::vector<TJournalRow> FRows;
  bool FMore = false;
  bool FLoading = false;
  std::int64_t FTotal = -1;
  int FPagesRequested = 0;
  QString FProblem;
  std::shared_ptr<std::atomic<bool>> FExportCancel;
};

// The first line of a message's content as the table shows it: a binary SMS as hexadecimal,
// an MMS (whose content a list does not carry) by its size.
QString HistoryTextCell(const TJournalRow& aRow);
// A journal time in local time, "2024-05-07 14:03:09"; empty for 0.
QString HistoryTime(std::int64_t aUnixMs);

} // namespace lork
