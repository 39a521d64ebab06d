// A bulk send in the window: the dialog's preview and its confirmation, and the batch's row
// (its bar and counts, Pause/Resume and Cancel) against the simulated platform. The window's
// thread is named to the journal as one that must never reach it.

#include <sys/stat.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <array>
#include <set>
#include <thread>

#include "DesktopFixture.h"
#include "DesktopTestSupport.h"
#include "app/Journal.h"
#include "app/OutboxConsts.h"
#include "desktop/BulkProgress.h"
#include "desktop/BulkSendDialog.h"

using namespace lork;

namespace {

class BulkSendTest : public DesktopFixture {
protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    Journal = Dir.File("bulk.db");
    SetJournalGuardedThread(std::this_thread::get_id());
  }
  void TearDown() override {
    DesktopFixture::TearDown();
    SetJournalGuardedThread({});
  }

  void Open(int aRate = 50) {
    WriteIni("JournalFile=" + Journal + "\r\nOutboxRate=" + IntToStr(aRate) + "\r\n");
    OpenWindow();
    Settle(); // the session opens the journal
  }

  // The window's thread has not touched the journal so far; the test may read it now.
  void ExpectNoJournalCallsOnTheWindowsThread() {
    EXPECT_EQ(JournalCallsOnGuardedThread(), 0) << "the window's thread called the journal";
    SetJournalGuardedThread({});
  }

  TBulkSendDialog* OpenDialog(const std::string& aContent, const std::string& aText = std::string()) {
    const std::string file = Dir.File("recipients.csv");
    TTempDir::Write(file, aContent);
    Form->BulkSendAction()->trigger();
    TBulkSendDialog* dialog = Form->BulkSendDialog();
    if (!dialog) return nullptr;
    dialog->TextEdit()->setText(QString::fromStdString(aText));
    dialog->SetFile(QString::fromStdString(file));
    EXPECT_TRUE(QtWaitFor([&] { return dialog->Ready(); }, 10000));
    return dialog;
  }

  // Confirms the dialog's Queue and returns the batch queued (0: none).
  std::int64_t Queue(TBulkSendDialog* aDialog, const char* aAnswer = "YesButton") {
    std::int64_t batch = 0;
    QObject::connect(aDialog, &TBulkSendDialog::queued, [&batch](qint64 aBatch) { batch = aBatch; });
    QString asked;
    ClickWhenModal(aAnswer, [&asked](QWidget* aBox) {
      if (auto* box = qobject_cast<QMessageBox*>(aBox)) asked = box->text();
    });
    aDialog->QueueClick();
    Settle();
    Asked = asked.toStdString();
    return batch;
  }

  std::int64_t QueueNumbers(const std::vector<std::string>& aNumbers, const std::string& aText = "Hello") {
    std::string content;
    for (const auto& n : aNumbers) content += n + "\n";
    TBulkSendDialog* dialog = OpenDialog(content, aText);
    if (!dialog || !dialog->QueueButton()->isEnabled()) return 0;
    return Queue(dialog);
  }

  TBulkBatchRow* Row(std::int64_t aBatch) { return Form->BulkProgress()->Row(aBatch); }
  bool RowDone(std::int64_t aBatch, std::int64_t aDone) {
    TBulkBatchRow* row = Row(aBatch);
    return row && TOutboxProgress{row->Counts()}.Done() >= aDone;
  }
  int Sends() const { return CountTraffic("command=\"send\""); }

  std::string Journal;
  std::string Asked;
};

} // namespace

