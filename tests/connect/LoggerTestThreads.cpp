// Logging from several threads at once: whole messages, never interleaved, none lost,
// while other threads open, close and redirect the logger.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LoggerTestSupport.h"
#include "connect/Logger.h"

using namespace lork;

using namespace loggertest;

namespace {

constexpr int Threads = 4;
constexpr int MessagesPerThread = 250;

// Long, varied messages make a torn write visible.
std::string MessageText(int aThread, int aIndex) {
  // A worked case: thread 1, index 2 gives (262 + 17) % 2000 = 279 copies of 'a' + 3 = 'd'. So
  // lengths and fill letters differ from message to message, and a write cut short or spliced with
  // another cannot match the rebuilt text.
  const std::size_t length = static_cast<std::size_t>((aIndex * 131 + aThread * 17) % 2000);
  return "k=" + std::to_string(aThread) + " n=" + std::to_string(aIndex) + " " +
         std::string(length, static_cast<char>('a' + (aThread + aIndex) % 26)) + " end";
}

// Parses "k=K n=N ..." and checks that the rest is exactly that message.
bool ParseMessage(const std::string& aLine, int& aThread, int& aIndex) {
  // sscanf only reads the head "k=K n=N ". The full comparison below is what rejects a line that
  // is cut short, has extra text, or has two messages run together.
  if (std::sscanf(aLine.c_str(), "k=%d n=%d ", &aThread, &aIndex) != 2) return false;
  // The range check comes before MessageText and keeps k usable as an index into next[] in the
  // tests.
  if (aThread < 0 || aThread >= Threads || aIndex < 0 || aIndex >= MessagesPerThread) return false;
  return aLine == MessageText(aThread, aIndex);
}

// Runs Threads loggers at once, each logging MessagesPerThread messages under its own name;
// counts the errors that reach them.
int LogFromThreads(TLogger& aLogger) {
  std::atomic<int> errors{0};
  // Each thread waits here until all Threads have arrived, so their logging overlaps instead of
  // running one after another.
  std::latch start(Threads);
  std::vector<std::thread> threads;
  for (int k = 0; k < Threads; ++k) {
    threads.emplace_back([&, k] {
      std::string channel = "T";
      channel += std::to_string(k); // appended: "T" + std::string trips g++ 12's -Wrestrict
      start.arrive_and_wait();
      for (int i = 0; i < MessagesPerThread; ++i) {
        try {
          aLogger.Log(channel, 1, MessageText(k, i));
        } catch (const std::exception&) {
          // Several threads increment this at once, which is why errors is atomic.
          ++errors;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // Read after every join, so the count is final.
  return errors;
}

// The parameter chooses the mode: true opens the logger through SetAutoOpen, false calls Open
// before logging.
class ConcurrentFileLogger : public ::testing::TestWithParam<bool> {
protected:
  TTempDir FDir;
};

// With the name inserted and divided, each line is "Tk-" and one whole message; a change of
// thread is marked by exactly one empty line.
TEST_P(ConcurrentFileLogger, MessagesArriveWholeAndInOrder) {
  const bool autoOpen = GetParam();
  const std::string path = FDir.File("threads.log");
  TFileLogger logger;
  logger.SetLogFlags(TLogFormatFlags{lfInsertName, lfDivideNames, lfAutoCR});
  // The parse below needs each message whole on one line, and messages run past 2000 characters.
  logger.SetMaxLineLength(0);
  logger.SetLogFile(path);
  if (autoOpen)
    logger.SetAutoOpen(true);
  else
    logger.Open();

  EXPECT_EQ(LogFromThreads(logger), 0);
  logger.Close();

  // next[k] is the index expected next from thread k. Threads may interleave, but each thread's
  // own messages must keep their order.
  std::vector<int> next(Threads, 0);
  int previousThread = -1;
  bool emptyBefore = false;
  int lineNo = 0;
  for (const auto& line : SplitLines(ReadFile(path))) {
    ++lineNo;
    if (line.empty()) {
      ASSERT_FALSE(emptyBefore) << "two empty lines before line " << lineNo;
      emptyBefore = true;
      continue;
    }
    int k = -1, i = -1;
    // Checking only line[1] as the name's digit works only while Threads stays at 10 or fewer.
    ASSERT_TRUE(line.size() > 3 && line[0] == 'T' && line[2] == '-') << "line " << lineNo << ": " << line.substr(0, 80);
    ASSERT_TRUE(ParseMessage(line.substr(3), k, i)) << "line " << lineNo << " is not one whole message: "
                                                    << line.substr(0, 80);
    ASSERT_EQ(line[1] - '0', k) << "line " << lineNo << " carries another thread's name";
    ASSERT_EQ(i, next[k]) << "thread " << k << " out of order at line " << lineNo;
    ++next[k];
    // previousThread starts at -1, so the first message counts as a change of thread and must
    // itself follow an empty line.
    ASSERT_EQ(emptyBefore, k != previousThread) << "line " << lineNo << ": an empty line marks a change of thread";
    previousThread = k;
    emptyBefore = false;
  }
  // A count short of MessagesPerThread means a message was lost.
  for (int k = 0; k < Threads; ++k) EXPECT_EQ(next[k], MessagesPerThread) << "thread " << k;
}

// The name generator makes the two instances read Active and AutoOpen in the test output.
INSTANTIATE_TEST_SUITE_P(ActiveAndAutoOpen, ConcurrentFileLogger, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AutoOpen" : "Active"; });

// Collects the messages in the files; every line must be one whole message, each at most once.
std::set<std::pair<int, int>> CollectMessages(const std::vector<std::string>& aPaths) {
  std::set<std::pair<int, int>> seen;
  for (const auto& path : aPaths) {
    for (const auto& line : SplitLines(ReadFile(path))) {
      int k = -1, i = -1;
      EXPECT_TRUE(ParseMessage(line, k, i)) << path << ": not one whole message: " << line.substr(0, 80);
      // The set records each (thread, index) pair, so a message written to both files, or twice to
      // one file, fails here.
      EXPECT_TRUE(seen.insert({k, i}).second) << "written twice: " << k << "/" << i;
    }
  }
  return seen;
}

TEST(ConcurrentFileLoggerControl, SwitchingTheFileWhileOthersLogLosesNothing) {
  TTempDir dir;
  const std::vector<std::string> files{dir.File("a.log"), dir.File("b.log")};
  TFileLogger logger;
  logger.SetLogFlags(TLogFormatFlags{lfAutoCR});
  logger.SetMaxLineLength(0);
  logger.SetLogFile(files[0]);
  logger.SetAutoOpen(true);

  std::atomic<bool> done{false};
  // A plain int is enough here because it is written by the writer thread and read only after
  // join.
  int errors = 0;
  std::thread writers([&] {
    errors = LogFromThreads(logger);
    done = true;
  });
  // The pre-increment sends the first switch to b.log, then alternates a.log and b.log as fast as
  // the loop spins until the writers finish.
  int switches = 0;
  while (!done) logger.SetLogFile(files[++switches % 2]);
  writers.join();

  EXPECT_EQ(errors, 0);
  // Every message has to end up in exactly one of the two files.
  EXPECT_EQ(CollectMessages(files).size(), static_cast<std::size_t>(Threads * MessagesPerThread));
}

// An AutoOpen logger is active only while it writes a message; switching AutoOpen in
// between must never meet it active.
TEST(ConcurrentFileLoggerControl, SwitchingAutoOpenWhileOthersLogNeverFindsItActive) {
  TTempDir dir;
  const std::vector<std::string> files{dir.File("auto.log")};
  TFileLogger logger;
  logger.SetLogFlags(TLogFormatFlags{lfAutoCR});
  logger.SetMaxLineLength(0);
  logger.SetLogFile(files[0]);
  logger.SetAutoOpen(true);

  std::atomic<bool> done{false};
  int errors = 0;
  std::thread writers([&] {
    errors = LogFromThreads(logger);
    done = true;
  });
  int refusals = 0;
  // Alternates turning AutoOpen off and on. A throw of EConnectError counts as a refusal, and the
  // test expects none.
  for (bool on = false; !done; on = !on) {
    try {
      logger.SetAutoOpen(on);
    } catch (const EConnectError&) {
      ++refusals;
    }
  }
  writers.join();

  EXPECT_EQ(refusals, 0);
  EXPECT_EQ(errors, 0);
  // The result is unused; the call is made for the checks CollectMessages runs on each line.
  CollectMessages(files);
}

// Counts the messages that reached the file.
class TCountingFileLogger : public TFileLogger {
public:
  std::atomic<int> Written{0};

protected:
  // The count goes up only after the base WriteText returns, so Written counts text already handed
  // to the file.
  void WriteText(const std::string& aText) override {
    TFileLogger::WriteText(aText);
    ++Written;
  }
};

TEST(ConcurrentFileLoggerControl, ClosingAndOpeningWhileOthersLogNeverTearsOrFails) {
  TTempDir dir;
  const std::string path = dir.File("toggle.log");
  TCountingFileLogger logger;
  logger.SetLogFlags(TLogFormatFlags{lfAutoCR});
  logger.SetMaxLineLength(0);
  logger.SetLogFile(path);
  logger.Open();

  std::atomic<bool> done{false};
  int errors = 0;
  std::thread writers([&] {
    errors = LogFromThreads(logger);
    done = true;
  });
  while (!done) {
    // Each pass closes and reopens the file while four threads are logging into it.
    logger.Close();
    logger.Open();
    // Let at least one message through before the next close.
    const int seen = logger.Written;
    while (!done && logger.Written == seen) std::this_thread::yield();
  }
  writers.join();
  logger.Close();

  EXPECT_EQ(errors, 0) << "a message never meets a file closed under it";
  EXPECT_GT(logger.Written, 0);
  // Ties the count to the file: every counted write must appear there exactly once, whole.
  EXPECT_EQ(CollectMessages({path}).size(), static_cast<std::size_t>(logger.Written.load()));
}

TEST(ConcurrentStampFormats, ChangingTheRegionalFormatsWhileLoggersStampGivesWholeStamps) {
  TFixedFormatSettings restore;
  const TFormatSettings dotted{"%d.%m.%Y", "%H:%M:%S"};
  const TFormatSettings iso{"%Y-%m-%d", "%H.%M"};
  // Each entry is a stamp under one whole format, cut at the first ')'. A stamp that mixed the
  // date of one format with the time of the other would match neither.
  const std::set<std::string> stamps{"06.12.2026 14:27:05)", "2026-12-06 14.27)"};
  constexpr int Loggers = 2, Messages = 400;
  std::vector<std::unique_ptr<TMemoryStreamLogger>> loggers;
  for (int k = 0; k < Loggers; ++k) {
    loggers.push_back(std::make_unique<TMemoryStreamLogger>());
    loggers.back()->SetLogFlags(TLogFormatFlags{lfStamp, lfAutoCR});
    loggers.back()->Open();
  }
  // Each logging thread decrements this when done, which ends the flipping loop below.
  std::atomic<int> running{Loggers};
  std::vector<std::thread> threads;
  for (auto& logger : loggers)
    threads.emplace_back([&, l = logger.get()] {
      for (int i = 0; i < Messages; ++i) l->Log("", 0, "m");
      --running;
    });
  // Swaps the shared formats as fast as possible while both loggers are still stamping.
  for (bool flip = false; running > 0; flip = !flip) SetFormatSettings(flip ? dotted : iso);
  for (auto& t : threads) t.join();

  for (auto& logger : loggers) {
    // Each Log call must produce exactly one Write, so none are lost or split.
    ASSERT_EQ(logger->Writes.size(), static_cast<std::size_t>(Messages));
    for (const std::string& w : logger->Writes) {
      const std::size_t paren = w.find(')');
      ASSERT_NE(paren, std::string::npos) << w;
      EXPECT_TRUE(stamps.count(w.substr(0, paren + 1))) << w;
    }
  }
}

} // namespace
