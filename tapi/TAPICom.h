#pragma once
// The telephony line: a connection whose opening registers the program with the telephony
// service and whose closing deregisters it. While it is open, every line message the
// service delivers goes to OnHandleCallback and to the line's clients. One process-wide
// line exists for the whole run (TAPILine); nothing in the program opens it by itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connect/Connect.h"
#include "tapi/TAPI.h"
#include "tapi/TAPIPlatform.h"

namespace lork {

using TTAPIHandleCallback =
    std::function<void(std::uint32_t aDevice, std::uint32_t aMessage, TTAPIInstance aInstance,
                       std::uint32_t aParam1, std::uint32_t aParam2, std::uint32_t aParam3)>;

// An object served by the line (a device or a call). Its address is its identity and the
// callback instance of the telephony calls made for it.
class TTAPIClient {
public:
  virtual ~TTAPIClient() = default;
  TTAPIInstance Instance() const { return reinterpret_cast<TTAPIInstance>(this); }
  virtual void HandleMessage(std::uint32_t aDevice, std::uint32_t aMessage, std::uint32_t aParam1,
                             std::uint32_t aParam2, std::uint32_t aParam3) = 0;
};

class TTAPILine : public TConnection {
public:
  explicit TTAPILine(TComponent* aOwner = nullptr);
  ~TTAPILine() override;

  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool aValue) { FKeepConnection = aValue; }
  // The name under which the program registers; by default the program's file name.
  const std::string& AppName() const { return FAppName; }
  void SetAppName(const std::string& aName) { FAppName = aName; }

  std::uint32_t LineApp() const { return FLineApp; }
  std::uint32_t NumDevs() const { return FNumDevs; }

  // Runs on the service's thread; assign it while the line is closed.
  TTAPIHandleCallback OnHandleCallback;

  // The line owns its clients. Safe to call while callbacks are being delivered.
  TTAPIClient* AddClient(std::unique_ptr<TTAPIClient> aClient);
  int ClientCount() const;
  TTAPIClient* Clients(int aIndex) const;
  // Frees every client, last first; then closes the line unless KeepConnection is set.
  void ReleaseClients();

  // Passes one line message to the event and, for the messages that concern a line
  // device or a call, to every client whose identity is aInstance.
  virtual void HandleCallback(std::uint32_t aDevice, std::uint32_t aMessage, TTAPIInstance aInstance,
                              std::uint32_t aParam1, std::uint32_t aParam2, std::uint32_t aParam3);

protected:
  void DoOpen() override;
  void DoClose() override;

private:
  void FreeClients();

  bool FKeepConnection = false;
  std::string FAppName;
  std::uint32_t FLineApp = 0;
  std::uint32_t FNumDevs = 0;
  // The backend that registered the program; null while not registered.
  TTAPIPlatform* FPlatform = nullptr;
  // Callbacks read the clients on the service's thread while the program's thread may
  // add or free them; recursive, so that a client may add another from HandleMessage.
  mutable std::recursive_mutex FClientsLock;
  std::vector<std::unique_ptr<TTAPIClient>> FClients;
};

// The process-wide line, which receives every line callback.
TTAPILine* TAPILine();

// Where an exception lands that a callback handler let escape, since nothing may unwind
// into the telephony service. The program installs its global exception handler here;
// without one the message goes to standard error.
using TTAPIExceptionHandler = std::function<void(const Exception& E)>;
void SetTAPIExceptionHandler(TTAPIExceptionHandler aHandler);

} // namespace lork
