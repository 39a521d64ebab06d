/*
 * Runs the bulk send dialog. A recipients file and a message template are read on the
 * TBulkReader's worker thread, and the result is shown as a summary and a problem list. A
 * confirmed batch is handed to the session thread through the data module. Each read takes a new
 * generation number and raises a pending count, and only the newest read's result is shown. Queue
 * stays disabled while any read is pending, a queue is running, or the last list has problems or
 * no recipients. Results come back through the reader's inbox, and a QPointer lets a read outlive
 * a closed dialog.
 */
#include "desktop/BulkSendDialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/LORKActions.h"
#include "app/OutboxConsts.h"
#include "desktop/HistoryWorker.h"
#include "desktop/LORKDM.h"
#include "desktop/QtText.h"
#include "support/LocalFile.h"
#include "support/SysUtils.h"

namespace lork {

namespace {

constexpr const char* SCannotRead = "The file cannot be read: %s";
constexpr const char* SNotQueued = "Nothing was queued: %s";

// Joins the count and one of two words, and the singular is used only for exactly 1: Plural(0,
// "problem", "problems") gives "0 problems", Plural(1, ...) gives "1 problem".
QString Plural(std::int64_t aCount, const char* aOne, const char* aMany) {
  return QStringLiteral("%1 %2").arg(aCount).arg(QLatin1String(aCount == 1 ? aOne : aMany));
}

} // namespace

// Shared by the owner and the worker thread: Jobs and Stop are only touched under Lock, and Wake
// is signalled after each change so that a waiting Execute checks them again.
struct TBulkReader::TState {
  THistoryInbox Inbox; // before the thread, which delivers into it
  std::mutex Lock;
  std::condition_variable Wake;
  std::deque<std::function<void()>> Jobs;
  bool Stop = false;
  std::thread Thread;

  void Execute() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(Lock);
        // The predicate is checked under the lock, so a spurious wakeup is ignored and a notify
        // sent before the wait is not lost.
        Wake.wait(lock, [this] { return Stop || !Jobs.empty(); });
        // Stop wins over queued work: jobs still in the deque when the destructor runs are
        // dropped, not run.
        if (Stop) return;
        job = std::move(Jobs.front());
        Jobs.pop_front();
      }
      // The job runs outside the lock, so a Post from another thread does not wait for the length
      // of a read.
      job();
    }
  }
};

TBulkReader::TBulkReader() : FState(std::make_unique<TState>()) {
  // The thread gets the raw TState pointer, which stays valid because the destructor joins the
  // thread before FState is freed.
  FState->Thread = std::thread([state = FState.get()] { state->Execute(); });
}

// Sets Stop under the lock, wakes the worker and joins it; a job already running finishes first,
// so this waits at most for the current read.
TBulkReader::~TBulkReader() {
  {
    std::lock_guard<std::mutex> g(FState->Lock);
    FState->Stop = true;
  }
  FState->Wake.notify_all();
  FState->Thread.join();
}

void TBulkReader::Post(std::function<void()> aJob) {
  {
    std::lock_guard<std::mutex> g(FState->Lock);
    FState->Jobs.push_back(std::move(aJob));
  }
  // Notifies after the lock is released, so the woken worker can take it at once.
  FState->Wake.notify_one();
}

// Called from a job on the worker thread to pass its result back through Inbox; the call itself,
// not the job, is where the dialog may be touched.
void TBulkReader::Deliver(std::function<void()> aCall) { FState->Inbox.Push(std::move(aCall)); }

