/*
 * Runs journal reads on a worker thread and hands results back to the creating thread. Posted jobs
 * wait in a deque under FLock and run one at a time on FThread against a read-only journal, opened
 * at the first job and reopened after a journal error. Results go back through THistoryInbox,
 * which queues calls under its own lock and runs them in order from Drain.
 */
#include "desktop/HistoryWorker.h"

#include "app/Journal.h"

namespace lork {

void THistoryInbox::Push(std::function<void()> aCall) {
  {
    std::lock_guard<std::mutex> g(FLock);
    FCalls.push_back(std::move(aCall));
  }
  // One Drain is queued per Push; an earlier Drain may already have run later calls, in which case
  // the later Drain finds the queue empty and returns.
  QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
}

void THistoryInbox::Drain() {
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> g(FLock);
      if (FCalls.empty()) return;
      call = std::move(FCalls.front());
      FCalls.pop_front();
    }
    // The call runs outside the lock, so it may Push again without deadlocking.
    call();
  }
}

THistoryWorker::THistoryWorker(std::string aFileName)
    : FFileName(std::move(aFileName)), FInbox(std::make_unique<THistoryInbox>()) {
  FThread = std::thread([this] { Execute(); });
}

THistoryWorker::~THistoryWorker() {
  // Stopping is set first so that a running job can end early; FStop, set under the lock, then
  // wakes the wait. The journal is reset only after join, because only the thread touches it.
  Stopping = true;
  {
    std::lock_guard<std::mutex> g(FLock);
    FStop = true;
  }
  FWake.notify_all();
  FThread.join();
  FJournal.reset();
  FInbox.reset();
}

void THistoryWorker::Post(TJob aJob, TFailed aFailed) {
  {
    std::lock_guard<std::mutex> g(FLock);
    FJobs.emplace_back(std::move(aJob), std::move(aFailed));
  }
  FWake.notify_one();
}

void THistoryWorker::Execute() {
  for (;;) {
    std::pair<TJob, TFailed> next;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FWake.wait(lock, [this] { return FStop || !FJobs.empty(); });
      // A stop request wins over queued jobs: any jobs still waiting are dropped unrun.
      if (FStop) return;
      next = std::move(FJobs.front());
      FJobs.pop_front();
    }
    const auto& [job, failed] = next;
    try {
      if (!FJournal) {
        TJournalOptions options;
        options.Mode = TJournalOptions::Read;
        FJournal = std::make_unique<TJournal>(FFileName, options);
      }
      job(*FJournal);
    } catch (const EJournalError& e) {
      // Opened again at the next job: the file may be back, or no longer busy.
      FJournal.reset();
      if (failed) failed(e.Message());
    } catch (const std::exception& e) {
      if (failed) failed(e.what());
    }
  }
}

} // namespace lork
