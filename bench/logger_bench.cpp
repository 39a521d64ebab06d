// Messages per second of the file logger against bare system calls writing the same bytes:
// an AutoOpen logger (open, append, close per message) against an open/write/close loop,
// and an active logger against a write loop on a file kept open. Pairs are named
// <name>_Ours and <name>_Baseline; items_per_second is the figure to compare.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "connect/Logger.h"

using namespace lork;

namespace {

// The application's event logger and traffic logger settings.
const TLogFormatFlags EventFlags{lfDivideNames, lfDivideChannels, lfDivideStream, lfStamp, lfAutoCR};
const TLogFormatFlags TrafficFlags{lfDivideNames, lfDivideChannels, lfDivideStream};

const std::string EventText = "Receipt- Id=1234567 Msisdn=420777123456 SCTS=260612142705 Delivered=1";

std::string TrafficBody() {
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<lork><cmd>send</cmd><id>42</id>";
  while (body.size() < 1000) body += "<msisdn>420777123456</msisdn><text>Hello world, this is a test</text>";
  return body + "</lork>";
}

class TBenchFile {
public:
  TBenchFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "loggerbench.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FDir = pattern;
  }
  ~TBenchFile() {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  std::string Path() const { return (FDir / "bench.log").string(); }

private:
  std::filesystem::path FDir;
};

// What the logger writes for one message, so the baselines write the same number of bytes.
std::string FormattedLine(TLogFormatFlags aFlags, Byte aChannel, const std::string& aText) {
  TBenchFile file;
  TFileLogger logger;
  logger.SetLogFlags(aFlags);
  logger.SetMaxLineLength(0);
  logger.SetLogFile(file.Path());
  logger.Open();
  logger.Log("", aChannel, aText); // the first message breaks the line for the new channel
  const auto before = std::filesystem::file_size(file.Path());
  logger.Log("", aChannel, aText);
  const auto after = std::filesystem::file_size(file.Path());
  logger.Close();
  std::ifstream in(file.Path(), std::ios::binary);
  std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return all.substr(before, after - before);
}

void RunLogger(benchmark::State& state, TLogFormatFlags aFlags, const std::string& aText, bool aAutoOpen) {
  TBenchFile file;
  TFileLogger logger;
  logger.SetLogFlags(aFlags);
  logger.SetMaxLineLength(0);
  logger.SetLogFile(file.Path());
  if (aAutoOpen)
    logger.SetAutoOpen(true);
  else
    logger.Open();
  for (auto _ : state) logger.Log("", 1, aText);
  logger.Close();
  state.SetItemsProcessed(state.iterations());
}

void WriteAll(int aHandle, const std::string& aLine) {
  if (::write(aHandle, aLine.data(), aLine.size()) != static_cast<ssize_t>(aLine.size()))
    throw std::runtime_error("write failed");
}

void BM_AutoOpenLogger_Ours(benchmark::State& state) { RunLogger(state, EventFlags, EventText, true); }

void BM_AutoOpenLogger_Baseline(benchmark::State& state) {
  TBenchFile file;
  const std::string path = file.Path();
  const std::string line = FormattedLine(EventFlags, 1, EventText);
  for (auto _ : state) {
    int handle = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (handle < 0) throw std::runtime_error("open failed");
    WriteAll(handle, line);
    ::close(handle);
  }
  state.SetItemsProcessed(state.iterations());
}

// The logger keeps other writers out of its file with an advisory lock (flock), which the
// bare loop above does not take; against a loop that does, the logger's own cost shows.
void BM_AutoOpenLoggerLocked_Ours(benchmark::State& state) { RunLogger(state, EventFlags, EventText, true); }

void BM_AutoOpenLoggerLocked_Baseline(benchmark::State& state) {
  TBenchFile file;
  const std::string path = file.Path();
  const std::string line = FormattedLine(EventFlags, 1, EventText);
  for (auto _ : state) {
    int handle = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (handle < 0 || ::flock(handle, LOCK_EX | LOCK_NB) != 0) throw std::runtime_error("open failed");
    WriteAll(handle, line);
    // unlocked before the close, as the logger does (another process may hold the file a moment)
    ::flock(handle, LOCK_UN);
    ::close(handle);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ActiveLogger_Ours(benchmark::State& state) { RunLogger(state, EventFlags, EventText, false); }

void BM_ActiveLogger_Baseline(benchmark::State& state) {
  TBenchFile file;
  const std::string line = FormattedLine(EventFlags, 1, EventText);
  int handle = ::open(file.Path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (handle < 0) throw std::runtime_error("open failed");
  for (auto _ : state) WriteAll(handle, line);
  ::close(handle);
  state.SetItemsProcessed(state.iterations());
}

// A kilobyte XML body through the traffic logger's settings: the per-character formatting.
void BM_ActiveTrafficLogger_Ours(benchmark::State& state) {
  RunLogger(state, TrafficFlags, TrafficBody(), false);
}

void BM_ActiveTrafficLogger_Baseline(benchmark::State& state) {
  TBenchFile file;
  const std::string line = FormattedLine(TrafficFlags, 1, TrafficBody());
  int handle = ::open(file.Path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (handle < 0) throw std::runtime_error("open failed");
  for (auto _ : state) WriteAll(handle, line);
  ::close(handle);
  state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_AutoOpenLogger_Ours);
BENCHMARK(BM_AutoOpenLogger_Baseline);
BENCHMARK(BM_AutoOpenLoggerLocked_Ours);
BENCHMARK(BM_AutoOpenLoggerLocked_Baseline);
BENCHMARK(BM_ActiveLogger_Ours);
BENCHMARK(BM_ActiveLogger_Baseline);
BENCHMARK(BM_ActiveTrafficLogger_Ours);
BENCHMARK(BM_ActiveTrafficLogger_Baseline);

BENCHMARK_MAIN();