// Every problem is listed with its line, and Queue stays off until there are none.
TEST_F(BulkSendTest, TheDialogListsEveryProblemWithItsLineAndKeepsQueueOff) {
  struct TCase {
    const char* Name;
    std::string Content;
    std::string Text;
    std::vector<std::string> Problems; // each item begins so
  };
  const std::array<TCase, 3> cases{{
      {"bad numbers", "601000121\nnot a number!\n\n601000122\n12a\n", "Hi", {"line 2: ", "line 5: "}},
      {"unknown column", "number,name\n601000121,Ann\n", "Hi {nick}", {"the message text: {nick}"}},
      {"no text", "number,name\n601000121,Ann\n601000122,\n", "", {"the message text: no message text"}},
  }};
  Open();
  for (const TCase& c : cases) {
    TBulkSendDialog* dialog = OpenDialog(c.Content, c.Text);
    ASSERT_NE(dialog, nullptr) << c.Name;
    std::vector<std::string> shown;
    for (int i = 0; i < dialog->Problems()->count(); ++i) shown.push_back(dialog->Problems()->item(i)->text().toStdString());
    ASSERT_EQ(shown.size(), c.Problems.size()) << c.Name << ": " << dialog->Summary()->text().toStdString();
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i].rfind(c.Problems[i], 0), 0u) << c.Name << ": " << shown[i];
    EXPECT_TRUE(dialog->Problems()->isVisible()) << c.Name;
    EXPECT_FALSE(dialog->QueueButton()->isEnabled()) << c.Name;
    dialog->reject();
    ASSERT_TRUE(QtWaitFor([&] { return Form->BulkSendDialog() == nullptr; }, 5000));
  }
  // A character the 8-bit text cannot carry is a problem of the text too.
  TBulkSendDialog* dialog = OpenDialog("601000121\n", "Price 5\u20AC");
  ASSERT_NE(dialog, nullptr);
  ASSERT_EQ(dialog->Problems()->count(), 1);
  EXPECT_NE(dialog->Problems()->item(0)->text().indexOf(QStringLiteral("U+20AC")), -1);
  EXPECT_FALSE(dialog->QueueButton()->isEnabled());
  // Fixing the text reads the file again and lets it be queued.
  dialog->TextEdit()->setText(QStringLiteral("Price 5 EUR"));
  ASSERT_TRUE(QtWaitFor([&] { return dialog->Ready() && dialog->QueueButton()->isEnabled(); }, 10000))
      << dialog->Summary()->text().toStdString();
  ExpectNoJournalCallsOnTheWindowsThread();
}

// A FIFO as the recipients file is refused at once (a reader waiting on it would hold every
// later read and the window's end); a dialog closed while its read is out does not wait for
// it, and the next dialog reads as before.
TEST_F(BulkSendTest, AFifoIsRefusedAndAClosedDialogLeavesItsReadBehind) {
  Open();
  const std::string fifo = Dir.File("recipients.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Form->BulkSendAction()->trigger();
  QPointer<TBulkSendDialog> dialog = Form->BulkSendDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->SetFile(QString::fromStdString(fifo));
  ASSERT_TRUE(QtWaitFor([&] { return dialog->Ready(); }, 10000));
  EXPECT_NE(dialog->Summary()->text().indexOf(QStringLiteral("Not a regular file")), -1)
      << dialog->Summary()->text().toStdString();
  EXPECT_FALSE(dialog->QueueButton()->isEnabled());

  // Closed with a read posted: gone at once, its result dropped when it comes.
  dialog->SetFile(QString::fromStdString(fifo));
  dialog->close();
  EXPECT_TRUE(QtWaitFor([&] { return dialog.isNull(); }, 5000));
  TBulkSendDialog* next = OpenDialog("601000121\n601000122\n", "Hi");
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(next->QueueButton()->isEnabled()) << next->Summary()->text().toStdString();
  ExpectNoJournalCallsOnTheWindowsThread();
}

// Yes queues one batch with one message per recipient (duplicates left out, columns put in
// the text); No queues nothing.
TEST_F(BulkSendTest, ConfirmingQueuesOneBatchAndDecliningQueuesNothing) {
  Open();
  const std::string csv = "number,name\n601000121,Ann\n601 000 122,Bob\n601000121,Ann again\n601000123,Cid\n";
  TBulkSendDialog* dialog = OpenDialog(csv, "Hi {name}");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->QueueButton()->isEnabled()) << dialog->Summary()->text().toStdString();
  const std::string summary = dialog->Summary()->text().toStdString();
  EXPECT_NE(summary.find("3 recipients"), std::string::npos) << summary;
  EXPECT_NE(summary.find("1 duplicate left out"), std::string::npos) << summary;

  EXPECT_EQ(Queue(dialog, "NoButton"), 0);
  EXPECT_EQ(Asked, "Queue 3 messages?");
  ASSERT_EQ(Form->BulkSendDialog(), dialog) << "declining keeps the dialog";

  const std::int64_t batch = Queue(dialog);
  ASSERT_GT(batch, 0);
  EXPECT_TRUE(QtWaitFor([&] { return Form->BulkSendDialog() == nullptr; }, 5000)) << "the dialog closes";
  ASSERT_TRUE(QtWaitFor([&] { return Row(batch) != nullptr; }, 5000));
  EXPECT_EQ(Row(batch)->Bar()->text().toStdString(), "0/3 (0%)");
  // Not connected: nothing goes out, so no time left is promised.
  EXPECT_EQ(Row(batch)->Notes()->text().toStdString(), SOutboxWaiting);
  EXPECT_TRUE(QtWaitFor([&] { return Form->OutboxText() == QStringLiteral("Outbox: 3"); }, 5000))
      << Form->OutboxText().toStdString();
  ExpectNoJournalCallsOnTheWindowsThread();

  TJournalOptions read;
  read.Mode = TJournalOptions::Read;
  TJournal journal(Journal, read);
  const auto rows = journal.Query({});
  std::set<std::pair<std::string, std::string>> messages;
  for (const TJournalRow& r : rows) {
    EXPECT_EQ(r.Batch, std::optional<std::int64_t>(batch)) << r.Number;
    EXPECT_EQ(r.State, TJournalState::Queued) << r.Number;
    messages.emplace(r.Number, r.Content);
  }
  const std::set<std::pair<std::string, std::string>> expected{
      {"601000121", "Hi Ann"}, {"601000122", "Hi Bob"}, {"601000123", "Hi Cid"}};
  EXPECT_EQ(messages, expected);
  EXPECT_EQ(journal.OpenBatches(), std::vector<std::int64_t>{batch}) << "the declined one left no batch";
}

