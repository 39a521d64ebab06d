// The connected main window under 1,000 inbound SMS a second for 10 s (the simulator in
// process, the event log to a file, both panes fed): the longest gap between two ticks of a
// 5 ms timer on the GUI thread, against the same window connected and idle for 10 s. The
// counters say how many callbacks were answered, how many of those are missing from the
// log file, and the resident memory after the 2 s warm-up and at the end.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <QApplication>
#include <filesystem>

#include "tests/common/ReservedPort.h"
#include "tests/desktop/LoadRun.h"

using namespace lork;

namespace {

void Run(benchmark::State& aState, int aRate) {
  const auto dir = std::filesystem::temp_directory_path() / ("lork-load-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (auto _ : aState) {
    const TReservedPort callbackPort;
    const auto r = lorkload::RunLoad(dir.string(), callbackPort.Port(), aRate, 10, 2);
    if (!r.Connected || r.Overflow) {
      aState.SkipWithError("the window did not connect");
      break;
    }
    std::size_t missing = 0;
    for (const auto& id : r.Answered) missing += r.Logged.count(id) == 0;
    aState.SetIterationTime(r.MaxStallMs / 1000.0);
    aState.counters["answered"] = static_cast<double>(r.Answered.size());
    aState.counters["answered_per_s"] = static_cast<double>(r.Answered.size()) / r.Seconds;
    aState.counters["missing_from_log"] = static_cast<double>(missing);
    aState.counters["rss_warm_MB"] = static_cast<double>(r.RssWarmKB) / 1024.0;
    aState.counters["rss_end_MB"] = static_cast<double>(r.RssEndKB) / 1024.0;
  }
  std::filesystem::remove_all(dir);
}

} // namespace

BENCHMARK_CAPTURE(Run, load, 1000)->Name("BM_WindowStallUnderLoad/ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Run, idle, 0)->Name("BM_WindowStallUnderLoad/baseline")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The offscreen platform warns about every window it cannot size; that says nothing here.
QtMessageHandler Previous = nullptr;
void QuietHandler(QtMsgType aType, const QMessageLogContext& aContext, const QString& aText) {
  if (aText.contains(QLatin1String("propagateSizeHints"))) return;
  if (Previous) Previous(aType, aContext, aText);
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Previous = qInstallMessageHandler(QuietHandler);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
