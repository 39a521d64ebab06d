// The terminal file logger: the same text to the pane and to the file, characters or whole
// lines, the pane before the file, and a pane that goes while loggers write to it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "TerminalTestSupport.h"
#include "common/FileSizeLimit.h"
#include "connect/ConnectConsts.h"
#include "support/TempDir.h"
#include "terminal/LogTerm.h"

namespace lork::test {
namespace {

using Lines = std::vector<std::string>;

// The traffic logger's and the event logger's formats, without the time stamp.
const TLogFormatFlags TrafficFlags{lfDivideNames, lfDivideChannels, lfDivideStream};
const TLogFormatFlags EventFlags{lfDivideNames, lfDivideChannels, lfDivideStream, lfAutoCR};

void Configure(TFileLogger& aLogger, const std::string& aFile, TLogFormatFlags aFlags) {
  aLogger.SetLogFlags(aFlags);
  aLogger.SetMaxLineLength(0);
  aLogger.SetLogFile(aFile);
  aLogger.SetAutoOpen(true);
}

class LogTermTest : public ::testing::Test {
protected:
  TTempDir FDir;
};

TEST_F(LogTermTest, StartsWithoutTerminalInLineMode) {
  TFileTermLogger logger;
  EXPECT_EQ(logger.Terminal(), nullptr);
  EXPECT_FALSE(logger.TermChar());
}

TEST_F(LogTermTest, WithoutTerminalWritesWhatAFileLoggerWrites) {
  TFileLogger plain;
  TFileTermLogger term;
  Configure(plain, FDir.File("plain.log"), TrafficFlags);
  Configure(term, FDir.File("term.log"), TrafficFlags);
  for (TLogger* logger : std::array<TLogger*, 2>{&plain, &term}) {
    logger->Log("LORK Client", 'I', "POST /path HTTP/1.0");
    logger->Log("LORK Client", 'Q', "Content-Type: text/xml\r\nContent-Length: 120\r\n");
    logger->Log("LORK Client", 'J', "HTTP/1.1 200 OK");
  }
  const std::string written = TTempDir::Read(FDir.File("plain.log"));
  EXPECT_EQ(written, "\r\nPOST /path HTTP/1.0\r\nContent-Type: text/xml\r\nContent-Length: 120\r\n\r\nHTTP/1.1 200 OK");
  EXPECT_EQ(TTempDir::Read(FDir.File("term.log")), written);
}

TEST_F(LogTermTest, PaneTakesCharactersOrWholeLinesAndTheFileTheSameText) {
  struct Case {
    bool termChar;
    TLogFormatFlags flags;
    Lines shown;
    const char* file;
  };
  const std::array<Case, 4> cases{{
      {false, TLogFormatFlags{}, {"one", "two"}, "onetwo"},
      {true, TLogFormatFlags{}, {"onetwo"}, "onetwo"},
      // The application's event logger: line mode, yet the pane interprets the breaks.
      {false, TLogFormatFlags{lfAutoCR}, {"one", "two"}, "one\r\ntwo\r\n"},
      {true, TLogFormatFlags{lfAutoCR}, {"one", "two"}, "one\r\ntwo\r\n"},
  }};
  for (const Case& c : cases) {
    const std::string file = FDir.File("mode.log");
    std::remove(file.c_str());
    TTerminal pane;
    TFileTermLogger logger;
    Configure(logger, file, c.flags);
    logger.SetTermChar(c.termChar);
    logger.SetTerminal(&pane);
    logger.Log("", 1, "one");
    logger.Log("", 1, "two");
    ASSERT_TRUE(Flush(pane));
    // An empty last line (after a final CR LF) does not count as shown text here.
    Lines shown = Shown(pane);
    if (!shown.empty() && shown.back().empty()) shown.pop_back();
    EXPECT_EQ(shown, c.shown) << "TermChar " << c.termChar << " flags " << int(c.flags.Bits());
    EXPECT_EQ(TTempDir::Read(file), c.file) << "TermChar " << c.termChar << " flags " << int(c.flags.Bits());
  }
}

TEST_F(LogTermTest, EventLoggerLinesArriveAsCharacters) {
  // With lfAutoCR the pane gets the text as characters even in line mode: a character
  // written after the messages continues the empty line their last CR LF began.
  TTerminal pane;
  TFileTermLogger logger;
  Configure(logger, "NUL", EventFlags);
  logger.SetTerminal(&pane);
  logger.Log("", 1, "Connected");
  logger.Log("", 3, "Connection refused.");
  ASSERT_TRUE(Flush(pane));
  EXPECT_EQ(Shown(pane), (Lines{"", "Connected", "", "Connection refused.", ""}));
  EXPECT_EQ(pane.Column(), 0);
}

TEST_F(LogTermTest, EmptyTextInLineModeAddsAnEmptyEntryAndNothingToTheFile) {
  TTerminal pane;
  TFileTermLogger logger;
  const std::string file = FDir.File("empty.log");
  Configure(logger, file, TLogFormatFlags{});
  logger.SetTerminal(&pane);
  logger.Log("", 0, "before");
  logger.Log("", 0, "");
  logger.Log("", 0, "after");
  ASSERT_TRUE(Flush(pane));
  EXPECT_EQ(Shown(pane), (Lines{"before", "", "after"}));
  EXPECT_EQ(TTempDir::Read(file), "beforeafter");
}

TEST_F(LogTermTest, NullDeviceShowsOnlyInThePane) {
  TTerminal pane;
  TFileTermLogger logger;
  Configure(logger, "NUL", TrafficFlags);
  logger.SetTermChar(true);
  logger.SetTerminal(&pane);
  logger.Log("LORK Client", 'I', "POST /path HTTP/1.0");
  ASSERT_TRUE(Flush(pane));
  EXPECT_EQ(Shown(pane), (Lines{"", "POST /path HTTP/1.0"}));
  EXPECT_EQ(FDir.EntryCount(), 0);
}

TEST_F(LogTermTest, FailingFileWriteStillShowsTheText) {
  TTerminal pane;
  TFileTermLogger logger;
  Configure(logger, FDir.File("app.log"), TLogFormatFlags{lfAutoCR});
  logger.SetTerminal(&pane);
  {
    TFileSizeLimit full;
    ASSERT_TRUE(full.Active());
    EXPECT_THROW(logger.Log("", 1, "disk full"), EWriteError);
  }
  ASSERT_TRUE(Flush(pane));
  EXPECT_EQ(Shown(pane), (Lines{"disk full", ""}));
  EXPECT_FALSE(logger.Active());
}

TEST_F(LogTermTest, FileThatCannotBeOpenedShowsNothing) {
  TTerminal pane;
  TFileTermLogger logger;
  Configure(logger, FDir.File("missing/dir/app.log"), TLogFormatFlags{lfAutoCR});
  logger.SetTerminal(&pane);
  EXPECT_THROW(logger.Log("", 1, "lost"), EFCreateError);
  EXPECT_TRUE(pane.Worker().Idle());
  ASSERT_TRUE(Flush(pane));
  EXPECT_EQ(Shown(pane), Lines{});
}

// The pane's logger opens its file as every file logger does: what is no regular file is
// refused at once, and the pane gets nothing for that message.
TEST_F(LogTermTest, AFileThatIsNoLogIsRefusedAtOnceAndShowsNothing) {
  const std::string fifo = FDir.File("fifo.log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::array<std::string, 2> names{fifo, "/dev/zero"};
  for (const auto& name : names) {
    TTerminal pane;
    TFileTermLogger logger;
    Configure(logger, name, TLogFormatFlags{lfAutoCR});
    logger.SetTerminal(&pane);
    auto attempt = std::async(std::launch::async, [&] {
      try {
        logger.Log("", 1, "lost");
      } catch (const EFOpenError& e) {
        return e.Message();
      }
      return std::string();
    });
    const bool quick = attempt.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // A writer stuck on the FIFO is freed by a reader, which stays until the writer is done.
    const int rescue = quick ? -1 : ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_TRUE(quick) << name << ": the open waited";
    EXPECT_EQ(attempt.get(), "Cannot open file \"" + name + "\". Not a regular file");
    if (rescue >= 0) ::close(rescue);
    ASSERT_TRUE(Flush(pane));
    EXPECT_EQ(Shown(pane), Lines{}) << name;
  }
}

TEST_F(LogTermTest, PaneDestroyedFirstIsLetGo) {
  auto pane = std::make_unique<TTerminal>();
  TFileTermLogger logger;
  const std::string file = FDir.File("after.log");
  Configure(logger, file, TLogFormatFlags{lfAutoCR});
  logger.SetTerminal(pane.get());
  logger.Log("", 1, "shown");
  pane.reset();
  EXPECT_EQ(logger.Terminal(), nullptr);
  logger.Log("", 1, "file only");
  EXPECT_EQ(TTempDir::Read(file), "shown\r\nfile only\r\n");
}

TEST_F(LogTermTest, LoggerDestroyedFirstLeavesThePaneAlone) {
  TTerminal pane;
  {
    TFileTermLogger logger;
    Configure(logger, "NUL", TLogFormatFlags{lfAutoCR});
    logger.SetTerminal(&pane);
    logger.Log("", 1, "x");
  }
  ASSERT_TRUE(Flush(pane));
  EXPECT_EQ(Shown(pane), (Lines{"x", ""}));
}

TEST_F(LogTermTest, PaneDestroyedWhileTwoThreadsKeepLogging) {
  // Even rounds clear Terminal first, as the owner does; odd rounds leave it to the pane's
  // destruction. Both loggers keep logging to their files throughout.
  for (int round = 0; round < 20; ++round) {
    auto pane = std::make_unique<TTerminal>();
    TFileTermLogger traffic, events;
    Configure(traffic, "NUL", TrafficFlags);
    traffic.SetTermChar(true);
    Configure(events, "NUL", EventFlags);
    for (TFileTermLogger* logger : {&traffic, &events}) logger->SetTerminal(pane.get());
    std::atomic<bool> stop{false};
    std::atomic<int> logged{0};
    std::vector<std::thread> writers;
    for (TFileTermLogger* logger : {&traffic, &events})
      writers.emplace_back([&, logger] {
        for (int i = 0; !stop; ++i) {
          logger->Log("LORK Client", static_cast<Byte>('A' + i % 3), "message " + std::to_string(i));
          ++logged;
        }
      });
    ASSERT_TRUE(WaitFor([&] { return logged > 500 && pane->document()->blockCount() > 1; }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pane->Worker().PassRequested() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    if (round % 2 == 0)
      for (TFileTermLogger* logger : {&traffic, &events}) logger->SetTerminal(nullptr);
    pane.reset();
    EXPECT_EQ(traffic.Terminal(), nullptr);
    EXPECT_EQ(events.Terminal(), nullptr);
    const int after = logged;
    ASSERT_TRUE(WaitFor([&] { return logged > after + 100; }));
    stop = true;
    for (auto& t : writers) t.join();
  }
}

} // namespace
} // namespace lork::test
