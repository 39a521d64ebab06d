#pragma once
// TBulkSendDialog: File > Bulk send... A recipients file (one number per line, or CSV with a
// number column) and the message text, a template with {column} placeholders, are read and
// checked on a thread of the dialog's own; the preview tells how many recipients, the
// duplicates left out, whether the file was read as Latin-1, and every problem with its
// line. "Queue" stays off while there are problems; after a confirmation the batch is
// queued on the session thread in one transaction, and the dialog closes.

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/BulkFile.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

namespace lork {

class TLORKDM;
class TBulkReader;

class TBulkSendDialog : public QDialog {
  Q_OBJECT
public:
  explicit TBulkSendDialog(TLORKDM& aDM, QWidget* aParent = nullptr);
  ~TBulkSendDialog() override;

  // Reads aFile (again) with the text of the message field.
  void SetFile(const QString& aFile);
  QString File() const { return FFile; }
  // Asks for confirmation, then queues the batch.
  void QueueClick();

  // Picks the recipients file: an open dialog; an empty name keeps the one there is. Tests
  // put their own here.
  std::function<QString()> ChooseFile;

  QLineEdit* TextEdit() const { return FText; }
  QLabel* Summary() const { return FSummary; }
  QListWidget* Problems() const { return FProblems; }
  QPushButton* QueueButton() const { return FQueue; }
  // The file has been read with the present text (no read pending).
  bool Ready() const { return FReadsPending == 0 && !FQueueing; }

  // How long the text field waits after a change before the file is read again.
  static constexpr int DebounceMs = 300;

signals:
  // The batch is in the journal.
  void queued(qint64 aBatch);

private:
  void Read();
  void Show(std::shared_ptr<const TBulkList> aList, const std::string& aError);
  void UpdateQueueButton();

  TLORKDM& FDM;
  std::unique_ptr<TBulkReader> FReader;
  QLineEdit* FFileEdit;
  QPushButton* FBrowse;
  QLineEdit* FText;
  QLabel* FSummary;
  QListWidget* FProblems;
  QPushButton* FQueue;
  QTimer* FDebounce;
  QString FFile;
  std::shared_ptr<const TBulkList> FList; // of the last read, with the present text
  std::uint64_t FGeneration = 0;          // of the newest read asked for
  int FReadsPending = 0;
  bool FQueueing = false;
};

} // namespace lork
