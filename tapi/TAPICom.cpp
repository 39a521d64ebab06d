#include "tapi/TAPICom.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>

#include "tapi/TAPIConsts.h"

namespace lork {

namespace {

std::mutex GExceptionHandlerLock;
TTAPIExceptionHandler GExceptionHandler;

std::atomic<TTAPILine*> GTAPILine{nullptr};

void HandleCallbackException(const Exception& E) noexcept {
  try {
    TTAPIExceptionHandler handler;
    {
      std::lock_guard lock(GExceptionHandlerLock);
      handler = GExceptionHandler;
    }
    if (handler)
      handler(E);
    else
      std::fprintf(stderr, "%s\n", E.Message().c_str());
  } catch (...) {
    // the handler itself failed; there is nowhere left to report it
  }
}

void LineCallback(std::uint32_t aDevice, std::uint32_t aMessage, TTAPIInstance aInstance, std::uint32_t aParam1,
                  std::uint32_t aParam2, std::uint32_t aParam3) noexcept {
  try {
    if (TTAPILine* line = GTAPILine.load()) line->HandleCallback(aDevice, aMessage, aInstance, aParam1, aParam2, aParam3);
  } catch (const Exception& E) {
    HandleCallbackException(E);
  } catch (const std::exception& E) {
    HandleCallbackException(Exception(E.what()));
  } catch (...) {
    HandleCallbackException(Exception(STAPIUnknownException));
  }
}

// The messages that concern a line device or a call and so reach the clients.
bool IsClientMessage(std::uint32_t aMessage) {
  switch (aMessage) {
  case 0: case 1: case 2: case 3: case 6: case 7: case 8: case 9: case 10: case 11: case 12:
  case 21: case 22: case 23: case 24:
    return true;
  default:
    return false;
  }
}

// The process-wide line lives from program start to program end. The unit owns it;
// GTAPILine is how callback threads reach it without a lock.
struct TTAPIComUnit {
  std::unique_ptr<TTAPILine> Line = std::make_unique<TTAPILine>(nullptr);
  TTAPIComUnit() { GTAPILine.store(Line.get()); }
  ~TTAPIComUnit() {
    // freed before the pointer is cleared: closing waits for callbacks still in progress
    Line.reset();
    GTAPILine.store(nullptr);
  }
} GTAPIComUnit;

} // namespace

TTAPILine* TAPILine() { return GTAPILine.load(); }

void SetTAPIExceptionHandler(TTAPIExceptionHandler aHandler) {
  std::lock_guard lock(GExceptionHandlerLock);
  GExceptionHandler = std::move(aHandler);
}

// ---------------------------------------------------------------------------------------

TTAPILine::TTAPILine(TComponent* aOwner) : TConnection(aOwner), FAppName(program_invocation_short_name) {}

TTAPILine::~TTAPILine() {
  // Clients go first, while the line is still registered; the close that follows runs
  // without the close events.
  MarkDestroying();
  FreeClients();
  CloseOnDestroy();
}

TTAPIClient* TTAPILine::AddClient(std::unique_ptr<TTAPIClient> aClient) {
  if (!aClient) return nullptr;
  std::lock_guard lock(FClientsLock);
  FClients.push_back(std::move(aClient));
  return FClients.back().get();
}

int TTAPILine::ClientCount() const {
  std::lock_guard lock(FClientsLock);
  return static_cast<int>(FClients.size());
}

TTAPIClient* TTAPILine::Clients(int aIndex) const {
  std::lock_guard lock(FClientsLock);
  return FClients.at(static_cast<std::size_t>(aIndex)).get();
}

void TTAPILine::FreeClients() {
  std::lock_guard lock(FClientsLock);
  while (!FClients.empty()) {
    std::unique_ptr<TTAPIClient> client = std::move(FClients.back());
    FClients.pop_back();
    client.reset();
  }
}

void TTAPILine::ReleaseClients() {
  FreeClients();
  // outside the lock: the shutdown waits for a callback that may be waiting for it
  if (!FKeepConnection) Close();
}

void TTAPILine::HandleCallback(std::uint32_t aDevice, std::uint32_t aMessage, TTAPIInstance aInstance,
                               std::uint32_t aParam1, std::uint32_t aParam2, std::uint32_t aParam3) {
  if (OnHandleCallback) OnHandleCallback(aDevice, aMessage, aInstance, aParam1, aParam2, aParam3);
  if (!IsClientMessage(aMessage)) return;
  std::lock_guard lock(FClientsLock);
  // by index: a client may add or free clients from its handler
  for (std::size_t i = 0; i < FClients.size(); ++i) {
    TTAPIClient* client = FClients[i].get();
    if (client->Instance() == aInstance) client->HandleMessage(aDevice, aMessage, aParam1, aParam2, aParam3);
  }
}

void TTAPILine::DoOpen() {
  TTAPIPlatform* platform = TAPIPlatform();
  std::uint32_t lineApp = 0;
  std::uint32_t numDevs = 0;
  CheckTAPI(platform->LineInitialize(lineApp, &LineCallback, FAppName, numDevs));
  FPlatform = platform;
  FLineApp = lineApp;
  FNumDevs = numDevs;
}

void TTAPILine::DoClose() {
  // after a failed registration there is no handle to give back
  if (!FPlatform) return;
  CheckTAPI(FPlatform->LineShutdown(FLineApp));
  FPlatform = nullptr;
  FLineApp = 0;
  FNumDevs = 0;
}

} // namespace lork
