#pragma once
// THistoryWorker: the history page's reads of the journal, on a thread of its own with a
// journal of its own opened for reading, so that the window's thread never waits on SQLite.
// A job runs there with the journal (opened at the first job, and again after it failed: a
// journal that appears later is found); its results go back to the receiver as queued calls.
// Jobs run one at a time in the order posted. The receiver must outlive the worker, which
// joins its thread when destroyed.

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace lork {

class TJournal;

// Calls handed to the window's thread in order, through a queue of our own under our own
// lock (the queued call that wakes the drain carries nothing), so that every hand-over is
// one that the thread checkers see.
class THistoryInbox : public QObject {
  Q_OBJECT
public:
  void Push(std::function<void()> aCall);
public slots:
  void Drain();

private:
  std::mutex FLock;
  std::deque<std::function<void()>> FCalls;
};

class THistoryWorker {
public:
  // aFileName: the journal's file (not "NUL": the page does not start a worker then).
  explicit THistoryWorker(std::string aFileName);
  ~THistoryWorker();
  THistoryWorker(const THistoryWorker&) = delete;
  THistoryWorker& operator=(const THistoryWorker&) = delete;

  // aJob runs on the worker's thread with the open journal; when the journal cannot be
  // opened aFailed runs there instead with the reason.
  using TJob = std::function<void(TJournal& aJournal)>;
  using TFailed = std::function<void(const std::string& aMessage)>;
  void Post(TJob aJob, TFailed aFailed);

  // Runs aCall on the thread that made the worker (the window's), in order; calls still
  // waiting when the worker goes are dropped with it.
  void Deliver(std::function<void()> aCall) { FInbox->Push(std::move(aCall)); }

  // Set on any thread: ends a long job (an export) at its next step.
  std::atomic<bool> Stopping{false};

private:
  void Execute();

  std::string FFileName;
  std::unique_ptr<THistoryInbox> FInbox;
  std::mutex FLock; // guards FJobs and FStop
  std::condition_variable FWake;
  std::deque<std::pair<TJob, TFailed>> FJobs;
  bool FStop = false;
  std::unique_ptr<TJournal> FJournal; // touched on FThread only
  std::thread FThread;
};

} // namespace lork
