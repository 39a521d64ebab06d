// 10,000 SMS sent to the platform simulator on loopback through the outbox against the same
// sends made directly (each run on a fresh journal whose log is copied into its file before
// the timing starts), both by the operator's commands on a client opened for real with its
// journal on (so the baseline records each message too: "sending" before its request, "sent"
// after). "ours" queues the 10,000 untimed, then times the drain at full speed (no pacing):
// per message a read of the queue, a claim, the exchange and its outcome. "baseline" times
// 10,000 Transmits. The ratio ours/baseline is what the outbox costs on a real send. The run
// is pinned to one CPU, as the other loopback benchmarks are: the figures are the work of
// both sides, not the cost of waking the other CPU.
//   BM_OutboxSimulator/ours, BM_OutboxSimulator/baseline

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "app/LORKActions.h"
#include "app/LORKDMCore.h"
#include "app/Outbox.h"
#include "connect/Logger.h"
#include "lork/LORKClient.h"
#include "support/IniFile.h"
#include "tools/GPSimPlatform.h"
#include "tools/GPSimServer.h"

using namespace lork;

namespace {

constexpr int Messages = 10000;

// The simulator and a client opened against it with a fresh journal, for one run.
class TSimClient {
public:
  TSimClient() {
    const char* base = std::getenv("LORK_BENCH_DIR");
    FDir = std::string(base ? base : "/tmp") + "/lork-outbox-sim-XXXXXX";
    if (!::mkdtemp(FDir.data())) throw std::runtime_error("mkdtemp failed");
    TGPSimOptions sim;
    sim.User = "bench";
    sim.Password = "secret";
    FPlatform = std::make_unique<TGPSimPlatform>(sim);
    TGPSimServerOptions o;
    o.CallbackHost = "127.0.0.1";
    o.CallbackPortSource = [this] {
      const auto listening = FClient.CallbackServer()->ListeningAddresses();
      return listening.empty() ? 0 : listening[0].Port;
    };
    o.CallbackPath = "/xa";
    o.Timeout = 5000;
    FServer = std::make_unique<TGPSimServer>(*FPlatform, o, [](const std::string&) {});
    FServer->Start();
    FIni.SetText("[LORK-Client]\r\nGPHTTPConnectionTimeout=5000\r\nHTTPReadTimeout=5000\r\nJournalFile=" + FDir +
                 "/journal.db\r\n[LORK]\r\nUser=bench\r\nPassword=secret\r\nAPP_ADDR=1234\r\nGP_IP_XA_GP=127.0.0.1:" +
                 IntToStr(FServer->Port()) + "\r\nGP_PATH=/lork\r\nXA_IP_GP_XA=127.0.0.1:0\r\nXA_PATH=/xa\r\n");
    FCore = std::make_unique<TLORKDMCore>(FClient, FLogger, FHTTPLogger, FIni);
    FCore->OpenJournal();
    FActions = std::make_unique<TLORKActions>(*FCore);
    if (!FActions->Connect()) throw std::runtime_error("the client could not open: " + FActions->LastError());
    if (!FCore->Outbox()) throw std::runtime_error("no outbox");
    FCore->Outbox()->SetRate(0);
  }
  ~TSimClient() {
    FActions->Disconnect();
    FActions.reset();
    FCore.reset();
    FServer->Stop();
    std::filesystem::remove_all(FDir);
  }
  TLORKActions& Actions() { return *FActions; }
  // Copies the journal's log into its file, as happens long before a queue is sent in real
  // use (messages are queued while the platform is down), so that the drain does not pay for
  // writing the queue itself.
  void Checkpoint() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((FDir + "/journal.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
      sqlite3_exec(db, "PRAGMA wal_checkpoint(PASSIVE)", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
  }
  TOutbox& Outbox() { return *FCore->Outbox(); }

private:
  std::string FDir;
  std::unique_ptr<TGPSimPlatform> FPlatform;
  std::unique_ptr<TGPSimServer> FServer;
  TMemIniFile FIni;
  TFileLogger FHTTPLogger;
  TFileLogger FLogger;
  TLORKClient FClient;
  std::unique_ptr<TLORKDMCore> FCore;
  std::unique_ptr<TLORKActions> FActions;
};

std::string Number(int aIndex) { return std::to_string(601000000 + aIndex); }
const std::string Text = "A bulk message of a usual length.";

void ThroughOutbox(benchmark::State& aState) {
  for (auto _ : aState) {
    aState.PauseTiming();
    try {
      TSimClient sim;
      TJournalOutbound m;
      m.AppAddr = "1234";
      std::vector<std::pair<std::string, std::string>> recipients;
      for (int i = 0; i < Messages; ++i) recipients.emplace_back(Number(i), Text);
      sim.Outbox().QueueBatch("bench", m, recipients);
      sim.Checkpoint();
      aState.ResumeTiming();
      const TOutboxDrainResult r = sim.Actions().DrainOutbox();
      aState.PauseTiming();
      if (r.Sent + r.Refused != Messages) throw std::runtime_error("answered " + std::to_string(r.Sent + r.Refused) + ": " + r.Text);
    } catch (const std::exception& e) {
      aState.SkipWithError(e.what());
      break;
    }
    aState.ResumeTiming();
  }
  aState.SetItemsProcessed(aState.iterations() * Messages);
}

void Direct(benchmark::State& aState) {
  for (auto _ : aState) {
    aState.PauseTiming();
    try {
      TSimClient sim;
      TTransmitFields f;
      f.Message = Text;
      sim.Checkpoint();
      aState.ResumeTiming();
      int sent = 0;
      for (int i = 0; i < Messages; ++i) {
        f.Number = Number(i);
        // The simulator refuses some ("no credit"): an answer all the same.
        sim.Actions().Transmit(f);
        sent += !sim.Actions().Queued();
      }
      aState.PauseTiming();
      if (sent != Messages) throw std::runtime_error("answered " + std::to_string(sent) + ": " + sim.Actions().LastError());
    } catch (const std::exception& e) {
      aState.SkipWithError(e.what());
      break;
    }
    aState.ResumeTiming();
  }
  aState.SetItemsProcessed(aState.iterations() * Messages);
}

} // namespace

BENCHMARK(ThroughOutbox)->Name("BM_OutboxSimulator/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Direct)->Name("BM_OutboxSimulator/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
int main(int argc, char** argv) { return lorkbench::RunOnOneCpu(argc, argv); }
