// The GUI thread's longest stall (the longest gap between two ticks of a 1 ms timer on it)
// in the real main window, offscreen:
//   BM_WindowStallUnderLoad: connected to the simulator in process, 1,000 inbound SMS a
//     second for 10 s (the event log to a file, both panes fed), against the same window
//     connected and idle for 10 s. The counters say how many callbacks were answered, how
//     many of those are missing from the log file, and the resident memory after the 2 s
//     warm-up and at the end.
//   BM_WindowStallDripping: the operator presses Transmit and the platform drips its answer
//     over 20 s; the GUI thread is probed from the click until the answer is in and every
//     posted request has settled.
// Each also reports the GUI thread's own CPU time within its longest gap (cpu_in_gap_ms)
// and the most it spent between two ticks (max_cpu_gap_ms): a long gap with little CPU in
// it is the shared machine not running the thread, not work done on it.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "tests/common/ReservedPort.h"
#include "tests/desktop/LoadRun.h"
#include "tests/tools/DrippingPlatform.h"

using namespace lork;

namespace {

void Run(benchmark::State& aState, int aRate) {
  const auto dir = std::filesystem::temp_directory_path() / ("lork-load-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (auto _ : aState) {
    const TReservedPort callbackPort;
    const auto r = lorkload::RunLoad(dir.string(), callbackPort.Port(), aRate, 10, 2, 1);
    if (!r.Connected || r.Overflow) {
      aState.SkipWithError("the window did not connect");
      break;
    }
    std::size_t missing = 0;
    for (const auto& id : r.Answered) missing += r.Logged.count(id) == 0;
    aState.SetIterationTime(r.MaxStallMs / 1000.0);
    aState.counters["cpu_in_gap_ms"] = r.CpuInMaxStallMs;
    aState.counters["max_cpu_gap_ms"] = r.MaxCpuStallMs;
    aState.counters["answered"] = static_cast<double>(r.Answered.size());
    aState.counters["answered_per_s"] = static_cast<double>(r.Answered.size()) / r.Seconds;
    aState.counters["missing_from_log"] = static_cast<double>(missing);
    aState.counters["rss_warm_MB"] = static_cast<double>(r.RssWarmKB) / 1024.0;
    aState.counters["rss_end_MB"] = static_cast<double>(r.RssEndKB) / 1024.0;
  }
  std::filesystem::remove_all(dir);
}

// Runs the event loop until aDone holds or aTimeoutMs pass; unlike QTest::qWaitFor it
// never sleeps on the GUI thread, which would show as a stall.
template <class TDone>
bool SpinUntil(TDone aDone, int aTimeoutMs) {
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QTimer check;
  check.setInterval(20);
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (aDone() || clock.elapsed() > aTimeoutMs) loop.quit();
  });
  check.start();
  if (!aDone()) loop.exec();
  return aDone();
}

constexpr int DripMs = 20000;

void Dripping(benchmark::State& aState) {
  const auto dir = std::filesystem::temp_directory_path() / ("lork-drip-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (auto _ : aState) {
    const TReservedPort callbackPort;
    TDrippingPlatform platform(callbackPort.Port(), "pw", "send", DripMs);
    const std::string iniFile = (dir / "drip.INI").string();
    {
      // The answer's deadline, 4 x HttpReadTimeout, lies beyond the 20 s drip.
      std::ofstream f(iniFile, std::ios::binary | std::ios::trunc);
      f << "[LORK-Client]\r\nLogFile=" << (dir / "drip-app.log").string()
        << "\r\nHttpLogFile=" << (dir / "drip-http.log").string()
        << "\r\nGPHTTPConnectionTimeout=3000\r\nHttpReadTimeout=8000\r\n[LORK]\r\nUser=demo\r\nPassword=pw\r\n"
        << "APP_ADDR=1234\r\nGP_IP_XA_GP=127.0.0.1:" << platform.Port << "\r\nGP_PATH=/lork\r\nXA_IP_GP_XA=127.0.0.1:"
        << callbackPort.Port() << "\r\nXA_PATH=/xa\r\n";
    }
    TMemIniFile ini(iniFile);
    TLORKDM dm(ini);
    TLORKForm form(dm);
    form.show();
    form.UI().ConnectButton->click();
    if (!SpinUntil([&] { return dm.Settled(); }, 30000) || !dm.LORKClient().Active()) {
      aState.SkipWithError("the window did not connect");
      break;
    }
    form.UI().MSISDN->setText(QStringLiteral("601000000"));
    form.UI().MsgEdit->setText(QStringLiteral("Hi there"));
    lorkload::TStallProbe probe(1);
    probe.Start();
    probe.Arm();
    QElapsedTimer clock;
    clock.start();
    form.UI().Button3->click();
    bool working = false;
    QTimer::singleShot(DripMs / 2, [&] { working = dm.Session().Busy() && form.StatusText(2) == QStringLiteral("Working..."); });
    const bool answered = SpinUntil([&] { return platform.Dripped.load() > 0 && dm.Settled(); }, 3 * DripMs);
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    probe.Stop();
    const bool connected = dm.LORKClient().Active();
    form.close();
    SpinUntil([&] { return !form.isVisible(); }, 30000);
    if (!answered) {
      aState.SkipWithError("the dripped answer did not arrive");
      break;
    }
    aState.SetIterationTime(probe.MaxGapMs / 1000.0);
    aState.counters["cpu_in_gap_ms"] = probe.CpuInMaxGapMs;
    aState.counters["max_cpu_gap_ms"] = probe.MaxCpuGapMs;
    aState.counters["ticks_per_s"] = probe.Ticks / seconds;
    aState.counters["exchange_s"] = seconds;
    aState.counters["working_shown"] = working;
    aState.counters["still_connected"] = connected;
  }
  std::filesystem::remove_all(dir);
}

} // namespace

BENCHMARK(Dripping)->Name("BM_WindowStallDripping")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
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