// Connected, a batch runs to the end: the bar is full and the counts are the journal's.
TEST_F(BulkSendTest, ABatchRunsToTheEndWithItsCounts) {
  StartPlatform();
  Open(50);
  Connect();
  // The simulator refuses a number ending in 6.
  const std::int64_t batch = QueueNumbers({"601000120", "601000121", "601000122", "601000126", "601000123", "601000124"});
  ASSERT_GT(batch, 0) << Joined();
  ASSERT_TRUE(QtWaitFor([&] { return Row(batch) && Row(batch)->Finished(); }, 30000)) << Joined();
  TBulkBatchRow* row = Row(batch);
  EXPECT_EQ(row->Bar()->value(), row->Bar()->maximum());
  EXPECT_EQ(row->Bar()->maximum(), 6);
  EXPECT_EQ(row->Bar()->text().toStdString(), "6/6 (100%)");
  EXPECT_EQ(row->Counts().Sent, 5);
  EXPECT_EQ(row->Counts().Failed, 1);
  EXPECT_NE(row->Notes()->text().indexOf(QStringLiteral("1 failed")), -1) << row->Notes()->text().toStdString();
  EXPECT_TRUE(row->DismissButton()->isVisible());
  EXPECT_FALSE(row->PauseButton()->isVisible());
  EXPECT_EQ(Sends(), 6);
  ExpectNoJournalCallsOnTheWindowsThread();
  const TJournalBatchCounts counts = DM->Core().Outbox()->Progress(batch).Counts;
  EXPECT_EQ(counts.Sent + counts.Failed, 6);
  EXPECT_EQ(counts.Failed, 1);

  QTest::mouseClick(row->DismissButton(), Qt::LeftButton);
  EXPECT_TRUE(QtWaitFor([&] { return Form->BulkProgress()->RowCount() == 0 && !Form->BulkProgress()->isVisible(); }, 5000));
}