TBulkSendDialog::TBulkSendDialog(TLORKDM& aDM, TBulkReader& aReader, QWidget* aParent)
    : QDialog(aParent), FDM(aDM), FReader(aReader) {
  setObjectName(QStringLiteral("BulkSendDialog"));
  setWindowTitle(QStringLiteral("Bulk send"));
  auto* form = new QFormLayout;
  FFileEdit = new QLineEdit(this);
  FFileEdit->setObjectName(QStringLiteral("FileEdit"));
  FFileEdit->setReadOnly(true);
  FFileEdit->setPlaceholderText(QStringLiteral("One number per line, or CSV with a number column"));
  FBrowse = new QPushButton(QStringLiteral("&Browse..."), this);
  FBrowse->setObjectName(QStringLiteral("BrowseButton"));
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(FFileEdit, 1);
  fileRow->addWidget(FBrowse);
  form->addRow(QStringLiteral("&Recipients:"), fileRow);
  // The form made a QLabel for the row; its buddy is the Browse button because the file field is
  // read-only, so the label's shortcut focuses Browse.
  qobject_cast<QLabel*>(form->labelForField(fileRow))->setBuddy(FBrowse);
  FText = new QLineEdit(this);
  FText->setObjectName(QStringLiteral("TextEdit"));
  FText->setPlaceholderText(QStringLiteral("Empty: each row's \"text\" column; {column} puts in a column"));
  FText->setToolTip(QStringLiteral("The message, up to 160 characters of 8-bit text (Latin-1). {name} is replaced by the "
                                   "row's column \"name\"; {{ and }} stand for braces."));
  form->addRow(QStringLiteral("&Message:"), FText);

  FSummary = new QLabel(QStringLiteral("Choose the recipients file."), this);
  FSummary->setObjectName(QStringLiteral("Summary"));
  FSummary->setWordWrap(true);
  FProblems = new QListWidget(this);
  FProblems->setObjectName(QStringLiteral("Problems"));
  FProblems->hide();

  auto* buttons = new QDialogButtonBox(this);
  FQueue = buttons->addButton(QStringLiteral("&Queue"), QDialogButtonBox::AcceptRole);
  FQueue->setObjectName(QStringLiteral("QueueButton"));
  FQueue->setEnabled(false);
  QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
  close->setObjectName(QStringLiteral("CloseButton"));
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(FQueue, &QPushButton::clicked, this, [this] { QueueClick(); });

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(FSummary);
  layout->addWidget(FProblems, 1);
  layout->addStretch(); // keeps the summary under the fields while there are no problems
  layout->addWidget(buttons);
  resize(560, 360);

  // Replaceable; the Browse handler below accepts an empty ChooseFile and an empty result, and
  // both leave the current file as it is.
  ChooseFile = [this] {
    return QFileDialog::getOpenFileName(this, QStringLiteral("Recipients file"), QFileInfo(FFile).absolutePath(),
                                        QStringLiteral("Recipients (*.csv *.txt);;All files (*)"));
  };
  connect(FBrowse, &QPushButton::clicked, this, [this] {
    const QString file = ChooseFile ? ChooseFile() : QString();
    if (!file.isEmpty()) SetFile(file);
  });
  // Text edits restart this single-shot timer, so while the user types, the file is read again
  // only once DebounceMs (300 ms) passes with no further change.
  FDebounce = new QTimer(this);
  FDebounce->setSingleShot(true);
  FDebounce->setInterval(DebounceMs);
  connect(FDebounce, &QTimer::timeout, this, [this] { Read(); });
  connect(FText, &QLineEdit::textChanged, this, [this] {
    FList.reset(); // read with the old text
    UpdateQueueButton();
    // With no file chosen there is nothing to read again; the cleared list already keeps Queue
    // off.
    if (!FFile.isEmpty()) FDebounce->start();
  });
}

TBulkSendDialog::~TBulkSendDialog() = default;

void TBulkSendDialog::SetFile(const QString& aFile) {
  FFile = aFile;
  FFileEdit->setText(aFile);
  // A debounced read still waiting would repeat this one, so it is stopped before the immediate
  // read.
  FDebounce->stop();
  Read();
}

