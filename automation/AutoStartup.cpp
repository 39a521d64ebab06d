/*
 * Carries automation from the parsed switches to the server. The constructor only parses the
 * switches and builds the registration, Register runs the registration step, and Start creates the
 * server once and starts it. The data module calls are forwarded to the server's object list; each
 * of them does nothing until Start has made a server.
 */
#include "automation/AutoStartup.h"

#include "support/SysUtils.h"

namespace lork {

namespace {
TAutoRegistration MakeRegistration(std::string aProgramPath, std::string aIniSwitch) {
  TAutoRegistration r;
  // The bus name comes from the INI switch, so each INI file gets its own name.
  r.BusName = AutomationBusName(aIniSwitch);
  r.ProgramPath = std::move(aProgramPath);
  r.IniSwitch = std::move(aIniSwitch);
  r.BuildTree = RunFromBuildTree();
  return r;
}
} // namespace

TAutomation::TAutomation(const std::vector<std::string>& aParams, std::string aProgramPath, std::string aIniSwitch)
    : FSwitches(ParseAutoSwitches(aParams)),
      FRegistration(MakeRegistration(std::move(aProgramPath), std::move(aIniSwitch))) {}

std::optional<int> TAutomation::Register(std::ostream& aErr) {
  return AutomationRegistrationStep(FSwitches, FRegistration, aErr);
}

bool TAutomation::Start(std::ostream& aErr) {
  // The server is made only once, so a Start after a failed one reuses it.
  if (!FServer) {
    FServer = std::make_unique<TAutoServer>(FRegistration.BusName);
    FServer->OnLastRelease = [this] {
      // The end is passed on only in an automation start; a plain start keeps running when its
      // last object goes.
      if (AutomationStart() && OnLastRelease) OnLastRelease();
    };
  }
  try {
    FServer->Start();
    return true;
  } catch (const Exception& e) {
    aErr << e.Message() << std::endl;
    return false;
  }
}

void TAutomation::Stop() {
  if (FServer) FServer->Stop();
}

void TAutomation::AttachDataModule(TLORKDMCore& aCore) {
  if (FServer) FServer->AutoObjects().SetDataModule(&aCore);
}

void TAutomation::DetachDataModule() {
  if (FServer) FServer->AutoObjects().SetDataModule(nullptr);
}

void TAutomation::DestroyObjects() {
  if (FServer) FServer->DestroyObjects();
}

int TAutomation::ObjectCount() const { return FServer ? FServer->AutoObjects().Count() : 0; }

} // namespace lork
