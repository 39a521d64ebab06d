/*
 * Chooses the telephony backend and runs the thread that delivers line callbacks. GPlatform holds
 * the installed backend; null selects a built-in one that answers with LINEERR_NODRIVER and is
 * never destroyed. The service thread keeps a queue under FLock: Post appends and wakes Execute,
 * which runs one callback at a time with FBusy set, so WaitIdle can tell a drained queue from one
 * still inside a callback.
 */
#include "tapi/TAPIPlatform.h"

#include <atomic>

namespace lork {

namespace {

class TNoDriverPlatform : public TTAPIPlatform {
public:
  std::int32_t LineInitialize(std::uint32_t&, TLineCallback, const std::string&, std::uint32_t&) override {
    return LINEERR_NODRIVER;
  }
  std::int32_t LineShutdown(std::uint32_t) override { return LINEERR_NODRIVER; }
};

// Never destroyed: a line still open at program exit shuts down through it after other
// static objects are gone. The union holds the object without ever running its destructor.
TTAPIPlatform* DefaultPlatform() {
  static union TNeverDestroyed {
    TNoDriverPlatform Platform;
    TNeverDestroyed() : Platform() {}
    ~TNeverDestroyed() {}
  } holder;
  return &holder.Platform;
}

std::atomic<TTAPIPlatform*> GPlatform{nullptr};

} // namespace

std::string TTAPIPlatform::MessageText(std::uint32_t) { return {}; }

TTAPIPlatform* TAPIPlatform() {
  TTAPIPlatform* platform = GPlatform.load();
  return platform ? platform : DefaultPlatform();
}

TTAPIPlatform* SetTAPIPlatform(TTAPIPlatform* aPlatform) {
  TTAPIPlatform* previous = GPlatform.exchange(aPlatform);
  return previous ? previous : DefaultPlatform();
}

// ---------------------------------------------------------------------------------------

TTAPIServiceThread::TTAPIServiceThread(TLineCallback aCallback) : FCallback(aCallback) {
  // Execute blocks on FLock until this lock is released, so FServiceId is set before any callback
  // can ask InServiceThread.
  std::lock_guard lock(FLock);
  FThread = std::thread(&TTAPIServiceThread::Execute, this);
  FServiceId = FThread.get_id();
}

TTAPIServiceThread::~TTAPIServiceThread() { Stop(); }

bool TTAPIServiceThread::Post(const TLineMessage& aMessage) {
  {
    std::lock_guard lock(FLock);
    if (FStopping) return false;
    FQueue.push_back(aMessage);
  }
  FWake.notify_one();
  return true;
}

bool TTAPIServiceThread::WaitIdle(std::chrono::milliseconds aTimeout) {
  std::unique_lock lock(FLock);
  return FIdle.wait_for(lock, aTimeout, [this] { return FQueue.empty() && !FBusy; });
}

void TTAPIServiceThread::Stop() {
  {
    std::lock_guard lock(FLock);
    FStopping = true;
    FQueue.clear();
  }
  FWake.notify_all();
  // A thread cannot join itself; the loop ends once the current callback returns, since FStopping
  // is already set.
  if (InServiceThread()) return;
  std::lock_guard join(FJoinLock);
  if (FThread.joinable()) FThread.join();
}

void TTAPIServiceThread::Execute() {
  std::unique_lock lock(FLock);
  for (;;) {
    FWake.wait(lock, [this] { return FStopping || !FQueue.empty(); });
    if (FStopping) break;
    TLineMessage m = FQueue.front();
    FQueue.pop_front();
    FBusy = true;
    // The callback runs unlocked so that it can Post or Stop without deadlock.
    lock.unlock();
    FCallback(m.Device, m.Message, m.Instance, m.Param1, m.Param2, m.Param3);
    lock.lock();
    FBusy = false;
    if (FQueue.empty()) FIdle.notify_all();
  }
  FBusy = false;
  FIdle.notify_all();
}

} // namespace lork
