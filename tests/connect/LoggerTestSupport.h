#pragma once
// Helpers shared by the logger tests: a stream logger that keeps every write in memory with
// a fixed time stamp, a file logger that can tell whether its lock is free, and a temporary
// directory.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "connect/Logger.h"

namespace lork {

namespace loggertest {

// Records each Write call as one entry.
class TVectorStream : public TLogStream {
public:
  explicit TVectorStream(std::vector<std::string>& aWrites) : FWrites(aWrites) {}
  void SeekToEnd() override {}
  void Write(std::string_view aData) override { FWrites.emplace_back(aData); }

private:
  std::vector<std::string>& FWrites;
};

// 6 December 2026, 14:27:05.
inline TDateTime ExampleTime() { return EncodeDate(2026, 12, 6) + EncodeTime(14, 27, 5, 0); }

class TMemoryStreamLogger : public TStreamLogger {
public:
  std::vector<std::string> Writes;
  TDateTime FixedTime = ExampleTime();
  bool UseClock = false; // stamp with the real clock instead of FixedTime

  ~TMemoryStreamLogger() override { CloseOnDestroy(); }

  std::string Output() const {
    std::string all;
    for (const auto& w : Writes) all += w;
    return all;
  }

protected:
  void DoOpen() override {
    SetStream(&FSink);
    TStreamLogger::DoOpen();
  }
  void DoClose() override { SetStream(nullptr); }
  TDateTime StampTime() override { return UseClock ? TStreamLogger::StampTime() : FixedTime; }

private:
  TVectorStream FSink{Writes};
};

class TProbeFileLogger : public TFileLogger {
public:
  using TFileLogger::TFileLogger;
  // Asked from another thread, since the lock is recursive.
  bool LockIsFree() {
    bool free = false;
    std::thread probe([&] {
      if (FLock.try_lock()) {
        free = true;
        FLock.unlock();
      }
    });
    probe.join();
    return free;
  }
};

// Fixes the regional formats so the stamp reads like 06.12.2026 14:27:05.
class TFixedFormatSettings {
public:
  TFixedFormatSettings() : FSaved(*FormatSettings()) { SetFormatSettings({"%d.%m.%Y", "%H:%M:%S"}); }
  ~TFixedFormatSettings() { SetFormatSettings(FSaved); }

private:
  TFormatSettings FSaved;
};

class TTempDir {
public:
  TTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "loggertest.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  std::string File(const std::string& aName) const { return (FPath / aName).string(); }
  const std::filesystem::path& Path() const { return FPath; }

private:
  std::filesystem::path FPath;
};

inline std::string ReadFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits at CR LF; a trailing CR LF gives no empty last element.
inline std::vector<std::string> SplitLines(const std::string& aText) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < aText.size()) {
    std::size_t end = aText.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(aText.substr(start));
      break;
    }
    lines.push_back(aText.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Counts the four connection events of a logger.
struct TEventCounts {
  int BeforeOpen = 0, AfterOpen = 0, BeforeClose = 0, AfterClose = 0;
  void Attach(TConnection& aConnection) {
    aConnection.BeforeOpen = [this](TConnection*) { ++BeforeOpen; };
    aConnection.AfterOpen = [this](TConnection*) { ++AfterOpen; };
    aConnection.BeforeClose = [this](TConnection*) { ++BeforeClose; };
    aConnection.AfterClose = [this](TConnection*) { ++AfterClose; };
  }
  bool operator==(const TEventCounts&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const TEventCounts& c) {
  return os << "{BeforeOpen " << c.BeforeOpen << ", AfterOpen " << c.AfterOpen << ", BeforeClose " << c.BeforeClose
            << ", AfterClose " << c.AfterClose << "}";
}

} // namespace loggertest

} // namespace lork