void TBulkSendDialog::Read() {
  // Dropping the old list at once keeps Queue off until this read's result arrives.
  FList.reset();
  // The job carries generation back; if another read starts meanwhile, FGeneration moves past it
  // and this result is dropped on delivery. FReadsPending counts every read in flight, old ones
  // too, so Ready and Queue wait for all of them.
  const std::uint64_t generation = ++FGeneration;
  ++FReadsPending;
  FSummary->setText(QStringLiteral("Reading..."));
  UpdateQueueButton();
  // Everything the job needs is copied into plain values here, because the job runs on the reader
  // thread and must not touch the widgets.
  const std::string file = FileNameBytes(FFile);
  TBulkOptions options;
  // A character the protocol's 8-bit text cannot carry is a problem of the text, not "?".
  const QString text = FText->text();
  options.Text = ProtocolBytes(text);
  std::optional<TBulkProblem> wide;
  // Only the first character above 0xFF is reported, with its code: a text holding U+20AC gives
  // one problem with the number 8364.
  for (const QChar c : text)
    if (c.unicode() > 0xFF) {
      wide = TBulkProblem{0, Format(SBulkUnmappable, static_cast<int>(c.unicode()))};
      break;
    }
  // The reader, not the dialog, is used for Deliver, because the reader outlives the dialog.
  TBulkReader* reader = &FReader;
  // The dialog may be closed before the read ends: its result then finds no dialog.
  const QPointer<TBulkSendDialog> self(this);
  FReader.Post([self, reader, generation, file, options, wide] {
    auto list = std::make_shared<TBulkList>();
    std::string error;
    // As lorkctl reads it: a regular file only (a FIFO nobody writes must not hold the
    // reader), whole, up to a size limit.
    std::string content;
    try {
      // A false return without an exception is reported with the text of strerror(ENOENT).
      if (!ReadRegularFile(file, MaxBulkFileSize, content)) error = Format(SCannotRead, std::strerror(ENOENT));
    } catch (const EFileError& e) {
      error = e.Message();
    }
    // Only a file that was read is parsed; after an error the list stays empty and the error goes
    // back instead.
    if (error.empty()) {
      std::istringstream in(std::move(content));
      *list = ReadBulkFile(in, options);
      // A wide character makes every message unsendable, so the recipients are dropped and that
      // problem goes first, before the file's own problems; a non-empty Problems keeps Queue off.
      if (wide) {
        list->Recipients.clear();
        list->Problems.insert(list->Problems.begin(), *wide);
      }
    }
    // Every delivery lowers FReadsPending, but only the one whose generation is still the newest
    // is shown.
    reader->Deliver([self, generation, list, error] {
      // The dialog has been destroyed: the result is dropped.
      if (!self) return;
      --self->FReadsPending;
      if (generation == self->FGeneration) self->Show(list, error);
    });
  });
}

// An error replaces the summary, hides the problem list and clears FList; otherwise FList takes
// the new list and the summary is built up piece by piece.
void TBulkSendDialog::Show(std::shared_ptr<const TBulkList> aList, const std::string& aError) {
  FProblems->clear();
  if (!aError.empty()) {
    FList.reset();
    FProblems->hide();
    FSummary->setText(FileNameText(aError));
    UpdateQueueButton();
    return;
  }
  FList = aList;
  QStringList problems;
  problems.reserve(static_cast<qsizetype>(aList->Problems.size()));
  for (const TBulkProblem& problem : aList->Problems) problems << ProtocolText(BulkProblemText(problem));
  FProblems->addItems(problems);
  FProblems->setVisible(!aList->Problems.empty());
  // For 3 recipients, 1 duplicate and no problems the summary reads "3 recipients, 1 duplicate
  // left out." followed by the first message's number and text on a new line.
  QString summary = Plural(static_cast<std::int64_t>(aList->Recipients.size()), "recipient", "recipients");
  if (aList->Duplicates > 0)
    summary += QStringLiteral(", %1 left out").arg(Plural(aList->Duplicates, "duplicate", "duplicates"));
  if (aList->Latin1) summary += QStringLiteral(", read as Latin-1 (the file is not UTF-8)");
  // Problems are reported before an empty list, and the first message is previewed only when the
  // list can be queued.
  if (!aList->Problems.empty())
    summary += QStringLiteral(". %1: nothing can be queued until they are fixed.")
                   .arg(Plural(static_cast<std::int64_t>(aList->Problems.size()), "problem", "problems"));
  else if (aList->Recipients.empty())
    summary += QStringLiteral(": nothing to queue.");
  else
    summary += QStringLiteral(".\nThe first message, to %1: \"%2\"")
                   .arg(ProtocolText(aList->Recipients.front().Number), ProtocolText(aList->Recipients.front().Text));
  FSummary->setText(summary);
  UpdateQueueButton();
}

