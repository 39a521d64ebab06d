/*
 * Builds a history view: filter fields on top, and below them a splitter holding a stack (the
 * message table or a one-line problem text) over a chart. Any change to a field restarts a
 * single-shot debounce timer; on timeout ApplyFilter turns the fields into a TJournalFilter, hands
 * it to THistoryModel, asks the model for chart counts over the filter's span and refreshes the
 * view. The model answers through signals: a problem swaps the table for the message, totals and
 * pages update the status line, counts go straight to the chart, and details open a dialog. While
 * a CSV export runs, FProgress exists and blocks a second export until ExportDone clears it.
 */
#include "desktop/HistoryPage.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "app/JournalStates.h"
#include "desktop/ErrorBox.h"
#include "desktop/HistoryChart.h"
#include "desktop/HistoryConsts.h"
#include "desktop/HistoryDetails.h"
#include "desktop/HistoryModel.h"
#include "desktop/QtText.h"
#include "support/IniFile.h"

namespace lork {

namespace {

// Milliseconds in a 24-hour day, used only for the chart's span arithmetic.
constexpr std::int64_t DayMs = 24LL * 3600 * 1000;
// The chart's range when the dates leave it open.
constexpr int ChartDefaultDays = 14;

// Local midnight at the start of aDate, in epoch milliseconds. The From date uses it as an
// inclusive start, and the To date plus one day uses it as an exclusive end.
std::int64_t StartOf(const QDate& aDate) { return QDateTime(aDate, QTime(0, 0)).toMSecsSinceEpoch(); }

} // namespace

// The model is created in the initializer with the page as parent, so the table and all signal
// connections below can use it.
THistoryPage::THistoryPage(const std::string& aFileName, QWidget* aParent)
    : QWidget(aParent), FModel(new THistoryModel(aFileName, this)) {
  setObjectName(QStringLiteral("HistoryPage"));
  FNumber = new QLineEdit;
  FNumber->setObjectName(QStringLiteral("HistoryNumber"));
  FNumber->setPlaceholderText(QStringLiteral("part of a number"));
  FNumber->setClearButtonEnabled(true);
  FText = new QLineEdit;
  FText->setObjectName(QStringLiteral("HistoryText"));
  FText->setPlaceholderText(QStringLiteral("part of the text"));
  FText->setClearButtonEnabled(true);
  FState = new QComboBox;
  FState->setObjectName(QStringLiteral("HistoryState"));
  FState->addItem(QStringLiteral("any"));
  // Index 0 ("any") carries no data, and every state after it stores its enum value.
  // FilterFromFields relies on index > 0 meaning a concrete state; the same holds for the
  // direction combo.
  for (TJournalState s : JournalStates()) FState->addItem(ProtocolText(JournalName(s)), static_cast<int>(s));
  FDirection = new QComboBox;
  FDirection->setObjectName(QStringLiteral("HistoryDirection"));
  FDirection->addItem(QStringLiteral("any"));
  FDirection->addItem(QStringLiteral("out"), static_cast<int>(TJournalDirection::Outbound));
  FDirection->addItem(QStringLiteral("in"), static_cast<int>(TJournalDirection::Inbound));
  const QDate today = QDate::currentDate();
  FFromOn = new QCheckBox(QStringLiteral("&From"));
  FFromOn->setObjectName(QStringLiteral("HistoryFromOn"));
  // The defaults are a week back and today, but both editors start disabled and count only once
  // their checkbox is ticked.
  FFrom = new QDateEdit(today.addDays(-7));
  FFrom->setObjectName(QStringLiteral("HistoryFrom"));
  FToOn = new QCheckBox(QStringLiteral("&To"));
  FToOn->setObjectName(QStringLiteral("HistoryToOn"));
  FTo = new QDateEdit(today);
  FTo->setObjectName(QStringLiteral("HistoryTo"));
  for (QDateEdit* d : {FFrom, FTo}) {
    d->setCalendarPopup(true);
    d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    d->setEnabled(false);
  }
  FFromOn->setToolTip(QStringLiteral("Messages from the start of this day"));
  FToOn->setToolTip(QStringLiteral("Messages up to the end of this day"));
  FClear = new QPushButton(QStringLiteral("C&lear"));
  FClear->setObjectName(QStringLiteral("HistoryClear"));
  FClear->setToolTip(QStringLiteral("Show every message"));
  FRefresh = new QPushButton(QStringLiteral("&Refresh"));
  FRefresh->setObjectName(QStringLiteral("HistoryRefresh"));
  FRefresh->setToolTip(QStringLiteral("Read the journal again (F5)"));
  FExport = new QPushButton(QStringLiteral("&Export CSV..."));
  FExport->setObjectName(QStringLiteral("HistoryExport"));
  FExport->setToolTip(QStringLiteral("Write the messages the filter shows to a CSV file"));
  FStatus = new QLabel;
  FStatus->setObjectName(QStringLiteral("HistoryStatus"));

  auto* filters = new QGridLayout;
  // Each label is a buddy of its field, so its & mnemonic moves focus to that field.
  auto label = [](const char* aText, QWidget* aBuddy) {
    auto* l = new QLabel(QString::fromLatin1(aText));
    l->setBuddy(aBuddy);
    return l;
  };
  filters->addWidget(label("&Number", FNumber), 0, 0);
  filters->addWidget(FNumber, 0, 1);
  filters->addWidget(label("Te&xt", FText), 0, 2);
  filters->addWidget(FText, 0, 3);
  filters->addWidget(label("&State", FState), 0, 4);
  filters->addWidget(FState, 0, 5);
  filters->addWidget(label("&Direction", FDirection), 0, 6);
  filters->addWidget(FDirection, 0, 7);
  auto* dates = new QHBoxLayout;
  dates->addWidget(FFromOn);
  dates->addWidget(FFrom);
  dates->addSpacing(8);
  dates->addWidget(FToOn);
  dates->addWidget(FTo);
  dates->addSpacing(8);
  dates->addWidget(FClear);
  dates->addWidget(FRefresh);
  dates->addWidget(FExport);
  dates->addSpacing(8);
  dates->addWidget(FStatus, 1);
  // The date and button row spans all 8 grid columns of row 1.
  filters->addLayout(dates, 1, 0, 1, 8);
  filters->setColumnStretch(1, 1);
  filters->setColumnStretch(3, 2);

  FTable = new QTableView;
  FTable->setObjectName(QStringLiteral("HistoryTable"));
  FTable->setModel(FModel);
  FTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  FTable->setSelectionMode(QAbstractItemView::SingleSelection);
  FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FTable->setWordWrap(false);
  FTable->setTextElideMode(Qt::ElideRight);
  FTable->setAlternatingRowColors(true);
  FTable->verticalHeader()->hide();
  FTable->verticalHeader()->setDefaultSectionSize(FTable->fontMetrics().height() + 6);
  QHeaderView* header = FTable->horizontalHeader();
  header->setHighlightSections(false);
  header->setSectionResizeMode(QHeaderView::Interactive);
  // Only the text column stretches; the other columns start at the width of a sample string plus
  // padding and can be resized by hand.
  header->setSectionResizeMode(THistoryModel::ColText, QHeaderView::Stretch);
  const QFontMetrics fm = FTable->fontMetrics();
  header->resizeSection(THistoryModel::ColTime, fm.horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 16);
  header->resizeSection(THistoryModel::ColDirection, fm.horizontalAdvance(QStringLiteral("Dir.")) + 16);
  header->resizeSection(THistoryModel::ColKind, fm.horizontalAdvance(QStringLiteral("binary")) + 16);
  header->resizeSection(THistoryModel::ColNumber, fm.horizontalAdvance(QStringLiteral("+420601000000")) + 16);
  header->resizeSection(THistoryModel::ColState, fm.horizontalAdvance(QStringLiteral("delivered")) + 16);
  header->resizeSection(THistoryModel::ColCode, fm.horizontalAdvance(QStringLiteral("Code")) + 20);
  FMessage = new QLabel;
  FMessage->setObjectName(QStringLiteral("HistoryMessage"));
  FMessage->setAlignment(Qt::AlignCenter);
  FMessage->setWordWrap(true);
  FMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The stack holds the table first and the message second; UpdateView picks between them.
  FStack = new QStackedWidget;
  FStack->addWidget(FTable);
  FStack->addWidget(FMessage);

  FChart = new THistoryChart;
  FChart->setObjectName(QStringLiteral("HistoryChart"));
  FChart->setMinimumHeight(160);
  auto* split = new QSplitter(Qt::Vertical);
  split->addWidget(FStack);
  split->addWidget(FChart);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  split->setChildrenCollapsible(false);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(filters);
  layout->addWidget(split, 1);

  // Each field change restarts this timer, so quick typing applies the filter once, DebounceMs
  // (250 ms) after the last keystroke.
  FDebounce = new QTimer(this);
  FDebounce->setSingleShot(true);
  FDebounce->setInterval(DebounceMs);
  connect(FDebounce, &QTimer::timeout, this, &THistoryPage::ApplyFilter);
  auto later = [this] { FDebounce->start(); };
  connect(FNumber, &QLineEdit::textChanged, this, later);
  connect(FText, &QLineEdit::textChanged, this, later);
  connect(FState, &QComboBox::currentIndexChanged, this, later);
  connect(FDirection, &QComboBox::currentIndexChanged, this, later);
  connect(FFrom, &QDateEdit::dateChanged, this, later);
  connect(FTo, &QDateEdit::dateChanged, this, later);
  // Ticking a date box enables its editor and schedules an apply, so the date comes into force or
  // drops out.
  connect(FFromOn, &QCheckBox::toggled, this, [this, later](bool aOn) {
    FFrom->setEnabled(aOn);
    later();
  });
  connect(FToOn, &QCheckBox::toggled, this, [this, later](bool aOn) {
    FTo->setEnabled(aOn);
    later();
  });
  connect(FClear, &QPushButton::clicked, this, &THistoryPage::ClearFilter);
  connect(FRefresh, &QPushButton::clicked, this, &THistoryPage::Refresh);
  connect(FExport, &QPushButton::clicked, this, &THistoryPage::ExportCsv);
  connect(new QShortcut(QKeySequence::Refresh, this), &QShortcut::activated, this, &THistoryPage::Refresh);
  connect(FTable, &QTableView::doubleClicked, this, [this](const QModelIndex& aIndex) { ShowDetails(aIndex.row()); });
  // Enter on a row opens it as a double-click does.
  auto* open = new QAction(FTable);
  // With WidgetShortcut, Enter opens a row only while the table has focus, so Enter in a filter
  // field is left alone.
  open->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  open->setShortcutContext(Qt::WidgetShortcut);
  connect(open, &QAction::triggered, this, [this] {
    if (FTable->currentIndex().isValid()) ShowDetails(FTable->currentIndex().row());
  });
  FTable->addAction(open);

  connect(FModel, &THistoryModel::ProblemChanged, this, &THistoryPage::UpdateView);
  connect(FModel, &THistoryModel::TotalChanged, this, &THistoryPage::UpdateStatus);
  connect(FModel, &THistoryModel::PageLoaded, this, &THistoryPage::UpdateStatus);
  connect(FModel, &THistoryModel::CountsReady, FChart, &THistoryChart::SetCounts);
  connect(FModel, &THistoryModel::DetailsReady, this,
          [this](std::int64_t aId, const std::optional<TJournalDetails>& aDetails) {
            // Without details, the status line reports the id of the message that could not be
            // read.
            if (!aDetails) {
              FStatus->setText(QString::fromLatin1(SHistoryNoMessage).arg(aId));
              return;
            }
            // The dialog is parented to the page and freed when closed; DetailsShown hands it out
            // after it is shown.
            auto* dialog = new THistoryDetails(*aDetails, this);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->show();
            emit DetailsShown(dialog);
          });
  connect(FModel, &THistoryModel::ExportProgress, this, [this](qint64 aRows) {
    if (!FProgress) return;
    // The maximum is set only once a positive total is known, so the dialog shows a busy bar until
    // then. Both values are clamped because QProgressDialog takes int: a total above INT_MAX gives
    // INT_MAX, and rows never exceed the maximum.
    if (FModel->Total() > 0) {
      FProgress->setMaximum(static_cast<int>(std::min<std::int64_t>(FModel->Total(), INT_MAX)));
      FProgress->setValue(static_cast<int>(std::min<qint64>(aRows, FProgress->maximum())));
    }
    FProgress->setLabelText(QString::fromLatin1(SHistoryExporting).arg(QLocale().toString(aRows)));
  });
  // Nulling FProgress re-enables exporting in ExportCsv and UpdateView; deleteLater defers freeing
  // the dialog to the event loop. A success note replaces the count in the status line until the
  // next ApplyFilter clears it.
  connect(FModel, &THistoryModel::ExportDone, this, [this](const QString& aFile, const QString& aError, qint64 aRows) {
    if (FProgress) {
      FProgress->deleteLater();
      FProgress = nullptr;
    }
    FExport->setEnabled(true);
    if (aError.isEmpty()) {
      FExportNote = QString::fromLatin1(SHistoryExported).arg(QLocale().toString(aRows), aFile);
    } else {
      FExportNote.clear();
      if (ShowExportError) ShowExportError(aError);
    }
    UpdateStatus();
    emit ExportFinished(aFile, aError);
  });

  // Default hooks, assigned after the connections; callers may replace either one at any time
  // before an export.
  ChooseExportFile = [this] {
    return QFileDialog::getSaveFileName(this, QString::fromLatin1(SHistoryExportTitle), QStringLiteral("history.csv"),
                                        QString::fromLatin1(SHistoryExportFilter));
  };
  ShowExportError = [this](const QString& aMessage) {
    QMessageBox::warning(this, ProtocolText(SApplicationTitle), aMessage);
  };

  // UpdateView first shows any problem the model already has, then ApplyFilter starts the first
  // read with the default filter.
  UpdateView();
  ApplyFilter();
}

THistoryPage::~THistoryPage() = default;

TJournalFilter THistoryPage::FilterFromFields() const {
  TJournalFilter f;
  // The number is trimmed of surrounding spaces, but the text is passed as typed.
  f.Number = ProtocolBytes(FNumber->text().trimmed());
  f.Text = ProtocolBytes(FText->text());
  if (FState->currentIndex() > 0) f.State = static_cast<TJournalState>(FState->currentData().toInt());
  if (FDirection->currentIndex() > 0) f.Direction = static_cast<TJournalDirection>(FDirection->currentData().toInt());
  if (FFromOn->isChecked()) f.Since = StartOf(FFrom->date());
  // Until is exclusive: with To set to day D it becomes midnight starting D+1, so every message of
  // day D is included.
  if (FToOn->isChecked()) f.Until = StartOf(FTo->date().addDays(1));
  return f;
}

void THistoryPage::ApplyFilter() {
  // Stopping the timer keeps a pending timeout from applying the same filter a second time when
  // this is called directly.
  FDebounce->stop();
  FExportNote.clear();
  FModel->SetFilter(FilterFromFields());
  RequestChart();
  UpdateView();
}

void THistoryPage::ClearFilter() {
  // The blockers keep each reset from restarting the debounce timer, so the filter applies once,
  // at the end. Because toggled is blocked, the date editors are disabled here by hand.
  const QSignalBlocker b1(FNumber), b2(FText), b3(FState), b4(FDirection), b5(FFromOn), b6(FToOn);
  FNumber->clear();
  FText->clear();
  FState->setCurrentIndex(0);
  FDirection->setCurrentIndex(0);
  FFromOn->setChecked(false);
  FToOn->setChecked(false);
  FFrom->setEnabled(false);
  FTo->setEnabled(false);
  ApplyFilter();
}

void THistoryPage::Refresh() { ApplyFilter(); }

// A zero Since or Until counts as open. With neither set, until = now+1 and since = now minus 14
// days. With only a past To, since falls 14 days before until; with a future To, min() anchors
// since at now, so the span grows beyond 14 days. When From is not before the exclusive To (From
// later than To), since becomes one day before until. The third argument is true when the span
// exceeds THistoryChart::HourlyUpTo.
void THistoryPage::RequestChart() {
  const TJournalFilter f = FModel->Filter();
  const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
  std::int64_t until = f.Until ? f.Until : now + 1;
  std::int64_t since = f.Since ? f.Since : std::min(until, now) - ChartDefaultDays * DayMs;
  if (since >= until) since = until - DayMs;
  FModel->RequestCounts(since, until, until - since > THistoryChart::HourlyUpTo);
}

bool THistoryPage::ShowsTable() const { return FStack->currentWidget() == FTable; }

// A non-empty problem hides both the table and the chart and disables Export; Export also stays
// off while a progress dialog exists.
void THistoryPage::UpdateView() {
  const QString& problem = FModel->Problem();
  FMessage->setText(problem);
  FStack->setCurrentWidget(problem.isEmpty() ? static_cast<QWidget*>(FTable) : FMessage);
  FChart->setVisible(problem.isEmpty());
  FExport->setEnabled(problem.isEmpty() && !FProgress);
  UpdateStatus();
}

void THistoryPage::UpdateStatus() {
  QString text;
  // Priority: a problem leaves the line empty (the message says it), then an export note, then the
  // count, and "Reading..." only while no count is known (Total negative) and the model is
  // loading.
  if (!FModel->Problem().isEmpty()) text.clear();
  else if (!FExportNote.isEmpty()) text = FExportNote;
  else if (FModel->Total() == 1) text = QString::fromLatin1(SHistoryCountOne);
  else if (FModel->Total() >= 0) text = QString::fromLatin1(SHistoryCount).arg(QLocale().toString(FModel->Total()));
  else if (FModel->Loading()) text = QStringLiteral("Reading...");
  FStatus->setText(text);
}

void THistoryPage::ShowDetails(int aRow) {
  // Out-of-range rows are ignored. Details are requested by the row's Id, and the dialog opens
  // later, when DetailsReady arrives.
  if (aRow < 0 || aRow >= FModel->rowCount()) return;
  FModel->RequestDetails(FModel->Row(aRow).Id);
}

void THistoryPage::ExportCsv() {
  // Only one export at a time, and none while the journal shows a problem.
  if (FProgress || !FModel->Problem().isEmpty()) return;
  // An unset hook is treated like a cancelled dialog.
  const QString file = ChooseExportFile ? ChooseExportFile() : QString();
  if (file.isEmpty()) return;
  FExport->setEnabled(false);
  // Shown only when the export takes longer than a moment.
  FProgress = new QProgressDialog(QString::fromLatin1(SHistoryExporting).arg(0), QStringLiteral("Cancel"), 0, 0, this);
  FProgress->setWindowTitle(QString::fromLatin1(SHistoryExportTitle));
  FProgress->setWindowModality(Qt::WindowModal);
  FProgress->setMinimumDuration(500);
  FProgress->setAutoReset(false);
  FProgress->setAutoClose(false);
  connect(FProgress, &QProgressDialog::canceled, FModel, &THistoryModel::CancelExport);
  FModel->Export(file);
}

// The page becomes a top-level window that frees itself when closed; the caller gets a pointer it
// must not keep past that.
THistoryPage* ShowHistoryWindow(const TMemIniFile& aIni, QWidget* aParent) {
  auto* page = new THistoryPage(JournalFileName(aIni), aParent);
  page->setWindowFlag(Qt::Window);
  page->setAttribute(Qt::WA_DeleteOnClose);
  page->setWindowTitle(QString::fromLatin1(SHistoryTitle));
  page->resize(980, 640);
  page->show();
  return page;
}

} // namespace lork
