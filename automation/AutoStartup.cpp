#include "automation/AutoStartup.h"

#include "support/SysUtils.h"

namespace lork {

namespace {
TAutoRegistration MakeRegistration(std::string aProgramPath, std::string aIniSwitch) {
  TAutoRegistration r;
  r.BusName = AutomationBusName(aIniSwitch);
  r.ProgramPath = std::move(aProgramPath);
  r.IniSwitch = std::move(aIniSwitch);
  return r;
}
} // namespace

TAutomation::TAutomation(const std::vector<std::string>& aParams, std::string aProgramPath, std::string aIniSwitch)
    : FSwitches(ParseAutoSwitches(aParams)),
      FRegistration(MakeRegistration(std::move(aProgramPath), std::move(aIniSwitch))),
      FServer(FRegistration.BusName) {
  FServer.OnLastRelease = [this] {
    if (AutomationStart() && OnLastRelease) OnLastRelease();
  };
}

std::optional<int> TAutomation::Register(std::ostream& aErr) {
  return AutomationRegistrationStep(FSwitches, FRegistration, aErr);
}

bool TAutomation::Start(std::ostream& aErr) {
  try {
    FServer.Start();
    return true;
  } catch (const Exception& e) {
    aErr << e.Message() << std::endl;
    return false;
  }
}

void TAutomation::AttachDataModule(TLORKDMCore& aCore) { FServer.AutoObjects().SetDataModule(&aCore); }

void TAutomation::DetachDataModule() {
  FServer.AutoObjects().SetDataModule(nullptr);
  FServer.DestroyObjects();
}

int TAutomation::ObjectCount() const { return FServer.AutoObjects().Count(); }

} // namespace lork
