// The window's log files: one that is no file is refused at once and the window goes on
// without it (a line that finds no file misses its pane too); one whose writes fail costs
// the window nothing but a note in the status bar, and the pane still shows the line.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "DesktopFixture.h"
#include "common/FileSizeLimit.h"

using namespace lork;

namespace {

class LogFileTest : public DesktopFixture {
protected:
  void TearDown() override {
    DesktopFixture::TearDown();
    for (int fd : Rescues) ::close(fd);
  }

  // Runs aStep on the GUI thread; should it still wait on aFifo after a generous deadline,
  // a reader frees it (and stays, so that later opens pass too). True when none was needed.
  bool Unblocked(const std::string& aFifo, const std::function<void()>& aStep) {
    std::promise<void> done;
    auto rescuer = std::async(std::launch::async, [&aFifo, finished = done.get_future()] {
      if (finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return -1;
      return ::open(aFifo.c_str(), O_RDONLY | O_NONBLOCK);
    });
    aStep();
    done.set_value();
    const int rescue = rescuer.get();
    if (rescue < 0) return true;
    Rescues.push_back(rescue);
    return false;
  }

  std::vector<int> Rescues;
};

} // namespace

TEST_F(LogFileTest, ALogFileThatIsAFifoIsRefusedAndTheWindowGoesOn) {
  const std::string fifo = Dir.File("log.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string refusal = "Cannot open file \"" + fifo + "\". Not a regular file";
  for (const char* key : {"LogFile", "HttpLogFile"}) {
    const size_t from = LineCount();
    StartPlatform();
    WriteIni(std::string(key) + "=" + fifo + "\r\n");
    OpenWindow();
    EXPECT_TRUE(Unblocked(fifo, [&] { Click(UI().ConnectButton); }))
        << key << ": Connect waited for the FIFO";
    EXPECT_TRUE(DM->LORKClient().Active()) << key << "\n" << Joined();
    ASSERT_TRUE(QtWaitFor([&] { return Form->StatusText(0).toStdString() == refusal; }, 5000))
        << key << ": " << Form->StatusText(0).toStdString();
    // The session goes on as ever; the window answers its buttons and its close.
    EXPECT_EQ(Texts(from), (std::vector<std::string>{"Connecting to LORK 127.0.0.1:" + IntToStr(SimPort), "Connected",
                                                     "Protocol version: 1.0"}))
        << key;
    EXPECT_TRUE(Unblocked(fifo, [&] { Click(UI().DisconnectButton); })) << key;
    EXPECT_FALSE(DM->LORKClient().Active()) << key;
    EXPECT_EQ(Texts().back(), "Disconnected") << key;
    EXPECT_TRUE(Unblocked(fifo, [&] { CloseForm(); })) << key;
    EXPECT_FALSE(Form->isVisible()) << key;
    CloseWindow();
  }
}

TEST_F(LogFileTest, AFailingWriteToTheLogFilesIsShownAndTheWindowGoesOn) {
  const std::string appLog = Dir.File("app.log"), httpLog = Dir.File("http.log");
  StartPlatform();
  WriteIni("LogFile=" + appLog + "\r\nHttpLogFile=" + httpLog + "\r\n");
  OpenWindow();
  Connect();
  {
    TFileSizeLimit full; // from now on no write to a file goes through
    ASSERT_TRUE(full.Active());
    Click(UI().DisconnectButton);
    EXPECT_FALSE(DM->LORKClient().Active());
    EXPECT_EQ(Texts().back(), "Disconnected");
    EXPECT_TRUE(QtWaitFor([&] { return Form->StatusText(0) == QStringLiteral("Stream write error"); }, 5000))
        << Form->StatusText(0).toStdString();
    EXPECT_TRUE(QtWaitFor([&] { return Form->Log1()->toPlainText().contains(QStringLiteral("Disconnected")); }, 5000))
        << "the pane shows what the file could not take";
  }
  EXPECT_EQ(TTempDir::Read(appLog).find(")Disconnected"), std::string::npos);
  // With room again, the next session is logged as ever.
  Connect();
  EXPECT_NE(TTempDir::Read(appLog).find(")Connected\r\n"), std::string::npos);
  EXPECT_NE(TTempDir::Read(httpLog).find("command=\"hello\""), std::string::npos);
}
