#pragma once
// The session thread: one worker that runs everything that talks to the platform through
// the core - open, close, every operator command, the maintenance tick with its keep-alive
// and reconnection - one at a time, requests in the order they were posted. The window,
// the automation objects and lorkctl post requests and read a snapshot; none of them waits
// for an exchange unless it chooses to (lorkctl waits for its result; the window never does).
//
// Threads: Post, the snapshot and Stop may be called from any thread. Requests, their
// completions and the tick run on the worker; the events of the core's hub come from the
// worker (opens, closes, commands, TEvBusy/TEvIdle around each request) and from the
// callback server's thread (the platform's deliveries).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app/LORKActions.h"
#include "app/LORKDMCore.h"

namespace lork {

class TLORKSession {
public:
  static constexpr std::chrono::milliseconds DefaultTickInterval{200};

  // A request: runs on the worker with the operator's commands at hand; its result is true
  // for success. An exception it raises fails it (the future carries it).
  using TRequest = std::function<bool(TLORKActions& aActions)>;
  // After a request, on the worker: its result; false also when the session stopped before
  // the request ran, or the request raised.
  using TDone = std::function<void(bool aOk)>;

  // Starts the worker. The core (with its client and loggers) must outlive this object.
  explicit TLORKSession(TLORKDMCore& aCore, std::chrono::milliseconds aTickInterval = DefaultTickInterval);
  // Stop().
  ~TLORKSession();
  TLORKSession(const TLORKSession&) = delete;
  TLORKSession& operator=(const TLORKSession&) = delete;

  TLORKDMCore& Core() { return FCore; }
  TSessionEventHub& Events() { return FCore.Events(); }

  // Queues a request behind those already posted; aDone (may be empty) hears its result.
  void Post(TRequest aRequest, TDone aDone);
  // The same, with the result (or the request's exception) in a future.
  std::future<bool> Post(TRequest aRequest);

  // --- the snapshot: readable from any thread at any time, never waiting for an exchange ----
  bool Active() const { return FCore.ClientActive(); }
  // A posted request runs.
  bool Busy() const { return FBusy.load(); }
  // Nothing posted waits or runs.
  bool Idle() const { return FOutstanding.load() == 0; }
  TDateTime ConnectedAt() const { return FCore.ConnectedAt(); }
  bool ReconnectPending() const { return FCore.ReconnectPending(); }
  // Maintenance ticks run so far.
  std::uint64_t Ticks() const { return FTicks.load(); }

  // Ends the queue (requests not yet begun are completed with false), lets the request in
  // progress finish, closes the client (with its logout, without the events of a close) and
  // joins the worker. Bounded by that request's deadline plus the logout. Idempotent; not
  // from the worker itself.
  void Stop();
  bool Stopping() const { return FStopping.load(); }

private:
  struct TItem {
    TRequest Request;
    std::function<void(bool aOk, std::exception_ptr aError)> Done;
  };
  void Enqueue(TItem aItem);
  void Work();
  void RunItem(TItem& aItem);
  void DrainOutbox(bool aTick);

  TLORKDMCore& FCore;
  TLORKActions FActions;
  const std::chrono::milliseconds FTickInterval;
  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<TItem> FQueue;
  bool FStop = false;
  bool FDrainWanted = false; // the core's WakeOutbox: drain at the next turn
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FBusy{false};
  std::atomic<int> FOutstanding{0};
  std::atomic<std::uint64_t> FTicks{0};
  std::mutex FStopLock; // one Stop at a time joins
  std::thread FWorker;  // last: starts when everything above exists
};

} // namespace lork
