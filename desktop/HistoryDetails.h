#pragma once
// THistoryDetails: one message of the journal: every field, its whole content and every
// state change with its time, code and text (a change the state table did not allow is
// listed as "kept"). Opened from the history page by a double-click or Enter on a row.

#include <QDialog>

#include "app/Journal.h"

class QFormLayout;
class QPlainTextEdit;
class QTableWidget;

namespace lork {

class THistoryDetails : public QDialog {
  Q_OBJECT
public:
  THistoryDetails(const TJournalDetails& aDetails, QWidget* aParent = nullptr);

  // The fields as shown: label and value, in order.
  QList<QPair<QString, QString>> Fields() const;
  QTableWidget* Changes() const { return FChanges; }
  QPlainTextEdit* Content() const { return FContent; }

private:
  QFormLayout* FForm;
  QTableWidget* FChanges;
  QPlainTextEdit* FContent;
};

} // namespace lork
