// Inbound messages written to the journal per second against the same row written with
// SQLite's own calls: one prepared INSERT of the message, its own commit, on the same file
// (made by the journal: its tables, indexes and page size) and settings (WAL,
// synchronous=NORMAL, SQLite's own checkpoints every 1,000 pages). The ratio is what the
// journal's layer (its lock, its checks, its checkpoints beside the writer) costs on top of
// SQLite; each write is its own commit, as a callback's is before it is answered.
//   BM_JournalInbound/ours, BM_JournalInbound/baseline

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/Journal.h"

using namespace lork;

namespace {

std::string FreshFile(const char* aName) {
  const std::string dir = std::filesystem::temp_directory_path() / "lork-journal-bench";
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/" + aName + "-" + std::to_string(::getpid()) + ".db";
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
  return file;
}

void Remove(const std::string& aFile) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(aFile + suffix);
}

void Ours(benchmark::State& aState) {
  const std::string file = FreshFile("ours");
  {
    TJournal journal(file);
    const std::int64_t session = journal.BeginSession("1000");
    TJournalInbound m;
    m.Number = "420777123456";
    m.AppAddr = "1234";
    m.Content = "Hello, this is an inbound message of a usual length.";
    std::int64_t id = 0;
    for (auto _ : aState) {
      m.PlatformId = std::to_string(++id);
      benchmark::DoNotOptimize(journal.AddInbound(m, session));
    }
    aState.SetItemsProcessed(aState.iterations());
  }
  Remove(file);
}

void Baseline(benchmark::State& aState) {
  const std::string file = FreshFile("baseline");
  {
    TJournal schema(file); // the same tables and indexes, and session 1
    schema.BeginSession("1000");
  }
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* message = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO messages(direction, kind, state, session, platform_id, number, app_addr, content, "
                     "created, updated, received) VALUES('in', 'sms', 'received', 1, ?1, ?2, ?3, ?4, ?5, ?5, ?5)",
                     -1, &message, nullptr);
  const std::string number = "420777123456", content = "Hello, this is an inbound message of a usual length.";
  std::int64_t id = 0;
  for (auto _ : aState) {
    const std::string platformId = std::to_string(++id);
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
    sqlite3_bind_text(message, 1, platformId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(message, 2, number.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(message, 3, "1234", -1, SQLITE_STATIC);
    sqlite3_bind_text(message, 4, content.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(message, 5, now);
    sqlite3_step(message);
    sqlite3_reset(message);
  }
  aState.SetItemsProcessed(aState.iterations());
  sqlite3_finalize(message);
  sqlite3_close_v2(db);
  Remove(file);
}

} // namespace

BENCHMARK(Ours)->Name("BM_JournalInbound/ours");
BENCHMARK(Baseline)->Name("BM_JournalInbound/baseline");

BENCHMARK_MAIN();