void TBulkSendDialog::UpdateQueueButton() {
  // All five conditions must hold; Read, Show, the text edit handler and both ends of queueing
  // call this after changing one of them.
  FQueue->setEnabled(!FQueueing && FReadsPending == 0 && FList && FList->Problems.empty() && !FList->Recipients.empty());
}

void TBulkSendDialog::QueueClick() {
  // QueueClick is public, so it checks the button's state again instead of relying on the click.
  if (!FQueue->isEnabled() || !FList) return;
  // A local copy of the shared list goes into the job, so a text edit that resets FList during
  // queueing does not free the entries being written.
  const std::shared_ptr<const TBulkList> list = FList;
  const auto count = static_cast<std::int64_t>(list->Recipients.size());
  QMessageBox box(QMessageBox::Question, windowTitle(),
                  QStringLiteral("Queue %1?").arg(Plural(count, "message", "messages")), QMessageBox::Yes | QMessageBox::No,
                  this);
  box.setObjectName(QStringLiteral("ConfirmQueue"));
  box.button(QMessageBox::Yes)->setObjectName(QStringLiteral("YesButton"));
  box.button(QMessageBox::No)->setObjectName(QStringLiteral("NoButton"));
  // No is the default, so pressing Enter does not queue.
  box.setDefaultButton(QMessageBox::No);
  if (box.exec() != QMessageBox::Yes) return;

  // FQueueing keeps Queue off and Ready false until the session thread answers.
  FQueueing = true;
  UpdateQueueButton();
  FSummary->setText(QStringLiteral("Queueing %1...").arg(Plural(count, "message", "messages")));
  struct TResult {
    std::int64_t Batch = 0;
    std::string Error;
  };
  auto result = std::make_shared<TResult>();
  // The batch is named by the file's name, without its folder.
  const std::string name = FileNameBytes(QFileInfo(FFile).fileName());
  // The entries are made and written on the session thread: 100,000 of them take a while.
  FDM.Post(
      [list, name, result](TLORKActions& aActions) {
        std::vector<std::pair<std::string, std::string>> entries;
        entries.reserve(list->Recipients.size());
        for (const TBulkRecipient& r : list->Recipients) entries.emplace_back(r.Number, r.Text);
        try {
          // QueueBatch gets all entries in one call; an exception from it becomes the error text
          // instead of leaving the session thread.
          result->Batch = aActions.QueueBatch(name, TJournalOutbound{}, entries);
          return true;
        } catch (const std::exception& e) {
          result->Error = e.what();
          return false;
        }
      },
      this,
      [this, result](bool aOk) {
        // On success the queued signal carries the batch and the dialog closes; on failure the
        // dialog stays open with the error in the summary, and Queue comes back if the list still
        // allows it.
        FQueueing = false;
        if (aOk) {
          emit queued(result->Batch);
          accept();
          return;
        }
        FSummary->setText(ProtocolText(Format(SNotQueued, result->Error)));
        UpdateQueueButton();
      });
}

} // namespace lork
