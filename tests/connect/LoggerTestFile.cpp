// The file logger: appending, the AutoOpen life cycle, the writer lock, errors and
// recovery, changing the file name, the null device.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "LoggerTestSupport.h"
#include "connect/Logger.h"

using namespace lork;

using namespace loggertest;

namespace {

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

TEST_F(FileLoggerTest, LineStateSurvivesClosingTheFile) {
  FLogger.SetLogFlags(TLogFormatFlags{lfDivideChannels});
  FLogger.SetLogFile(FPath);
  FLogger.SetAutoOpen(true);
  FLogger.Log("", 0x42, "<a>");
  FLogger.Log("", 0x42, "</a>");
  FLogger.Log("", 0x4A, "HTTP/1.1 200 OK");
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
    EXPECT_EQ(e.Message(), "Cannot open file \"" + FPath + "\". The file is open for writing by another logger");
  }
  EXPECT_FALSE(second.Active());

  FLogger.Log("", 1, "two");
  FLogger.Close();
  EXPECT_EQ(FEvents, (TEventCounts{1, 1, 1, 1}));
  second.Open();
  second.SetLogFlags(TLogFormatFlags{lfAutoCR});
  second.Log("", 1, "three");
  EXPECT_EQ(ReadFile(FPath), "one\r\ntwo\r\nthree\r\n");
}

TEST_F(FileLoggerTest, AnotherProcessCannotOpenTheFileForWriting) {
  FLogger.SetLogFile(FPath);
  FLogger.Open();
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

TEST_F(FileLoggerTest, DestroyingAnActiveLoggerReleasesTheFile) {
  {
    TFileLogger logger;
    logger.SetLogFile(FPath);
    logger.Open();
    ASSERT_FALSE(OthersCanWrite(FPath));
  }
  EXPECT_TRUE(OthersCanWrite(FPath));
}

// Every failure reaches the caller with its text, and the logger is as before and usable.
TEST_F(FileLoggerTest, FailuresLeaveTheLoggerUsable) {
  struct TCase {
    const char* Title;
    std::string File;
    std::string Message;
  };
  const std::string missingDir = FDir.File("missing/app.log");
  const std::string dir = FDir.Path().string();
  const std::array<TCase, 4> cases{{
      {"directory does not exist", missingDir,
       "Cannot create file \"" + missingDir + "\". No such file or directory"},
      {"name is a directory", dir, "Cannot open file \"" + dir + "\". Is a directory"},
      {"empty name", "", "Cannot create file \"\". No such file or directory"},
      {"device refuses the write", "/dev/full", "Stream write error"},
  }};
  for (const auto& c : cases) {
    TProbeFileLogger logger;
    TEventCounts events;
    events.Attach(logger);
    logger.SetLogFlags(TLogFormatFlags{lfAutoCR});
    logger.SetLogFile(c.File);
    logger.SetAutoOpen(true);
    try {
      logger.Log("", 1, "lost");
      ADD_FAILURE() << c.Title << ": no error";
    } catch (const EFileError& e) {
      EXPECT_EQ(e.Message(), c.Message) << c.Title;
    }
    EXPECT_FALSE(logger.Active()) << c.Title;
    EXPECT_TRUE(logger.LockIsFree()) << c.Title;
    EXPECT_EQ(events.AfterOpen, events.AfterClose) << c.Title;

    const std::string good = FDir.File("good.log");
    std::filesystem::remove(good);
    logger.SetLogFile(good);
    logger.Log("", 1, "after");
    EXPECT_EQ(ReadFile(good), "after\r\n") << c.Title;
    EXPECT_TRUE(OthersCanWrite(good)) << c.Title;
  }
}

TEST_F(FileLoggerTest, ErrorsHaveTheirOwnClasses) {
  FLogger.SetAutoOpen(true);
  FLogger.SetLogFile(FDir.File("missing/app.log"));
  EXPECT_THROW(FLogger.Log("", 1, "x"), EFCreateError);
  FLogger.SetLogFile(FDir.Path().string());
  EXPECT_THROW(FLogger.Log("", 1, "x"), EFOpenError);
  FLogger.SetLogFile("/dev/full");
  EXPECT_THROW(FLogger.Log("", 1, "x"), EWriteError);
}

TEST_F(FileLoggerTest, WriteErrorOnAnActiveLoggerKeepsItOpen) {
  FLogger.SetLogFile("/dev/full");
  FLogger.Open();
  EXPECT_THROW(FLogger.Log("", 1, "x"), EWriteError);
  EXPECT_TRUE(FLogger.Active());
  EXPECT_TRUE(FLogger.LockIsFree());
  EXPECT_EQ(FEvents, (TEventCounts{1, 1, 0, 0}));
}

TEST_F(FileLoggerTest, InactiveLoggerWithoutAutoOpenDropsMessages) {
  FLogger.SetLogFile(FPath);
  FLogger.Log("", 1, "dropped");
  EXPECT_FALSE(std::filesystem::exists(FPath));
  EXPECT_EQ(FEvents, TEventCounts{});
}

TEST_F(FileLoggerTest, RefusedChannelDoesNotOpenTheFile) {
  std::vector<std::string> asked;
  FLogger.SetLogFile(FPath);
  FLogger.SetAutoOpen(true);
  FLogger.AcceptChannel = [&](TComponent* Sender, const std::string& aLogName, Byte aChannel, bool& aAccept) {
    EXPECT_EQ(Sender, &FLogger);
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

  FLogger.SetLogFile(other);
  EXPECT_TRUE(FLogger.Active());
  EXPECT_EQ(FEvents, (TEventCounts{2, 2, 0, 0})) << "the old file is released without close events";
  EXPECT_TRUE(OthersCanWrite(FPath));
  EXPECT_FALSE(OthersCanWrite(other));
  FLogger.Log("", 1, "b");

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
  FLogger.SetLogFile("NUL");
  FLogger.SetAutoOpen(true);
  FLogger.Log("", 0x41, "first");
  FLogger.Log("", 0x41, "second");
  EXPECT_EQ(FEvents, (TEventCounts{2, 2, 2, 2}));
  EXPECT_FALSE(FLogger.Active());
  FLogger.SetLogFile(FPath);
  FLogger.Log("", 0x41, "-same line");
  FLogger.Log("", 0x42, "next");
  EXPECT_EQ(ReadFile(FPath), "-same line\r\nnext");
}

TEST_F(FileLoggerTest, DevicesAreSharedByAllLoggers) {
  const std::array<const char*, 3> names{"NUL", "nul", "/dev/zero"};
  for (const char* name : names) {
    const bool existedBefore = std::filesystem::exists(name);
    TFileLogger first, second;
    first.SetLogFile(name);
    second.SetLogFile(name);
    first.Open();
    second.Open();
    first.Log("N", 0x41, "discarded");
    second.Log("N", 0x41, "discarded");
    EXPECT_TRUE(first.Active() && second.Active()) << name;
    EXPECT_EQ(std::filesystem::exists(name), existedBefore) << name << ": no file of that name appears";
  }
}

} // namespace
