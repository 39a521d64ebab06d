/*
 * A table model over the journal, fed by the model's worker. Each read is posted as a job plus an
 * error callback, and its result comes back through Deliver. SetFilter resets the rows, increments
 * FGeneration and publishes the new value in FLatest, the shared atomic the worker reads. Rows
 * then come a page at a time: SetFilter asks for the first and fetchMore for later ones. Every
 * delivered result is checked against the generation so that rows, totals and errors from an older
 * filter are dropped. Counts use their own generation, and a CSV export runs as a worker job that
 * watches a shared cancel flag.
 */
#include "desktop/HistoryModel.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "app/Journal.h"
#include "desktop/HistoryConsts.h"
#include "desktop/HistoryWorker.h"
#include "desktop/QtText.h"
#include "support/AuxStr.h"
#include "support/SysUtils.h"

namespace lork {

namespace {

// What a cell of the text column holds at most; the view elides what it cannot show.
constexpr int TextCellLimit = 200;

QString Name(std::string_view aName) { return ProtocolText(aName); }

// Delivered, Failed/Refused and Unknown get fixed colours. Any other state gets an invalid QColor,
// which data() turns into no brush, so the view's default text colour stays.
QColor StateColour(TJournalState aState) {
  switch (aState) {
  case TJournalState::Delivered: return QColor(0x1b, 0x7a, 0x2e);
  case TJournalState::Failed:
  case TJournalState::Refused: return QColor(0xb0, 0x1c, 0x1c);
  case TJournalState::Unknown: return QColor(0xa0, 0x5a, 0x00);
  default: return QColor();
  }
}

} // namespace

QString HistoryTime(std::int64_t aUnixMs) {
  // 0 stands for "not set". Other values are shown in local time.
  if (aUnixMs == 0) return QString();
  return QDateTime::fromMSecsSinceEpoch(aUnixMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Examples: "Hi\r\nthere" gives "Hi…". A 250-byte single line gives its first 200 bytes plus "…".
// An MMS listed without content and with a size of 1234 gives "(MMS, 1234 bytes)".
QString HistoryTextCell(const TJournalRow& aRow) {
  if (aRow.Kind == TJournalKind::MMS && aRow.Content.empty() && aRow.ContentSize > 0)
    return QStringLiteral("(MMS, %1 bytes)").arg(aRow.ContentSize);
  std::string text = aRow.Kind == TJournalKind::BinarySMS ? StrToHexStr(aRow.Content) : aRow.Content;
  const std::size_t end = text.find_first_of("\r\n");
  bool cut = end != std::string::npos;
  if (cut) text.resize(end);
  // The limit counts bytes of the string, before the conversion to QString.
  if (text.size() > TextCellLimit) {
    text.resize(TextCellLimit);
    cut = true;
  }
  QString cell = ProtocolText(text);
  if (cut) cell += QChar(0x2026);
  return cell;
}

// With the journal off there is no worker. Every request method then returns early (Export reports
// FProblem), and Off() is true.
THistoryModel::THistoryModel(const std::string& aFileName, QObject* aParent) : QAbstractTableModel(aParent) {
  if (JournalIsOff(aFileName)) FProblem = ProtocolText(SHistoryJournalOff);
  else FWorker = std::make_unique<THistoryWorker>(aFileName);
}

THistoryModel::~THistoryModel() {
  // The worker's thread ends before this object does: it posts to it.
  CancelExport();
  FWorker.reset();
}

int THistoryModel::rowCount(const QModelIndex& aParent) const {
  return aParent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int THistoryModel::columnCount(const QModelIndex& aParent) const { return aParent.isValid() ? 0 : ColumnCount; }

QVariant THistoryModel::headerData(int aSection, Qt::Orientation aOrientation, int aRole) const {
  if (aOrientation != Qt::Horizontal || aRole != Qt::DisplayRole) return QVariant();
  // This order must match TColumn.
  static const char* const names[ColumnCount] = {"Time", "Dir.", "Kind", "Number", "Text", "State", "Code"};
  return aSection >= 0 && aSection < ColumnCount ? QString::fromLatin1(names[aSection]) : QVariant();
}

QVariant THistoryModel::data(const QModelIndex& aIndex, int aRole) const {
  // The row check keeps a stale index from reading past FRows.
  if (!aIndex.isValid() || aIndex.row() >= rowCount()) return QVariant();
  const TJournalRow& r = Row(aIndex.row());
  if (aRole == Qt::DisplayRole) {
    switch (aIndex.column()) {
    case ColTime: return HistoryTime(r.Created);
    case ColDirection: return Name(JournalName(r.Direction));
    case ColKind: return Name(JournalName(r.Kind));
    case ColNumber: return ProtocolText(r.Number);
    case ColText: return HistoryTextCell(r);
    case ColState: return Name(JournalName(r.State));
    case ColCode: return r.Code ? QString::number(*r.Code) : QString();
    default: return QVariant();
    }
  }
  if (aRole == Qt::ToolTipRole) {
    if (aIndex.column() == ColCode && !r.CodeText.empty()) return ProtocolText(r.CodeText);
    // Only the first 1000 bytes go in the tooltip; a binary SMS has no text tooltip.
    if (aIndex.column() == ColText && r.Kind != TJournalKind::BinarySMS)
      return ProtocolText(r.Content.substr(0, 1000));
    // The cc and bcc numbers go on extra lines, and only when present.
    if (aIndex.column() == ColNumber && (!r.CC.empty() || !r.BCC.empty()))
      return ProtocolText(r.Number + (r.CC.empty() ? "" : "\ncc: " + r.CC) + (r.BCC.empty() ? "" : "\nbcc: " + r.BCC));
    return QVariant();
  }
  if (aRole == Qt::ForegroundRole && aIndex.column() == ColState) {
    const QColor c = StateColour(r.State);
    return c.isValid() ? QVariant(QBrush(c)) : QVariant();
  }
  if (aRole == Qt::TextAlignmentRole && aIndex.column() == ColCode)
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  return QVariant();
}

bool THistoryModel::canFetchMore(const QModelIndex& aParent) const {
  // While a page is in flight no further fetch is allowed. Otherwise repeated fetchMore calls from
  // the view would post pages with the same BeforeId.
  return !aParent.isValid() && FMore && !FLoading;
}

void THistoryModel::fetchMore(const QModelIndex& aParent) {
  if (canFetchMore(aParent)) RequestPage();
}

void THistoryModel::SetFilter(const TJournalFilter& aFilter) {
  beginResetModel();
  FFilter = aFilter;
  // The paging fields belong to the model: a new filter always starts from the newest row.
  FFilter.BeforeId = 0;
  FRows.clear();
  FMore = false;
  FLoading = false;
  FTotal = -1;
  FPagesRequested = 0;
  ++FGeneration;
  // Publishing the new generation before any new job means already-queued pages of the old filter
  // skip their query on the worker.
  FLatest->store(FGeneration);
  endResetModel();
  // -1 tells listeners the total is unknown until the first page has been counted.
  emit TotalChanged(FTotal);
  if (FWorker) RequestPage();
}

void THistoryModel::RequestPage() {
  TJournalFilter page = FFilter;
  // Keyset paging: each page continues from the last row shown, by its Id. The first page uses 0.
  page.BeforeId = FRows.empty() ? 0 : FRows.back().Id;
  // Example: with a page size of 200 the limit is 201. If 201 rows come back, more is true and the
  // 201st is dropped, to be read again as the next page's first.
  page.Limit = FPageSize + 1; // one more tells whether a next page exists
  const std::uint64_t generation = FGeneration;
  const bool first = FRows.empty();
  FLoading = true;
  ++FPagesRequested;
  THistoryWorker* worker = FWorker.get();
  FWorker->Post(
      [this, worker, page, generation, first, latest = FLatest, hook = BeforePageDelivered](TJournal& aJournal) {
        if (latest->load() != generation) return; // a newer filter is set: skip the read
        std::vector<TJournalRow> rows = aJournal.Query(page);
        const bool more = static_cast<int>(rows.size()) == page.Limit;
        if (more) rows.pop_back();
        if (hook) hook();
        worker->Deliver([this, generation, rows = std::move(rows), more]() mutable {
          PageArrived(generation, std::move(rows), more);
        });
        // The total after the first page, so that the first rows show at once.
        if (first && latest->load() == generation) {
          const std::int64_t total = aJournal.Count(page);
          worker->Deliver([this, generation, total] {
            if (generation != FGeneration) return;
            FTotal = total;
            emit TotalChanged(FTotal);
          });
        }
      },
      [this, worker, generation](const std::string& aMessage) {
        worker->Deliver([this, generation, message = ProtocolText(aMessage)] {
          if (generation != FGeneration) return;
          FLoading = false;
          SetProblem(message);
        });
      });
}

// A successful page clears any earlier problem. PageLoaded is emitted even when the page has no
// rows.
void THistoryModel::PageArrived(std::uint64_t aGeneration, std::vector<TJournalRow> aRows, bool aMore) {
  if (aGeneration != FGeneration) return; // made for an earlier filter
  FLoading = false;
  FMore = aMore;
  SetProblem(QString());
  if (!aRows.empty()) {
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(aRows.size()) - 1);
    FRows.insert(FRows.end(), std::make_move_iterator(aRows.begin()), std::make_move_iterator(aRows.end()));
    endInsertRows();
  }
  emit PageLoaded();
}

void THistoryModel::SetProblem(const QString& aProblem) {
  // Listeners hear only real changes.
  if (aProblem == FProblem) return;
  FProblem = aProblem;
  emit ProblemChanged(FProblem);
}

// Details carry no generation check: every request answers, with nullopt when the id is gone.
void THistoryModel::RequestDetails(std::int64_t aId) {
  if (!FWorker) return;
  THistoryWorker* worker = FWorker.get();
  FWorker->Post(
      [this, worker, aId](TJournal& aJournal) {
        std::optional<TJournalDetails> details = aJournal.Details(aId);
        worker->Deliver([this, aId, details = std::move(details)] { emit DetailsReady(aId, details); });
      },
      [this, worker](const std::string& aMessage) {
        worker->Deliver([this, message = ProtocolText(aMessage)] { SetProblem(message); });
      });
}

void THistoryModel::RequestCounts(std::int64_t aSince, std::int64_t aUntil, bool aDays) {
  if (!FWorker) return;
  // Only the newest counts request is emitted. There is no error callback, so a failed count emits
  // nothing.
  const std::uint64_t generation = ++FCountsGeneration;
  THistoryWorker* worker = FWorker.get();
  FWorker->Post(
      [this, worker, aSince, aUntil, aDays, generation](TJournal& aJournal) {
        std::vector<TJournalCount> counts = aJournal.Counts(aSince, aUntil, aDays);
        worker->Deliver([this, counts = std::move(counts), aSince, aUntil, aDays, generation] {
          if (generation == FCountsGeneration) emit CountsReady(counts, aSince, aUntil, aDays);
        });
      },
      {});
}

void THistoryModel::Export(const QString& aFile) {
  const std::string file = QFile::encodeName(aFile).toStdString();
  // With the journal off, ExportDone comes at once with the reason as its error and 0 rows.
  if (!FWorker) {
    emit ExportDone(aFile, FProblem, 0);
    return;
  }
  // A running export is cancelled first, and the filter is copied now, so a later SetFilter does
  // not change what this export writes.
  CancelExport();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  FExportCancel = cancel;
  const TJournalFilter filter = FFilter;
  THistoryWorker* worker = FWorker.get();
  FWorker->Post(
      [this, file, aFile, filter, cancel, worker](TJournal& aJournal) {
        // Written beside the file and put in its place when whole: a failed or cancelled
        // export leaves a file of that name as it was.
        const std::string part = file + ".part";
        std::int64_t rows = 0;
        std::string error;
        bool cancelled = false;
        {
          std::ofstream out(part, std::ios::binary | std::ios::trunc);
          if (!out) {
            error = Format(SHistoryCannotWrite, file.c_str(), std::strerror(errno));
          } else {
            try {
              rows = aJournal.ExportCsv(filter, out, [&](std::int64_t aRows) {
                worker->Deliver([this, aRows] { emit ExportProgress(aRows); });
                // Returning false stops ExportCsv. A stopping worker counts as a cancel too.
                cancelled = cancel->load() || worker->Stopping.load();
                return !cancelled;
              });
            } catch (const EJournalError& e) {
              error = Format(SHistoryExportFailed, file.c_str(), e.Message().c_str());
            }
            // The stream state is checked after the flush, so a failed final write is reported
            // instead of the file being renamed into place.
            out.flush();
            if (error.empty() && !cancelled && !out) error = Format(SHistoryCannotWrite, file.c_str(), std::strerror(errno));
          }
        }
        // The stream was closed at the end of the block above, so rename moves a finished file.
        if (error.empty() && !cancelled && std::rename(part.c_str(), file.c_str()) != 0)
          error = Format(SHistoryCannotWrite, file.c_str(), std::strerror(errno));
        // On an error or a cancel the partial file is removed; the target is never touched.
        if (!error.empty() || cancelled) std::remove(part.c_str());
        QString message = ProtocolText(error);
        // An error takes precedence over the cancel message.
        if (cancelled && error.empty()) message = QString::fromLatin1(SHistoryExportCancelled).arg(aFile);
        worker->Deliver([this, aFile, message, rows] { emit ExportDone(aFile, message, rows); });
      },
      [this, worker, aFile](const std::string& aMessage) {
        worker->Deliver([this, aFile, message = ProtocolText(aMessage)] {
          emit ExportDone(aFile, message, 0);
        });
      });
}

void THistoryModel::CancelExport() {
  // Setting the flag only takes effect at the export's next progress call.
  if (FExportCancel) FExportCancel->store(true);
}

} // namespace lork
