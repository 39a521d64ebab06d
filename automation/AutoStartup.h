#pragma once
// The program's automation from start-up to shutdown: the switches, the registration step
// (which ends the process under "REGSERVER" and "UNREGSERVER"), the server under the
// instance's bus name, the link to the data module, and the end of an automation start
// when its last object goes. The desktop program drives it from main; the data module
// attaches its core when it is created and detaches it when it goes. Until Start nothing of
// Qt is made, so that the registration step runs before there is an application object
// (and without a display).

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/LORKDMCore.h"
#include "automation/AutoRegistration.h"
#include "automation/LORKAuto.h"

namespace lork {

class TAutomation {
public:
  // aParams: the program's parameters after the program itself; aProgramPath: its full
  // path; aIniSwitch: the value of the "I:" switch, empty when it was not given.
  TAutomation(const std::vector<std::string>& aParams, std::string aProgramPath, std::string aIniSwitch);

  const TAutoSwitches& Switches() const { return FSwitches; }
  const TAutoRegistration& Registration() const { return FRegistration; }
  // Started by the bus (or a client) for an automation client: the process ends when the
  // last object goes.
  bool AutomationStart() const { return FSwitches.Automation; }

  // Start-up's registration step: the exit code when the process ends here.
  std::optional<int> Register(std::ostream& aErr);
  // Makes the factory available under the instance's bus name (needs the application
  // object). When that fails (no session bus, the name owned by another instance) the
  // reason goes to aErr and the program runs on without automation; returns whether the
  // server runs.
  bool Start(std::ostream& aErr);
  // Destroys the objects that are left, gives the name back and ends the bus thread.
  void Stop();

  // The data module's core comes: creations waiting for it go on.
  void AttachDataModule(TLORKDMCore& aCore);
  // The data module goes: creations are refused from now on (call it before the core goes).
  void DetachDataModule();
  // Destroys the objects that are left (the data module's teardown, after it closed the
  // client); that is not a release.
  void DestroyObjects();
  // The objects that exist (closing the window asks before it ends them).
  int ObjectCount() const;

  // The server once Start has run, else nullptr.
  TAutoServer* Server() { return FServer.get(); }

  // In an automation start, after the last object has been released or its creator has
  // left the bus; called on the bus thread (the caller queues the end to its GUI thread).
  std::function<void()> OnLastRelease;

private:
  TAutoSwitches FSwitches;
  TAutoRegistration FRegistration;
  std::unique_ptr<TAutoServer> FServer;
};

} // namespace lork
