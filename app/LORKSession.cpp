#include "app/LORKSession.h"

#include <memory>

#include "app/Outbox.h"

namespace lork {

TLORKSession::TLORKSession(TLORKDMCore& aCore, std::chrono::milliseconds aTickInterval)
    : FCore(aCore), FActions(aCore), FTickInterval(aTickInterval), FWorker([this] { Work(); }) {
  FCore.SetOutboxWaker([this] {
    {
      std::lock_guard<std::mutex> g(FLock);
      FDrainWanted = true;
    }
    FWake.notify_one();
  });
}

TLORKSession::~TLORKSession() { Stop(); }

void TLORKSession::Enqueue(TItem aItem) {
  ++FOutstanding;
  bool queued = false;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!FStop) {
      FQueue.push_back(std::move(aItem));
      FWake.notify_one();
      queued = true;
    }
  }
  if (queued) {
    // A drain waiting for its next slot gives way to the request at once.
    if (TOutbox* outbox = FCore.Outbox()) outbox->Wake();
    return;
  }
  // The session has stopped: the request is not run.
  --FOutstanding;
  if (aItem.Done) aItem.Done(false, nullptr);
}

void TLORKSession::Post(TRequest aRequest, TDone aDone) {
  Enqueue({std::move(aRequest), [done = std::move(aDone)](bool aOk, std::exception_ptr) {
             if (done) done(aOk);
           }});
}

std::future<bool> TLORKSession::Post(TRequest aRequest) {
  auto promise = std::make_shared<std::promise<bool>>();
  std::future<bool> result = promise->get_future();
  Enqueue({std::move(aRequest), [promise](bool aOk, std::exception_ptr aError) {
             if (aError)
               promise->set_exception(aError);
             else
               promise->set_value(aOk);
           }});
  return result;
}

void TLORKSession::RunItem(TItem& aItem) {
  FBusy = true;
  FCore.Events().Publish(TEvBusy{});
  bool ok = false;
  std::exception_ptr error;
  try {
    ok = aItem.Request(FActions);
  } catch (...) {
    error = std::current_exception();
  }
  FBusy = false;
  FCore.Events().Publish(TEvIdle{});
  --FOutstanding; // before the result is handed over: a caller that has it sees Idle
  if (aItem.Done) {
    try {
      aItem.Done(ok, error);
    } catch (...) {
    }
  }
}

// The outbox goes out between requests: after an open (a command's or the tick's
// reconnection), and on the tick while messages wait. A posted request ends the drain.
void TLORKSession::DrainOutbox(bool aTick) {
  TOutbox* outbox = FCore.Outbox();
  if (!outbox) return;
  const bool due = FCore.TakeOutboxDue();
  if (!FCore.ClientActive()) return;
  if (!due && !(aTick && FCore.Ready() && outbox->Length() > 0)) return;
  try {
    FActions.DrainOutbox([this] {
      std::lock_guard<std::mutex> g(FLock);
      return FStop || !FQueue.empty();
    });
  } catch (const std::exception& e) {
    FCore.LogTickError(e.what());
  }
}

void TLORKSession::Work() {
  using Clock = std::chrono::steady_clock;
  auto nextTick = Clock::now() + FTickInterval;
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FWake.wait_until(lock, nextTick, [&] { return FStop || !FQueue.empty() || FDrainWanted; });
    if (FStop) break;
    if (FDrainWanted && FQueue.empty()) {
      // A message queued from outside: the window hears the outbox's length, and it goes out
      // now (the core marked the drain due).
      FDrainWanted = false;
      lock.unlock();
      if (TOutbox* outbox = FCore.Outbox()) {
        try {
          FCore.Events().Publish(TEvOutboxChanged{outbox->Length()});
        } catch (const std::exception& e) {
          FCore.LogTickError(e.what());
        }
      }
      DrainOutbox(false);
      lock.lock();
      continue;
    }
    if (Clock::now() >= nextTick) {
      // The tick and the requests take turns on this one thread, so they never interleave.
      lock.unlock();
      FCore.Tick();
      DrainOutbox(true);
      ++FTicks;
      nextTick = Clock::now() + FTickInterval;
      lock.lock();
      continue;
    }
    TItem item = std::move(FQueue.front());
    FQueue.pop_front();
    lock.unlock();
    RunItem(item);
    DrainOutbox(false);
    lock.lock();
  }
  std::deque<TItem> dropped;
  dropped.swap(FQueue);
  lock.unlock();
  for (TItem& item : dropped) {
    --FOutstanding;
    if (item.Done) {
      try {
        item.Done(false, nullptr);
      } catch (...) {
      }
    }
  }
  // The close belongs to this thread like every other exchange of the client.
  FCore.Shutdown();
}

void TLORKSession::Stop() {
  std::lock_guard<std::mutex> stopGuard(FStopLock);
  FCore.SetOutboxWaker(nullptr);
  {
    std::lock_guard<std::mutex> g(FLock);
    FStop = true;
    FStopping = true;
  }
  FWake.notify_all();
  if (TOutbox* outbox = FCore.Outbox()) outbox->Wake();
  if (FWorker.joinable()) FWorker.join();
}

} // namespace lork
