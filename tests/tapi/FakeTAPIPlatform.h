#pragma once
// A telephony backend for the tests: registrations succeed or fail as told, and line
// messages posted by the test reach the registered callback on a service thread.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/SysUtils.h"
#include "tapi/TAPIPlatform.h"

namespace lork {

class TFakeTAPIPlatform : public TTAPIPlatform {
public:
  std::int32_t InitResult = 0;
  std::int32_t ShutdownResult = 0;
  std::uint32_t Handle = 0x4711;
  std::uint32_t Devices = 3;
  std::map<std::uint32_t, std::string> Texts;

  // What was asked of the backend, in order ("initialize <name>", "shutdown <handle>").
  // Written on the thread that calls the backend; the tests read it once that is done.
  std::vector<std::string> Calls;
  std::vector<std::uint32_t> TextRequests;

  std::int32_t LineInitialize(std::uint32_t& aLineApp, TLineCallback aCallback, const std::string& aAppName,
                              std::uint32_t& aNumDevs) override {
    Calls.push_back("initialize " + aAppName);
    if (InitResult < 0) return InitResult;
    FService = std::make_unique<TTAPIServiceThread>(aCallback);
    aLineApp = Handle;
    aNumDevs = Devices;
    return InitResult;
  }

  std::int32_t LineShutdown(std::uint32_t aLineApp) override {
    Calls.push_back(Format("shutdown %x", aLineApp));
    if (ShutdownResult < 0) return ShutdownResult;
    if (FService) FService->Stop();
    return ShutdownResult;
  }

  std::string MessageText(std::uint32_t aId) override {
    TextRequests.push_back(aId);
    auto it = Texts.find(aId);
    return it == Texts.end() ? std::string() : it->second;
  }

  // Queues messages on the service thread without waiting for them.
  bool Post(const TLineMessage& aMessage) { return FService && FService->Post(aMessage); }
  // Waits until every queued message has been handled.
  bool WaitIdle() { return FService && FService->WaitIdle(std::chrono::seconds(10)); }
  // Delivers one message and waits until its callback has returned.
  bool Deliver(const TLineMessage& aMessage) { return Post(aMessage) && WaitIdle(); }

private:
  std::unique_ptr<TTAPIServiceThread> FService;
};

// Installs a backend for the lifetime of the scope.
class TTAPIPlatformScope {
public:
  explicit TTAPIPlatformScope(TTAPIPlatform* aPlatform) : FPrevious(SetTAPIPlatform(aPlatform)) {}
  ~TTAPIPlatformScope() { SetTAPIPlatform(FPrevious); }
  TTAPIPlatformScope(const TTAPIPlatformScope&) = delete;
  TTAPIPlatformScope& operator=(const TTAPIPlatformScope&) = delete;

private:
  TTAPIPlatform* FPrevious;
};

} // namespace lork