// Pause holds the batch (also across a restart of the window, while other messages go
// out); Resume sends the rest.
TEST_F(BulkSendTest, PauseHoldsTheBatchAcrossARestartAndResumeFinishesIt) {
  StartPlatform();
  Open(2);
  Connect();
  const std::int64_t batch = QueueNumbers({"601000120", "601000121", "601000122", "601000123", "601000124", "601000130",
                                           "601000131", "601000132"});
  ASSERT_GT(batch, 0) << Joined();
  ASSERT_TRUE(QtWaitFor([&] { return RowDone(batch, 1); }, 30000)) << Joined();
  QTest::mouseClick(Row(batch)->PauseButton(), Qt::LeftButton);
  ASSERT_TRUE(QtWaitFor([&] { return Row(batch)->Counts().State == TJournalBatchState::Paused; }, 30000));
  Settle();
  EXPECT_EQ(Row(batch)->PauseButton()->text().toStdString(), "Resume");
  const std::int64_t before = TOutboxProgress{Row(batch)->Counts()}.Done();
  EXPECT_LT(before, 8);
  ASSERT_EQ(Sends(), before);

  CloseWindow();
  Open(50);
  ASSERT_TRUE(QtWaitFor([&] { return Row(batch) != nullptr; }, 10000)) << "an unfinished batch shows again";
  EXPECT_EQ(Row(batch)->Counts().State, TJournalBatchState::Paused);
  EXPECT_EQ(Row(batch)->PauseButton()->text().toStdString(), "Resume");
  Connect();
  // Another batch goes out past the paused one.
  const std::int64_t other = QueueNumbers({"601000140"});
  ASSERT_GT(other, 0);
  ASSERT_TRUE(QtWaitFor([&] { return Row(other) && Row(other)->Finished(); }, 30000)) << Joined();
  Settle();
  EXPECT_EQ(Sends(), before + 1);
  EXPECT_EQ(TOutboxProgress{Row(batch)->Counts()}.Done(), before);

  QTest::mouseClick(Row(batch)->PauseButton(), Qt::LeftButton);
  ASSERT_TRUE(QtWaitFor([&] { return Row(batch)->Finished(); }, 30000)) << Joined();
  EXPECT_EQ(Row(batch)->Bar()->text().toStdString(), "8/8 (100%)");
  EXPECT_EQ(Row(batch)->Counts().Sent, 8);
  EXPECT_EQ(Sends(), 9);
  ExpectNoJournalCallsOnTheWindowsThread();
}

// Cancel asks first; then what was not sent is "cancelled" and nothing more goes out.
TEST_F(BulkSendTest, CancelMakesTheRestCancelled) {
  StartPlatform();
  Open(2);
  Connect();
  const std::int64_t batch =
      QueueNumbers({"601000120", "601000121", "601000122", "601000123", "601000124", "601000130", "601000131"});
  ASSERT_GT(batch, 0) << Joined();
  ASSERT_TRUE(QtWaitFor([&] { return RowDone(batch, 1); }, 30000)) << Joined();

  QString asked;
  ClickWhenModal("NoButton", [&asked](QWidget* aBox) {
    if (auto* box = qobject_cast<QMessageBox*>(aBox)) asked = box->text();
  });
  Row(batch)->CancelClick();
  EXPECT_NE(asked.indexOf(QStringLiteral("Cancel")), -1) << asked.toStdString();
  Settle();
  EXPECT_NE(Row(batch)->Counts().State, TJournalBatchState::Cancelled) << "No keeps the batch";

  ClickWhenModal("YesButton");
  Row(batch)->CancelClick();
  ASSERT_TRUE(QtWaitFor([&] { return Row(batch)->Finished(); }, 30000)) << Joined();
  Settle();
  const TJournalBatchCounts counts = Row(batch)->Counts();
  EXPECT_EQ(counts.State, TJournalBatchState::Cancelled);
  EXPECT_GT(counts.Cancelled, 0);
  EXPECT_EQ(counts.Sent + counts.Cancelled, 7);
  EXPECT_EQ(Sends(), counts.Sent);
  EXPECT_NE(Row(batch)->Notes()->text().indexOf(QStringLiteral("%1 cancelled").arg(counts.Cancelled)), -1)
      << Row(batch)->Notes()->text().toStdString();
  EXPECT_EQ(Form->OutboxText().toStdString(), "Outbox: 0");
  ExpectNoJournalCallsOnTheWindowsThread();
}
