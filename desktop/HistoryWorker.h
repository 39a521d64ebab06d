#pragma once
// THistoryWorker: the history page's reads of the journal, on a thread of its own with a
// journal of its own opened for reading, so that the window's thread never waits on SQLite.
// A job runs there with the journal (opened at the first job, and again after it failed: a
// journal that appears later is found); its results go back to the receiver as queued calls.
// Jobs run one at a time in the order posted. The receiver must outlive the worker, which
// joins its thread when destroyed.

#include <QObject>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace lork {

class TJournal;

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

  // Runs aCall on aReceiver's thread (the window's); dropped when aReceiver is gone.
  template <typename TCall>
  static void Deliver(QObject* aReceiver, TCall&& aCall) {
    QMetaObject::invokeMethod(aReceiver, std::forward<TCall>(aCall), Qt::QueuedConnection);
  }

  // Set on any thread: ends a long job (an export) at its next step.
  std::atomic<bool> Stopping{false};

private:
  std::string FFileName;
  QThread FThread;
  std::unique_ptr<QObject> FContext; // lives on FThread: queued jobs run in its event loop
  std::unique_ptr<TJournal> FJournal; // touched on FThread only
};

} // namespace lork
