#pragma once
// THistoryPage: the journal in the window. Filters (number, text, state, direction, dates)
// over the table of messages, newest first; details of a message on a double-click or
// Enter; the rows shown as CSV; a chart of sent, delivered and failed per hour or day.
// All reading happens on the model's worker thread. A journal that cannot be shown (off,
// missing, newer, busy) puts one line in place of the table.

#include <QWidget>
#include <functional>
#include <string>

#include "app/Journal.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QStackedWidget;
class QTableView;
class QTimer;

namespace lork {

class TMemIniFile;
class THistoryChart;
class THistoryModel;

class THistoryPage : public QWidget {
  Q_OBJECT
public:
  // aFileName: the journal's file (JournalFileName of the settings), "NUL" when off.
  explicit THistoryPage(const std::string& aFileName, QWidget* aParent = nullptr);
  ~THistoryPage() override;

  // The filter the fields make now (dates in local time; "to" includes its day).
  TJournalFilter FilterFromFields() const;
  // Applies the fields at once (they apply by themselves a moment after the last change).
  void ApplyFilter();
  void ClearFilter();
  // Reads the journal again: new messages, a journal that has appeared since.
  void Refresh();
  void ShowDetails(int aRow);
  void ExportCsv();

  // Where the CSV goes: a save dialog; an empty name cancels. Tests put their own here.
  std::function<QString()> ChooseExportFile;
  // How a failed export is told: a warning box. Tests put their own here.
  std::function<void(const QString& aMessage)> ShowExportError;

  THistoryModel& Model() { return *FModel; }
  THistoryChart& Chart() { return *FChart; }
  QTableView* Table() const { return FTable; }
  QLabel* Message() const { return FMessage; }
  QLabel* Status() const { return FStatus; }
  // The table is shown, not the one-line message.
  bool ShowsTable() const;

  // How long the fields wait after a change before they apply.
  static constexpr int DebounceMs = 250;

signals:
  // A details dialog opened (tests look at it).
  void DetailsShown(QWidget* aDialog);
  void ExportFinished(const QString& aFile, const QString& aError);

private:
  void UpdateView();
  void UpdateStatus();
  void RequestChart();

  THistoryModel* FModel;
  QLineEdit* FNumber;
  QLineEdit* FText;
  QComboBox* FState;
  QComboBox* FDirection;
  QCheckBox* FFromOn;
  QDateEdit* FFrom;
  QCheckBox* FToOn;
  QDateEdit* FTo;
  QPushButton* FClear;
  QPushButton* FRefresh;
  QPushButton* FExport;
  QLabel* FStatus;
  QStackedWidget* FStack;
  QTableView* FTable;
  QLabel* FMessage;
  THistoryChart* FChart;
  QTimer* FDebounce;
  QProgressDialog* FProgress = nullptr;
  QString FExportNote;
};

// The history page as a window of its own for the journal of aIni's settings: closes
// (and is freed) with its close button.
THistoryPage* ShowHistoryWindow(const TMemIniFile& aIni, QWidget* aParent = nullptr);

} // namespace lork
