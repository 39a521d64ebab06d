#include "desktop/LORKDM.h"

#include <QThread>

#include "automation/AutoStartup.h"
#include "desktop/LORKForm.h"
#include "desktop/SecretStore.h"
#include "support/IniFile.h"
#include "terminal/Terminal.h"

namespace lork {

TLORKDM* LORKDM = nullptr;

namespace {
constexpr int ConnectionTimeInterval = 1000; // ms
constexpr int TickInterval = 200;            // ms
} // namespace

TLORKDM::TLORKDM(TMemIniFile& aIni, QObject* aParent) : QObject(aParent), FIni(aIni) {
  FCore = std::make_unique<TLORKDMCore>(FLORKClient, FLogger, FHTTPLogger, FIni);
  FActions = std::make_unique<TLORKActions>(*FCore);
  FHTTPLogger.SetTermChar(true);
  FLogger.SetTermChar(false);
  // Ticks wait for the main window.
  FCore->SetReady(false);
  FEventsToken = FCore->Events().Subscribe([this](const TSessionEvent& aEvent) {
    if (std::holds_alternative<TEvConnected>(aEvent) || std::holds_alternative<TEvDisconnected>(aEvent))
      LORKClientConnectionChanged();
  });
  // The login password from the secret store when the settings file holds none.
  FCore->OnStoredPassword = StoredPassword;
  // A log file that cannot be written keeps its lines from the pane as well; say so where the
  // operator looks (from any thread: the callback thread logs too).
  FCore->OnLogFailure = [this](const std::string& aMessage) {
    QMetaObject::invokeMethod(
        this, [this, aMessage] { if (FForm) FForm->SetStatusText(0, aMessage); }, Qt::QueuedConnection);
  };
  FLORKClient.OnBusyChanged = [this](TComponent*, bool aBusy) { LORKClientBusyChanged(aBusy); };

  FTimer1.setInterval(ConnectionTimeInterval);
  connect(&FTimer1, &QTimer::timeout, this, &TLORKDM::Timer1Timer);
  FTimer2.setInterval(TickInterval);
  connect(&FTimer2, &QTimer::timeout, this, &TLORKDM::Timer2Timer);
  FTimer2.start();
}

TLORKDM::~TLORKDM() {
  FTimer1.stop();
  FTimer2.stop();
  FLORKClient.OnBusyChanged = nullptr;
  FCore->Events().Unsubscribe(FEventsToken);
  // OnLogFailure stays until the core has gone: the callback thread may still trace until
  // the client closes, and a report queued for this object dies with it.
  FActions.reset();
  // The automation objects stop asking the core before it goes ...
  if (FAutomation) FAutomation->DetachDataModule();
  FCore.reset(); // closes the client without logging; the callback thread ends here
  // ... and those that are left go after the client has closed.
  if (FAutomation) FAutomation->DestroyObjects();
  FLogger.SetTerminal(nullptr);
  FHTTPLogger.SetTerminal(nullptr);
  if (LORKDM == this) LORKDM = nullptr;
}

void TLORKDM::SetAutomation(TAutomation* aAutomation) {
  if (FAutomation) FAutomation->DetachDataModule();
  FAutomation = aAutomation;
  if (FAutomation) FAutomation->AttachDataModule(*FCore);
}

int TLORKDM::AutoObjectCount() const { return FAutomation ? FAutomation->ObjectCount() : 0; }

void TLORKDM::SetForm(TLORKForm* aForm) {
  FForm = aForm;
  FLogger.SetTerminal(aForm ? aForm->Log1() : nullptr);
  FHTTPLogger.SetTerminal(aForm ? aForm->Log2() : nullptr);
  FCore->SetReady(aForm != nullptr);
}

void TLORKDM::Timer1Timer() {
  if (!FForm) return;
  const TDateTime now = FClock ? FClock() : Now();
  FForm->SetStatusText(1, FCore->ConnectionTimeText(now));
}

void TLORKDM::Timer2Timer() {
  // A command that must not meet a tick has switched the tick off; a tick still running
  // (a message box inside it runs the event loop) is not entered again.
  if (!FCore->Ready() || !FCore->TickEnabled() || FCore->TickBusy()) return;
  FTimer2.stop();
  FCore->Tick();
  FTimer2.start();
}

void TLORKDM::LORKClientConnectionChanged() {
  // Opens and closes run on the GUI thread; should one ever come from another thread,
  // its window work waits for the GUI thread.
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, [this] { LORKClientConnectionChanged(); }, Qt::QueuedConnection);
    return;
  }
  if (FLORKClient.Active())
    FTimer1.start();
  else
    FTimer1.stop();
  if (FForm) FForm->UpdateButtons();
  emit ConnectionChanged();
}

void TLORKDM::LORKClientBusyChanged(bool aBusy) {
  if (QThread::currentThread() != thread()) return; // only the GUI thread's exchanges block the window
  if (FForm) FForm->SetBusy(aBusy);
}

} // namespace lork
