#pragma once
// TBulkSendDialog: File > Bulk send... A recipients file (one number per line, or CSV with a
// number column) and the message text, a template with {column} placeholders, are read and
// checked on the window's reader thread (TBulkReader); the preview tells how many recipients, the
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
class THistoryInbox;

// Reads recipients files on a thread of its own, one job at a time; the results go back to
// the thread that made it through a locked inbox. It belongs to the main window, not to a
// dialog, so that closing a dialog during a long read never waits for the read: the read's
// result is dropped when it comes back. Joined when the window goes.
class TBulkReader {
public:
  TBulkReader();
  ~TBulkReader();
  TBulkReader(const TBulkReader&) = delete;
  TBulkReader& operator=(const TBulkReader&) = delete;
  void Post(std::function<void()> aJob);
  void Deliver(std::function<void()> aCall);

private:
  struct TState;
  std::unique_ptr<TState> FState;
};

class TBulkSendDialog : public QDialog {
  Q_OBJECT
public:
  TBulkSendDialog(TLORKDM& aDM, TBulkReader& aReader, QWidget* aParent = nullptr);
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
  TBulkReader& FReader;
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
