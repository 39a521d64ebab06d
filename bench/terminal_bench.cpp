// The log pane under a steady stream of log lines: two threads write 10,000 lines a second
// for 5 s. Measured on the GUI thread: its CPU time per second of input (the figure Google
// Benchmark reports, as manual time) and the longest gap between two ticks of a 5 ms timer,
// i.e. how long the event loop was held up. The baseline is a QPlainTextEdit keeping the same
// 100 lines, to which each line is queued and added with appendPlainText on the GUI thread.
#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "terminal/Terminal.h"

namespace {

constexpr int LinesPerSecond = 10000;
constexpr int Writers = 2;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// An event line of the size the application writes.
std::string EventLine(int aWriter, int aIndex) {
  return "13.12.2026 04:20:" + std::to_string(10 + aIndex % 50) + ")Receipt- Id=" + std::to_string(aWriter * 1000000 + aIndex) +
         " Msisdn=79001234567 SCTS=261213042010 Delivered=true";
}

struct TFeedResult {
  double busyPerInputSecond = 0;
  double maxGapMs = 0;
  long lines = 0;
};

// The GUI thread's CPU time for the longest single event the pane handled (a pass, a paint,
// a queued line): what of an event-loop gap is the pane's own work rather than the machine
// giving the thread no CPU.
template <typename TEdit>
class TTimed : public TEdit {
public:
  double maxEventCpuMs = 0;

protected:
  bool event(QEvent* aEvent) override {
    const double start = ThreadCpuSeconds();
    const bool result = TEdit::event(aEvent);
    maxEventCpuMs = std::max(maxEventCpuMs, (ThreadCpuSeconds() - start) * 1e3);
    return result;
  }
  // The view's own events, its paints among them.
  bool viewportEvent(QEvent* aEvent) override {
    const double start = ThreadCpuSeconds();
    const bool result = TEdit::viewportEvent(aEvent);
    maxEventCpuMs = std::max(maxEventCpuMs, (ThreadCpuSeconds() - start) * 1e3);
    return result;
  }
};

// Feeds the pane for aSeconds: aWrite(writer, index) from each writer thread at its share of
// the rate; aCaughtUp tells when the GUI thread has shown everything.
template <typename TWrite, typename TCaughtUp>
TFeedResult Feed(double aSeconds, TWrite aWrite, TCaughtUp aCaughtUp) {
  const int perWriter = static_cast<int>(LinesPerSecond * aSeconds) / Writers;
  const auto interval = std::chrono::nanoseconds(1000000000LL * Writers / LinesPerSecond);
  TFeedResult result;

  QElapsedTimer clock;
  qint64 lastTick = -1;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(5);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (lastTick >= 0) result.maxGapMs = std::max(result.maxGapMs, static_cast<double>(now - lastTick) / 1e6);
    lastTick = now;
  });

  std::atomic<int> finished{0};
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (finished == Writers && aCaughtUp()) loop.quit();
  });

  const double cpuStart = ThreadCpuSeconds();
  clock.start();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> writers;
  for (int w = 0; w < Writers; ++w)
    writers.emplace_back([&, w] {
      auto next = start + interval * w / Writers;
      for (int i = 0; i < perWriter; ++i) {
        std::this_thread::sleep_until(next);
        aWrite(w, i);
        next += interval;
      }
      ++finished;
    });
  ticker.start();
  poll.start();
  loop.exec();
  const double cpu = ThreadCpuSeconds() - cpuStart;
  for (auto& t : writers) t.join();
  result.busyPerInputSecond = cpu / aSeconds;
  result.lines = static_cast<long>(perWriter) * Writers;
  return result;
}

double FeedSeconds() {
  const char* env = std::getenv("LORK_BENCH_FEED_SECONDS");
  return env ? std::max(0.5, std::atof(env)) : 5.0;
}

void Report(benchmark::State& aState, const TFeedResult& aResult, double aMaxEventCpuMs) {
  aState.SetIterationTime(aResult.busyPerInputSecond);
  aState.counters["max_event_cpu_ms"] = aMaxEventCpuMs;
  aState.counters["gui_busy_ms_per_s"] = aResult.busyPerInputSecond * 1e3;
  aState.counters["max_gap_ms"] = aResult.maxGapMs;
  aState.counters["lines"] = static_cast<double>(aResult.lines);
}

void Prepare(QPlainTextEdit& aEdit) {
  aEdit.resize(900, 400);
  aEdit.show();
  QCoreApplication::processEvents();
}

void BM_TerminalFeed_Ours(benchmark::State& state) {
  for (auto _ : state) {
    TTimed<lork::TTerminal> pane;
    pane.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Prepare(pane);
    // The event logger hands its lines over as characters, each ended by CR LF.
    const TFeedResult r = Feed(
        FeedSeconds(), [&](int w, int i) { pane.AppendText(EventLine(w, i) + "\r\n"); },
        [&] { return pane.Worker().Idle(); });
    Report(state, r, pane.maxEventCpuMs);
  }
}

void BM_TerminalFeed_Baseline(benchmark::State& state) {
  for (auto _ : state) {
    TTimed<QPlainTextEdit> edit;
    edit.setReadOnly(true);
    edit.setLineWrapMode(QPlainTextEdit::NoWrap);
    edit.setUndoRedoEnabled(false);
    edit.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    edit.setMaximumBlockCount(100);
    edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Prepare(edit);
    std::atomic<long> shown{0};
    const long total = static_cast<long>(LinesPerSecond * FeedSeconds()) / Writers * Writers;
    const TFeedResult r = Feed(
        FeedSeconds(),
        [&](int w, int i) {
          QMetaObject::invokeMethod(
              &edit,
              [&edit, &shown, line = EventLine(w, i)] {
                edit.appendPlainText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
                ++shown;
              },
              Qt::QueuedConnection);
        },
        [&] { return shown == total; });
    Report(state, r, edit.maxEventCpuMs);
  }
}

BENCHMARK(BM_TerminalFeed_Ours)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TerminalFeed_Baseline)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
