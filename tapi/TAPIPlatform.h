#pragma once
// The telephony service as the line sees it: registering the application (which returns
// its handle and the number of line devices), deregistering it, and line callbacks that
// the service delivers on a thread of its own. Linux has no such service, so the default
// backend answers every registration with LINEERR_NODRIVER; another backend (a driver
// bridge, or a fake in the tests) is installed with SetTAPIPlatform.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace lork {

// The callback instance travels as a pointer-sized value: it carries a client's identity.
using TTAPIInstance = std::uintptr_t;

// The line callback: device handle, message number, callback instance, three parameters.
// It must not throw into the service.
using TLineCallback = void (*)(std::uint32_t aDevice, std::uint32_t aMessage, TTAPIInstance aInstance,
                               std::uint32_t aParam1, std::uint32_t aParam2, std::uint32_t aParam3) noexcept;

inline constexpr std::int32_t LINEERR_NODRIVER = static_cast<std::int32_t>(0x80000043u);

class TTAPIPlatform {
public:
  virtual ~TTAPIPlatform() = default;

  // Registers the application. On success returns 0 and sets aLineApp and aNumDevs; from
  // then on, until LineShutdown, aCallback may be called on the service's thread. On
  // failure returns a negative line error and leaves both untouched.
  virtual std::int32_t LineInitialize(std::uint32_t& aLineApp, TLineCallback aCallback,
                                      const std::string& aAppName, std::uint32_t& aNumDevs) = 0;
  // Deregisters the application. When it returns, no callback for aLineApp runs any
  // more, unless it was called from within that callback.
  virtual std::int32_t LineShutdown(std::uint32_t aLineApp) = 0;
  // The platform's own text for a telephony message id; empty when it has none.
  virtual std::string MessageText(std::uint32_t aId);
};

// The backend in use; never null.
TTAPIPlatform* TAPIPlatform();
// Installs a backend (not owned; it must outlive its use) and returns the previous one;
// nullptr restores the default backend.
TTAPIPlatform* SetTAPIPlatform(TTAPIPlatform* aPlatform);

struct TLineMessage {
  std::uint32_t Device = 0;
  std::uint32_t Message = 0;
  TTAPIInstance Instance = 0;
  std::uint32_t Param1 = 0;
  std::uint32_t Param2 = 0;
  std::uint32_t Param3 = 0;
};

// The thread on which a backend delivers line callbacks, one at a time, in the order they
// were posted. Owned by the backend for one registration; it must not be destroyed from
// within a callback it delivers.
class TTAPIServiceThread {
public:
  explicit TTAPIServiceThread(TLineCallback aCallback);
  ~TTAPIServiceThread();
  TTAPIServiceThread(const TTAPIServiceThread&) = delete;
  TTAPIServiceThread& operator=(const TTAPIServiceThread&) = delete;

  // Queues a callback; false once the thread has been stopped.
  bool Post(const TLineMessage& aMessage);
  // Waits until every posted callback has returned; false when aTimeout ran out first.
  bool WaitIdle(std::chrono::milliseconds aTimeout);
  // Drops what is still queued and ends the thread. Called from any other thread it
  // returns once the callback in progress has returned; called from within a callback it
  // only marks the thread to end after that callback.
  void Stop();
  bool InServiceThread() const { return std::this_thread::get_id() == FServiceId; }

private:
  void Execute();

  TLineCallback FCallback;
  std::mutex FLock;
  std::condition_variable FWake;
  std::condition_variable FIdle;
  std::deque<TLineMessage> FQueue;
  bool FBusy = false;
  bool FStopping = false;
  std::thread::id FServiceId;
  std::mutex FJoinLock;
  std::thread FThread;
};

} // namespace lork
