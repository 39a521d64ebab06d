// 10,000 queued messages drained through the outbox against the same sends without it. The
// sender is a fake: "instant" returns at once, so the figure is the outbox's whole cost per
// message (a read, a claim and the outcome, two commits); "exchange" spins 20 µs, about one
// round trip of an SMS to the simulator on loopback, so the ratio is what a real drain loses.
// Baselines: the sender called for the same rows without any journal, and the journal as the
// program writes it without the outbox (the row added as "sending", then "sent").
//   BM_OutboxInstant, BM_OutboxExchange: ours against the sender alone;
//   BM_OutboxVsJournal: ours against the journal without the outbox (both with the 20 µs exchange)

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Outbox.h"

using namespace lork;

namespace {

constexpr int Messages = 10000;

std::string FreshFile(const char* aName) {
  const std::string dir = std::filesystem::temp_directory_path() / "lork-outbox-bench";
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/" + aName + "-" + std::to_string(::getpid()) + ".db";
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
  return file;
}

void Remove(const std::string& aFile) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(aFile + suffix);
}

std::int64_t Exchange(std::int64_t aSpinUs, std::int64_t aId) {
  if (aSpinUs > 0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(aSpinUs);
    while (std::chrono::steady_clock::now() < until) {
    }
  }
  benchmark::DoNotOptimize(aId);
  return aId;
}

std::vector<std::pair<std::string, std::string>> Recipients() {
  std::vector<std::pair<std::string, std::string>> r;
  for (int i = 0; i < Messages; ++i) r.emplace_back(std::to_string(601000000 + i), "A bulk message of a usual length.");
  return r;
}

void OutboxDrain(benchmark::State& aState) {
  const std::int64_t spin = aState.range(0);
  const auto recipients = Recipients();
  TJournalOutbound base;
  base.AppAddr = "1234";
  for (auto _ : aState) {
    aState.PauseTiming();
    const std::string file = FreshFile("ours");
    {
      TJournal journal(file);
      const std::int64_t session = journal.BeginSession("1000");
      TOutboxOptions options;
      options.Rate = 0;
      TOutbox outbox(journal, options);
      outbox.QueueBatch("bench", base, recipients);
      aState.ResumeTiming();
      const TOutboxDrainResult r = outbox.Drain([&](const TJournalRow& aRow) {
        TOutboxOutcome o;
        o.Session = session;
        o.OurId = Exchange(spin, aRow.Id);
        return o;
      });
      if (r.Sent != Messages) aState.SkipWithError("not every message was sent");
      aState.PauseTiming();
    }
    Remove(file);
    aState.ResumeTiming();
  }
  aState.SetItemsProcessed(aState.iterations() * Messages);
}

void NoOutbox(benchmark::State& aState) {
  const std::int64_t spin = aState.range(0);
  const auto recipients = Recipients();
  for (auto _ : aState) {
    std::int64_t id = 0;
    for (const auto& r : recipients) benchmark::DoNotOptimize(Exchange(spin, ++id + static_cast<std::int64_t>(r.first.size())));
  }
  aState.SetItemsProcessed(aState.iterations() * Messages);
}

void JournalOnly(benchmark::State& aState) {
  const std::int64_t spin = aState.range(0);
  const auto recipients = Recipients();
  for (auto _ : aState) {
    aState.PauseTiming();
    const std::string file = FreshFile("journal");
    {
      TJournal journal(file);
      const std::int64_t session = journal.BeginSession("1000");
      TJournalOutbound m;
      m.AppAddr = "1234";
      aState.ResumeTiming();
      for (const auto& r : recipients) {
        m.Number = r.first;
        m.Content = r.second;
        const std::int64_t id = journal.AddOutbound(m);
        journal.Sent(id, session, Exchange(spin, id));
      }
      aState.PauseTiming();
    }
    Remove(file);
    aState.ResumeTiming();
  }
  aState.SetItemsProcessed(aState.iterations() * Messages);
}

} // namespace

BENCHMARK(OutboxDrain)->Name("BM_OutboxInstant/ours")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NoOutbox)->Name("BM_OutboxInstant/baseline")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OutboxDrain)->Name("BM_OutboxExchange/ours")->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NoOutbox)->Name("BM_OutboxExchange/baseline")->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OutboxDrain)->Name("BM_OutboxVsJournal/ours")->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(JournalOnly)->Name("BM_OutboxVsJournal/baseline")->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
