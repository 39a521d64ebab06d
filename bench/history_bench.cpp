// The history page on a journal of 1,000,000 messages: opening it, scrolling a few pages,
// then a number typed into its filter and a state chosen with text typed after it. A 1 ms
// timer on the GUI thread records the longest gap between two of its ticks (the longest
// the window could not answer); the baseline is the same timer over an idle event loop for
// as long. The journal is made once and kept in the build folder (bench/history-1M.db).
// Counters: the longest gap, and how long after each step the first rows showed.

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/Journal.h"
#include "desktop/HistoryModel.h"
#include "desktop/HistoryPage.h"

using namespace lork;

namespace {

constexpr int Rows = 1000000;

std::string JournalPath() { return std::string(LORK_BENCH_DATA_DIR) + "/history-1M.db"; }

bool Exec(sqlite3* aDB, const char* aSQL) { return sqlite3_exec(aDB, aSQL, nullptr, nullptr, nullptr) == SQLITE_OK; }

// A journal of Rows messages over the last 58 days, one every 5 s, in every state.
bool MakeJournal(const std::string& aFile) {
  {
    TJournal journal(aFile); // the schema, as the programs make it
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(aFile.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_int64 have = 0;
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM messages", -1, &count, nullptr);
  if (sqlite3_step(count) == SQLITE_ROW) have = sqlite3_column_int64(count, 0);
  sqlite3_finalize(count);
  if (have >= Rows) {
    sqlite3_close(db);
    return true;
  }
  // Commits of 20,000 rows with a large cache: one huge transaction would spill the same
  // index pages into the WAL again and again.
  Exec(db, "PRAGMA synchronous=OFF; PRAGMA cache_size=-200000");
  Exec(db, "DELETE FROM messages");
  Exec(db, "BEGIN");
  sqlite3_stmt* add = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO messages(direction, kind, state, our_id, number, app_addr, content, created, updated, "
                     "sent, delivered, received, code) VALUES(?1, 'sms', ?2, ?3, ?4, '1234', ?5, ?6, ?6, ?7, ?8, ?9, ?10)",
                     -1, &add, nullptr);
  static const char* const states[] = {"delivered", "delivered", "delivered", "accepted", "sent", "failed",
                                       "refused",   "unknown",   "queued",    "cancelled"};
  const sqlite3_int64 now = QDateTime::currentMSecsSinceEpoch();
  // Integer arithmetic below in 64 bits: i * 7919 is past 2^31.
  for (int i = 0; i < Rows; ++i) {
    const sqlite3_int64 created = now - static_cast<sqlite3_int64>(Rows - i) * 5000;
    const bool in = i % 4 == 3;
    const char* state = in ? "received" : states[(i / 4) % 10];
    const std::string number = "6010" + std::to_string(10000 + (static_cast<long long>(i) * 7919) % 90000);
    const std::string text = (i % 3 ? "Round " : "Hello, ") + std::to_string(i % 500) + " of today's game";
    sqlite3_bind_text(add, 1, in ? "in" : "out", -1, SQLITE_STATIC);
    sqlite3_bind_text(add, 2, state, -1, SQLITE_STATIC);
    const std::string ourId = in ? std::string() : std::to_string(i);
    sqlite3_bind_text(add, 3, ourId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(add, 4, number.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(add, 5, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(add, 6, created);
    if (in) sqlite3_bind_null(add, 7);
    else sqlite3_bind_int64(add, 7, created);
    if (std::string(state) == "delivered") sqlite3_bind_int64(add, 8, created + 3000);
    else sqlite3_bind_null(add, 8);
    if (in) sqlite3_bind_int64(add, 9, created);
    else sqlite3_bind_null(add, 9);
    if (std::string(state) == "failed" || std::string(state) == "refused") sqlite3_bind_int(add, 10, 53);
    else sqlite3_bind_null(add, 10);
    if (sqlite3_step(add) != SQLITE_DONE) break;
    sqlite3_reset(add);
    if (i % 20000 == 19999 && !(Exec(db, "COMMIT") && Exec(db, "BEGIN"))) break;
  }
  sqlite3_finalize(add);
  std::fprintf(stderr, "made a journal of %d messages in %s\n", Rows, aFile.c_str());
  const bool ok = Exec(db, "COMMIT") && Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
  return ok;
}

// The longest gap between two ticks of a 1 ms timer while it runs.
class TStallMeter {
public:
  TStallMeter() {
    FTimer.setInterval(1);
    FTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      const qint64 now = FClock.nsecsElapsed();
      FMax = std::max(FMax, now - FLast);
      FLast = now;
    });
    FClock.start();
    FLast = 0;
    FTimer.start();
  }
  double MaxMs() const { return static_cast<double>(FMax) / 1e6; }

private:
  QTimer FTimer;
  QElapsedTimer FClock;
  qint64 FLast = 0, FMax = 0;
};

// Runs the event loop until aDone or 60 s; the milliseconds it took.
template <typename TDone>
double Until(TDone aDone) {
  QElapsedTimer t;
  t.start();
  if (!QTest::qWaitFor(aDone, 60000)) std::fprintf(stderr, "a step did not end within 60 s\n");
  return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

bool Shown(THistoryModel& aModel) { return !aModel.Loading() && aModel.rowCount() > 0; }

void BM_HistoryPage(benchmark::State& aState, bool aOurs) {
  const std::string file = JournalPath();
  if (!MakeJournal(file)) {
    aState.SkipWithError("could not make the journal");
    return;
  }
  for (auto _ : aState) {
    double openMs = 0, scrollMs = 0, numberMs = 0, stateMs = 0, totalMs = 0;
    std::int64_t total = 0;
    QElapsedTimer whole;
    whole.start();
    std::unique_ptr<TStallMeter> meter;
    if (aOurs) {
      meter = std::make_unique<TStallMeter>();
      THistoryPage page(file);
      page.resize(1000, 700);
      page.show();
      THistoryModel& model = page.Model();
      openMs = Until([&] { return Shown(model); });
      totalMs = Until([&] { return model.Total() >= 0; });
      total = model.Total();
      QElapsedTimer scroll;
      scroll.start();
      for (int i = 0; i < 5; ++i) {
        page.Table()->verticalScrollBar()->setValue(page.Table()->verticalScrollBar()->maximum());
        Until([&] { return !model.Loading(); });
      }
      scrollMs = static_cast<double>(scroll.nsecsElapsed()) / 1e6;
      QTest::keyClicks(page.findChild<QLineEdit*>(QStringLiteral("HistoryNumber")), QStringLiteral("60101"));
      numberMs = Until([&] { return model.Filter().Number == "60101" && !model.Loading(); });
      Until([&] { return model.Total() >= 0; });
      const std::int64_t numberRows = model.Total();
      auto* state = page.findChild<QComboBox*>(QStringLiteral("HistoryState"));
      state->setCurrentIndex(state->findText(QStringLiteral("failed")));
      QTest::keyClicks(page.findChild<QLineEdit*>(QStringLiteral("HistoryText")), QStringLiteral("round"));
      stateMs = Until([&] { return model.Filter().Text == "round" && model.Filter().State && !model.Loading(); });
      Until([&] { return model.Total() >= 0; });
      aState.counters["number_rows"] = static_cast<double>(numberRows);
      aState.counters["state_text_rows"] = static_cast<double>(model.Total());
      aState.SetIterationTime(meter->MaxMs() / 1000.0);
      aState.counters["max_stall_ms"] = meter->MaxMs();
      meter.reset();
    } else {
      // As long as the page's run takes on this machine, idle.
      meter = std::make_unique<TStallMeter>();
      QTest::qWait(3000);
      aState.SetIterationTime(meter->MaxMs() / 1000.0);
      aState.counters["max_stall_ms"] = meter->MaxMs();
      meter.reset();
      continue;
    }
    aState.counters["rows"] = static_cast<double>(total);
    aState.counters["first_rows_ms"] = openMs;
    aState.counters["count_ms"] = totalMs;
    aState.counters["scroll_5_pages_ms"] = scrollMs;
    aState.counters["number_filter_ms"] = numberMs;
    aState.counters["state_text_filter_ms"] = stateMs;
    aState.counters["whole_run_ms"] = static_cast<double>(whole.nsecsElapsed()) / 1e6;
  }
}

} // namespace

BENCHMARK_CAPTURE(BM_HistoryPage, ours, true)
    ->Name("BM_HistoryStall/ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistoryPage, baseline, false)
    ->Name("BM_HistoryStall/baseline")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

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
  std::filesystem::create_directories(LORK_BENCH_DATA_DIR);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
