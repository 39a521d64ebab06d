// The file logger: appending, the AutoOpen life cycle, the writer lock, errors and
// recovery, changing the file name, the null device, and what is refused as a log.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LoggerTestSupport.h"
#include "common/FileSizeLimit.h"
#include "connect/Logger.h"

using namespace lork;

using namespace loggertest;

namespace {

// FDir is declared before FPath, so the temporary directory exists when FPath is built from it.
// FEvents counts the probe logger's open and close events, and SetUp makes every message end with
// a line break.
class FileLoggerTest : public ::testing::Test {
protected:
  TTempDir FDir;
  std::string FPath = FDir.File("app.log");
  TProbeFileLogger FLogger;
  TEventCounts FEvents;

  void SetUp() override {
    FLogger.SetLogFlags(TLogFormatFlags{lfAutoCR});
    FEvents.Attach(FLogger);
  }

  // Whether another logger could open the file for writing right now.
  bool OthersCanWrite(const std::string& aPath) {
    // A separate logger tries to open the file. When it succeeds, its destructor releases the file
    // again before the function returns, as the destruction test below shows.
    TFileLogger other;
    other.SetLogFile(aPath);
    try {
      other.Open();
    } catch (const EFOpenError&) {
      return false;
    }
    return true;
  }
};

TEST_F(FileLoggerTest, AutoOpenAppendsAndClosesForEachMessage) {
  { std::ofstream(FPath, std::ios::binary) << "kept\r\n"; }
  FLogger.SetLogFile(FPath);
  FLogger.SetAutoOpen(true);
  std::string expected = "kept\r\n";
  for (int i = 1; i <= 3; ++i) {
    const std::string text = "message " + std::to_string(i);
    FLogger.Log("", 1, text);
    expected += text + "\r\n";
    EXPECT_EQ(ReadFile(FPath), expected) << "complete after message " << i;
    EXPECT_FALSE(FLogger.Active());
    // Each message runs one full open and close cycle, with every event counted once per message.
    EXPECT_EQ(FEvents, (TEventCounts{i, i, i, i}));
    EXPECT_TRUE(FLogger.LockIsFree());
    EXPECT_TRUE(OthersCanWrite(FPath)) << "the file is not held between messages";
  }
}

TEST_F(FileLoggerTest, AutoOpenCreatesAMissingFile) {
  FLogger.SetLogFile(FPath);
  FLogger.SetAutoOpen(true);
  ASSERT_FALSE(std::filesystem::exists(FPath));
  FLogger.Log("", 1, "first");
  EXPECT_EQ(ReadFile(FPath), "first\r\n");
}

TEST_F(FileLoggerTest, ANewLogFileIsReadableByItsOwnerOnly) {
  // The logs hold subscribers' numbers and texts.
  const mode_t old = ::umask(022);
  FLogger.SetLogFile(FPath);
  FLogger.SetAutoOpen(true);
  FLogger.Log("", 1, "601000001 hello");
  ::umask(old);
  EXPECT_EQ(std::filesystem::status(FPath).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(FileLoggerTest, LineStateSurvivesClosingTheFile) {
  FLogger.SetLogFlags(TLogFormatFlags{lfDivideChannels});
  FLogger.SetLogFile(FPath);
  FLogger.SetAutoOpen(true);
  FLogger.Log("", 0x42, "<a>");
  FLogger.Log("", 0x42, "</a>");
  FLogger.Log("", 0x4A, "HTTP/1.1 200 OK");
  // The leading break comes from the first channel change. The same channel continues the line
  // across the reopen, and the change to 0x4A breaks it. No break follows at the end because
  // lfAutoCR is off here.
  EXPECT_EQ(ReadFile(FPath), "\r\n<a></a>\r\nHTTP/1.1 200 OK");
}

TEST_F(FileLoggerTest, ActiveLoggerWritesThroughAndKeepsOtherWritersOut) {
  FLogger.SetLogFile(FPath);
  FLogger.Open();
  std::ifstream reader(FPath, std::ios::binary); // readers are welcome while it is open
  ASSERT_TRUE(reader.is_open());
  FLogger.Log("", 1, "one");
  EXPECT_EQ(ReadFile(FPath), "one\r\n") << "nothing is held back in a buffer";

  TFileLogger second;
  second.SetLogFile(FPath);
  try {
    second.Open();
    FAIL() << "a second writer opened the file";
  } catch (const EFOpenError& e) {
    // The refusal names both the file and the reason.
    EXPECT_EQ(e.Message(), "Cannot open file \"" + FPath + "\". The file is open for writing by another logger");
  }
  EXPECT_FALSE(second.Active());

  FLogger.Log("", 1, "two");
  FLogger.Close();
  EXPECT_EQ(FEvents, (TEventCounts{1, 1, 1, 1}));
  second.Open();
  // Flags can be changed while the logger is open. second starts from its own defaults and needs
  // lfAutoCR to match the lines above.
  second.SetLogFlags(TLogFormatFlags{lfAutoCR});
  second.Log("", 1, "three");
  EXPECT_EQ(ReadFile(FPath), "one\r\ntwo\r\nthree\r\n");
}

TEST_F(FileLoggerTest, AnotherProcessCannotOpenTheFileForWriting) {
  FLogger.SetLogFile(FPath);
  FLogger.Open();
  // Runs the open in a forked child and returns its exit code: 0 if it opened, 1 if refused with
  // EFOpenError, 2 for any other exception, and -1 if the child did not exit normally.
  auto tryInChild = [&]() -> int {
    pid_t pid = fork();
    if (pid == 0) {
      int code = 2;
      try {
        TFileLogger other;
        other.SetLogFile(FPath);
        other.Open();
        code = 0;
      } catch (const EFOpenError&) {
        code = 1;
      } catch (...) {
      }
      // _exit leaves without running the exit handlers and test teardown that the child copied
      // from the parent.
      _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(tryInChild(), 1) << "refused while this process writes";
  FLogger.Close();
  EXPECT_EQ(tryInChild(), 0) << "allowed once it closed";
}

// Another process may hold the logger's descriptor for a moment: one forked while the log was
// open (about to run another program), one that reads this process's descriptors in /proc.
// The lock still goes with the logger's close, or the next open of the file (an AutoOpen
// logger's next line) would be refused as if another logger wrote it.
TEST_F(FileLoggerTest, ClosingReleasesTheFileWhileAnotherProcessHoldsItsDescriptor) {
  FLogger.SetLogFile(FPath);
  FLogger.Open();
  int gate[2];
  // The pipe is a gate: the child blocks reading it until the parent closes the write end, so the
  // inherited descriptor stays open through all of the parent's checks.
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // holds the inherited descriptor until the parent has tried
    ::close(gate[1]);
    // The child has closed its own copy of the write end, so this read returns once the parent
    // closes its copy.
    char c;
    const ssize_t ignored = ::read(gate[0], &c, 1);
    (void)ignored;
    _exit(0);
  }
  ::close(gate[0]);
  // Closing while the child still holds the descriptor must still free the file for the next open.
  FLogger.Close();
  TFileLogger next;
  next.SetLogFile(FPath);
  EXPECT_NO_THROW(next.Open());
  EXPECT_FALSE(OthersCanWrite(FPath)) << "the next logger holds it";
  next.Close();
  ::close(gate[1]);
  // Closing the write end has released the child; waitpid reaps it.
  int status = 0;
  waitpid(pid, &status, 0);
}

TEST_F(FileLoggerTest, DestroyingAnActiveLoggerReleasesTheFile) {
  {
    TFileLogger logger;
    logger.SetLogFile(FPath);
    logger.Open();
    ASSERT_FALSE(OthersCanWrite(FPath));
  }
  // The destructor of an active logger gives the file up.
  EXPECT_TRUE(OthersCanWrite(FPath));
}

// Every failure reaches the caller with its text, and the logger is as before and usable.
TEST_F(FileLoggerTest, FailuresLeaveTheLoggerUsable) {
  struct TCase {
    const char* Title;
    std::string File;
    std::string Message;
    // Runs the case under a file size limit, so the write fails as it would on a full disk.
    bool FullDisk = false;
  };
  const std::string missingDir = FDir.File("missing/app.log");
  const std::string dir = FDir.Path().string();
  const std::string full = FDir.File("full.log");
  { std::ofstream(full, std::ios::binary) << "kept\r\n"; }
  const std::array<TCase, 5> cases{{
      {"directory does not exist", missingDir,
       "Cannot create file \"" + missingDir + "\". No such file or directory"},
      {"name is a directory", dir, "Cannot open file \"" + dir + "\". Is a directory"},
      {"name is no regular file", "/dev/zero", "Cannot open file \"/dev/zero\". Not a regular file"},
      {"empty name", "", "Cannot create file \"\". No such file or directory"},
      {"disk full", full, "Stream write error", true},
  }};
  for (const auto& c : cases) {
    TProbeFileLogger logger;
    TEventCounts events;
    events.Attach(logger);
    logger.SetLogFlags(TLogFormatFlags{lfAutoCR});
    logger.SetLogFile(c.File);
    logger.SetAutoOpen(true);
    std::vector<std::string> reported;
    logger.OnLogError = [&](TComponent* aSender, const std::string& aMessage) {
      EXPECT_EQ(aSender, &logger) << c.Title;
      reported.push_back(aMessage);
    };
    try {
      std::optional<TFileSizeLimit> limit;
      if (c.FullDisk) {
        // The limit lives only inside this try block and ends when Log throws or the block is
        // left. Active() must confirm that it took effect.
        ASSERT_TRUE(limit.emplace().Active()) << c.Title;
      }
      logger.Log("", 1, "lost");
      // Reached only when Log did not throw.
      ADD_FAILURE() << c.Title << ": no error";
    } catch (const EFileError& e) {
      EXPECT_EQ(e.Message(), c.Message) << c.Title;
    }
    // OnLogError receives, exactly once, the same message that is thrown.
    EXPECT_EQ(reported, std::vector<std::string>{c.Message}) << c.Title << ": the owner hears of it too";
    EXPECT_FALSE(logger.Active()) << c.Title;
    EXPECT_TRUE(logger.LockIsFree()) << c.Title;
    // Every open that got as far as AfterOpen was matched by a close.
    EXPECT_EQ(events.AfterOpen, events.AfterClose) << c.Title;

    // The same logger must then work on a good file, which shows the failure left no state behind.
    const std::string good = FDir.File("good.log");
    std::filesystem::remove(good);
    logger.SetLogFile(good);
    logger.Log("", 1, "after");
    EXPECT_EQ(ReadFile(good), "after\r\n") << c.Title;
    EXPECT_TRUE(OthersCanWrite(good)) << c.Title;
    // Only the failed message was reported; the successful one added nothing.
    EXPECT_EQ(reported.size(), 1u) << c.Title << ": a message that went through is no failure";
  }
  // The write that failed under the limit added nothing to the existing file.
  EXPECT_EQ(ReadFile(full), "kept\r\n");
}

TEST_F(FileLoggerTest, ErrorsHaveTheirOwnClasses) {
  FLogger.SetAutoOpen(true);
  FLogger.SetLogFile(FDir.File("missing/app.log"));
  // A missing directory gives a create error; a directory or a non-regular file gives an open
  // error; a write under the size limit gives a write error.
  EXPECT_THROW(FLogger.Log("", 1, "x"), EFCreateError);
  FLogger.SetLogFile(FDir.Path().string());
  EXPECT_THROW(FLogger.Log("", 1, "x"), EFOpenError);
  FLogger.SetLogFile("/dev/zero");
  EXPECT_THROW(FLogger.Log("", 1, "x"), EFOpenError);
  FLogger.SetLogFile(FPath);
  // This limit stays in force for the rest of the test.
  TFileSizeLimit full;
  ASSERT_TRUE(full.Active());
  EXPECT_THROW(FLogger.Log("", 1, "x"), EWriteError);
}

TEST_F(FileLoggerTest, WriteErrorOnAnActiveLoggerKeepsItOpen) {
  FLogger.SetLogFile(FPath);
  FLogger.Open();
  {
    TFileSizeLimit full;
    ASSERT_TRUE(full.Active());
    EXPECT_THROW(FLogger.Log("", 1, "x"), EWriteError);
  }
  EXPECT_TRUE(FLogger.Active());
  EXPECT_TRUE(FLogger.LockIsFree());
  // The logger was opened once and never closed: the write error did not close it.
  EXPECT_EQ(FEvents, (TEventCounts{1, 1, 0, 0}));
}

TEST_F(FileLoggerTest, InactiveLoggerWithoutAutoOpenDropsMessages) {
  FLogger.SetLogFile(FPath);
  FLogger.Log("", 1, "dropped");
  // Without AutoOpen, an inactive logger never creates the file.
  EXPECT_FALSE(std::filesystem::exists(FPath));
  EXPECT_EQ(FEvents, TEventCounts{});
}

TEST_F(FileLoggerTest, RefusedChannelDoesNotOpenTheFile) {
  std::vector<std::string> asked;
  FLogger.SetLogFile(FPath);
  FLogger.SetAutoOpen(true);
  FLogger.AcceptChannel = [&](TComponent* Sender, const std::string& aLogName, Byte aChannel, bool& aAccept) {
    EXPECT_EQ(Sender, &FLogger);
    // aAccept arrives true, and the handler sees each message's name and channel before any open
    // happens.
    EXPECT_TRUE(aAccept);
    asked.push_back(aLogName + ":" + std::to_string(aChannel));
    aAccept = aChannel != 2;
  };
  FLogger.Log("X", 2, "refused");
  EXPECT_FALSE(std::filesystem::exists(FPath));
  EXPECT_EQ(FEvents, TEventCounts{});
  FLogger.Log("Y", 1, "accepted");
  EXPECT_EQ(ReadFile(FPath), "accepted\r\n");
  EXPECT_EQ(asked, (std::vector<std::string>{"X:2", "Y:1"}));
}

TEST_F(FileLoggerTest, AutoOpenCannotChangeWhileActive) {
  FLogger.SetLogFile(FPath);
  FLogger.Open();
  try {
    FLogger.SetAutoOpen(true);
    FAIL() << "no error";
  } catch (const EConnectError& e) {
    // The text is the same one CheckInactive uses, and the flag keeps its old value.
    EXPECT_EQ(e.Message(), "Connection is active");
  }
  EXPECT_FALSE(FLogger.AutoOpen());
  FLogger.Close();
  FLogger.SetAutoOpen(true);
  EXPECT_TRUE(FLogger.AutoOpen());
}

TEST_F(FileLoggerTest, ChangingTheFileOfAnActiveLogger) {
  const std::string other = FDir.File("other.log");
  FLogger.SetLogFile(FPath);
  FLogger.Open();
  FLogger.Log("", 1, "a");

  FLogger.SetLogFile(FPath);
  EXPECT_EQ(FEvents, (TEventCounts{1, 1, 0, 0})) << "the same name changes nothing";
  EXPECT_FALSE(OthersCanWrite(FPath));

  // A new name reopens on that file, so the open counts reach 2 while the logger stays active.
  FLogger.SetLogFile(other);
  EXPECT_TRUE(FLogger.Active());
  EXPECT_EQ(FEvents, (TEventCounts{2, 2, 0, 0})) << "the old file is released without close events";
  EXPECT_TRUE(OthersCanWrite(FPath));
  EXPECT_FALSE(OthersCanWrite(other));
  FLogger.Log("", 1, "b");

  // An empty name closes the logger, again without close events. The next message is dropped
  // because AutoOpen is off.
  FLogger.SetLogFile("");
  EXPECT_FALSE(FLogger.Active());
  EXPECT_EQ(FEvents, (TEventCounts{2, 2, 0, 0}));
  EXPECT_TRUE(OthersCanWrite(other));
  FLogger.Log("", 1, "dropped");

  EXPECT_EQ(ReadFile(FPath), "a\r\n");
  EXPECT_EQ(ReadFile(other), "b\r\n");
  EXPECT_EQ(FLogger.LogFile(), "");
}

TEST_F(FileLoggerTest, ChangingTheFileOfAnInactiveLoggerOpensNothing) {
  FLogger.SetLogFile(FPath);
  FLogger.SetLogFile(FDir.File("other.log"));
  EXPECT_FALSE(FLogger.Active());
  EXPECT_FALSE(std::filesystem::exists(FDir.File("other.log")));
  EXPECT_EQ(FEvents, TEventCounts{});
}

TEST_F(FileLoggerTest, StoredActiveOpensTheStoredFileOnceAfterLoading) {
  FLogger.BeginLoading();
  FLogger.SetLogFile(FPath);
  FLogger.SetActive(true);
  EXPECT_FALSE(FLogger.Active());
  FLogger.SetLogFile(FDir.File("final.log")); // only stored while loading
  EXPECT_FALSE(std::filesystem::exists(FPath));
  // The logger opens once, on the last name stored while loading.
  FLogger.EndLoading();
  EXPECT_TRUE(FLogger.Active());
  EXPECT_EQ(FEvents, (TEventCounts{1, 1, 0, 0}));
  FLogger.Log("", 1, "x");
  EXPECT_EQ(ReadFile(FDir.File("final.log")), "x\r\n");
}

// The null device takes every message through the whole cycle (events, formatting) and
// keeps the line state, so a real file that follows continues where the messages left off.
TEST_F(FileLoggerTest, AutoOpenNullDeviceRunsTheCycleAndKeepsTheLineState) {
  FLogger.SetLogFlags(TLogFormatFlags{lfDivideChannels});
  // NUL is taken as the null device, as the next test shows for NUL, nul and /dev/null alike.
  FLogger.SetLogFile("NUL");
  FLogger.SetAutoOpen(true);
  FLogger.Log("", 0x41, "first");
  FLogger.Log("", 0x41, "second");
  EXPECT_EQ(FEvents, (TEventCounts{2, 2, 2, 2}));
  EXPECT_FALSE(FLogger.Active());
  FLogger.SetLogFile(FPath);
  // The two earlier messages stayed on channel 0x41, so this one continues their line with no
  // break; 0x42 then breaks it.
  FLogger.Log("", 0x41, "-same line");
  FLogger.Log("", 0x42, "next");
  EXPECT_EQ(ReadFile(FPath), "-same line\r\nnext");
}

TEST_F(FileLoggerTest, TheNullDeviceIsSharedByAllLoggers) {
  const std::array<const char*, 3> names{"NUL", "nul", "/dev/null"};
  for (const char* name : names) {
    const bool existedBefore = std::filesystem::exists(name);
    TFileLogger first, second;
    first.SetLogFile(name);
    second.SetLogFile(name);
    // Both loggers hold the same name open at once, so the null device is not taken exclusively.
    first.Open();
    second.Open();
    first.Log("N", 0x41, "discarded");
    second.Log("N", 0x41, "discarded");
    EXPECT_TRUE(first.Active() && second.Active()) << name;
    // NUL and nul must not turn up as files in the working directory.
    EXPECT_EQ(std::filesystem::exists(name), existedBefore) << name << ": no file of that name appears";
  }
}

// What is no regular file would block the logging thread (a FIFO nobody reads) or swallow
// its lines (a device): it is refused at once, naming the file, whether the logger opens for
// one message or stays open; the null device and regular files are logs.
TEST_F(FileLoggerTest, OnlyARegularFileOrTheNullDeviceIsALog) {
  const std::string fifo = FDir.File("fifo.log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string readFifo = FDir.File("read-fifo.log"); // one with a reader
  ASSERT_EQ(::mkfifo(readFifo.c_str(), 0600), 0);
  // O_NONBLOCK lets this reader open without waiting for a writer.
  const int reader = ::open(readFifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const std::string fifoLink = FDir.File("fifo-link.log");
  ASSERT_EQ(::symlink(fifo.c_str(), fifoLink.c_str()), 0);
  const std::string socketPath = FDir.File("socket.log");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating NUL must fit in sun_path; the memcpy copies size + 1 bytes to
  // include that NUL.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  const std::string regular = FDir.File("regular.log");
  { std::ofstream(regular, std::ios::binary) << "kept\r\n"; }
  const std::string nullLink = FDir.File("null-link.log");
  ASSERT_EQ(::symlink("/dev/null", nullLink.c_str()), 0);
  const std::string dir = FDir.File("folder.log");
  std::filesystem::create_directory(dir);

  struct TCase {
    std::string File;
    std::string Reason; // empty: accepted
    std::string Content; // what the file holds afterwards, for those that are files
  };
  // Each refusal names its reason. Accepted regular files get the line twice, once per way of
  // opening, after any content they already held.
  const std::array<TCase, 12> cases{{
      {fifo, "Not a regular file", ""},
      {readFifo, "Not a regular file", ""},
      {fifoLink, "Not a regular file", ""},
      {dir, "Is a directory", ""},
      {socketPath, "Not a regular file", ""},
      {"/dev/zero", "Not a regular file", ""},
      {"/dev/full", "Not a regular file", ""},
      {"/dev/null", "", ""},
      {nullLink, "", ""},
      {"NUL", "", ""},
      {regular, "", "kept\r\nline\r\nline\r\n"},
      {FDir.File("new.log"), "", "line\r\nline\r\n"},
  }};
  for (const auto& c : cases) {
    TFileLogger logger;
    logger.SetLogFlags(TLogFormatFlags{lfAutoCR});
    logger.SetLogFile(c.File);
    // Opened for one message, then kept open: both ways must answer at once.
    auto attempt = std::async(std::launch::async, [&] {
      std::string outcome;
      logger.SetAutoOpen(true);
      try {
        logger.Log("", 1, "line");
      } catch (const EFileError& e) {
        outcome = e.Message();
      }
      logger.SetAutoOpen(false);
      try {
        logger.Open();
        logger.Log("", 1, "line");
        logger.Close();
        outcome += "|";
      } catch (const EFileError& e) {
        outcome += "|" + e.Message();
      }
      return outcome;
    });
    // The attempt has ten seconds to answer.
    const bool quick = attempt.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // A writer stuck on a FIFO is freed by a reader, which stays until the writer is done.
    const int rescue = quick ? -1 : ::open(c.File.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_TRUE(quick) << c.File << ": the open waited";
    const std::string refusal = c.Reason.empty() ? "" : "Cannot open file \"" + c.File + "\". " + c.Reason;
    // An accepted file gives just '|'; a refused one gives the same message on both sides of it.
    EXPECT_EQ(attempt.get(), refusal + "|" + refusal) << c.File;
    // Closed only after get() has returned, so a writer that was freed could finish first.
    if (rescue >= 0) ::close(rescue);
    EXPECT_FALSE(logger.Active()) << c.File;
    if (!c.Content.empty()) {
      EXPECT_EQ(ReadFile(c.File), c.Content) << c.File;
    }
  }
  char buffer[16];
  // A nonblocking read from an empty FIFO with no writer returns 0; any byte written into it would
  // have been read here instead.
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 0) << "nothing was written into the FIFO";
  ::close(reader);
  ::close(listener);
}

} // namespace
