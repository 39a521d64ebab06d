// The window's message journal: written through the same core as lorkctl's, and one that
// cannot be opened is shown in the status bar while the session goes on without it.

#include "DesktopFixture.h"
#include "app/Journal.h"
#include "app/JournalConsts.h"
#include "app/JournalObserver.h"

using namespace lork;

namespace {

class JournalWindowTest : public DesktopFixture {};

} // namespace

TEST_F(JournalWindowTest, AJournalThatCannotBeOpenedIsShownAndTheWindowGoesOn) {
  const std::string blocker = Dir.File("blocker");
  TTempDir::Write(blocker, "a file where the journal's folder should be");
  StartPlatform();
  WriteIni("JournalFile=" + blocker + "/journal.db\r\n");
  OpenWindow();
  Settle(); // the session opens the journal first
  EXPECT_EQ(DM->Core().Journal(), nullptr);
  EXPECT_TRUE(QtWaitFor([&] { return Form->StatusText(0).toStdString().find(blocker) != std::string::npos; }, 5000))
      << Form->StatusText(0).toStdString();
  Connect();
  EXPECT_TRUE(DM->LORKClient().Active()) << Joined();
}

TEST_F(JournalWindowTest, TheWindowsSessionIsJournaled) {
  const std::string file = Dir.File("window.db");
  StartPlatform();
  WriteIni("JournalFile=" + file + "\r\n");
  OpenWindow();
  Settle(); // the session opens the journal first
  ASSERT_NE(DM->Core().Journal(), nullptr);
  Connect();
  EXPECT_GT(DM->Core().Journal()->Session(), 0) << "the login began a session of the journal";
  EXPECT_EQ(DM->Core().Journal()->Journal().FileName(), file);
}

// The status bar shows how many messages wait in the outbox: one queued while closed, none
// once the open has sent it; without a journal there is no outbox and no panel.
TEST_F(JournalWindowTest, TheStatusBarShowsTheOutboxsLength) {
  StartPlatform();
  WriteIni("JournalFile=" + Dir.File("outbox.db") + "\r\n");
  OpenWindow();
  Settle(); // the session opens the journal first
  ASSERT_TRUE(Form->OutboxShown());
  EXPECT_EQ(Form->OutboxText().toStdString(), "Outbox: 0");
  TTransmitFields f;
  f.Number = "601000128";
  f.Message = "while closed";
  ASSERT_TRUE(DM->Session().Post([f](TLORKActions& a) { return a.Transmit(f); }).get());
  EXPECT_TRUE(QtWaitFor([&] { return Form->OutboxText() == QStringLiteral("Outbox: 1"); }, 5000))
      << Form->OutboxText().toStdString();
  Connect();
  EXPECT_TRUE(QtWaitFor([&] { return Form->OutboxText() == QStringLiteral("Outbox: 0"); }, 30000))
      << Form->OutboxText().toStdString() << Joined();
  CloseWindow();

  WriteIni("JournalFile=NUL\r\n");
  OpenWindow();
  EXPECT_FALSE(Form->OutboxShown());
}
