#pragma once
// The desktop program's data module: owns the protocol client, the two loggers and the two
// timers, and binds them to the window-free core (TLORKDMCore), which does the open step,
// the event lines, the trace separators and the maintenance tick. What it adds is the Qt
// side: the timers, the loggers' log panes, the connection-time panel and the busy state of
// the main window. One instance, created before the main window and destroyed after it.
//
// Threads: lives on the GUI thread. The core's receive handlers run on the callback
// server's thread and only write to the loggers; everything that reaches a widget from
// here is queued to the GUI thread when it does not already run there.

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "app/LORKActions.h"
#include "app/LORKDMCore.h"
#include "lork/LORKClient.h"
#include "terminal/LogTerm.h"

namespace lork {

class TMemIniFile;
class TAutomation;
class TLORKForm;

class TLORKDM : public QObject {
  Q_OBJECT
public:
  explicit TLORKDM(TMemIniFile& aIni, QObject* aParent = nullptr);
  ~TLORKDM() override;

  TLORKClient& LORKClient() { return FLORKClient; }
  TFileTermLogger& HTTPLogger() { return FHTTPLogger; }
  TFileTermLogger& Logger() { return FLogger; }
  QTimer& Timer1() { return FTimer1; }
  QTimer& Timer2() { return FTimer2; }
  TLORKDMCore& Core() { return *FCore; }
  TLORKActions& Actions() { return *FActions; }
  TMemIniFile& Ini() { return FIni; }

  // Channel 1 of the event logger.
  void LogMessage(const std::string& aText) { FCore->LogMessage(aText); }
  void CheckConnection(bool aInquire) { FCore->CheckConnection(aInquire); }
  bool ReconnectPending() const { return FCore->ReconnectPending(); }
  void SetReconnectPending(bool aValue) { FCore->SetReconnectPending(aValue); }

  // The main window, once it exists: ties the loggers to its panes and lets the tick work.
  // nullptr unties them again, before the panes go.
  void SetForm(TLORKForm* aForm);

  // The program's automation server: the data module links its core to it (creations wait
  // for that), tells its objects of each open and close, and destroys the objects that are
  // left when it goes. nullptr (the default, and in the window tests) for none.
  void SetAutomation(TAutomation* aAutomation);
  TAutomation* Automation() const { return FAutomation; }
  // The automation objects that exist.
  int AutoObjectCount() const;
  TLORKForm* Form() const { return FForm; }

  // The clock of the connection-time display (Now unless replaced by a test).
  void SetClock(std::function<TDateTime()> aClock) { FClock = std::move(aClock); }

  // The timers' handlers.
  void Timer1Timer();
  void Timer2Timer();

signals:
  // After each open and close, on the GUI thread (the automation objects hear of it here).
  void ConnectionChanged();

private:
  void LORKClientConnectionChanged();
  void LORKClientBusyChanged(bool aBusy);

  TMemIniFile& FIni;
  TLORKClient FLORKClient;
  TFileTermLogger FHTTPLogger;
  TFileTermLogger FLogger;
  std::unique_ptr<TLORKDMCore> FCore;
  std::unique_ptr<TLORKActions> FActions;
  QTimer FTimer1;
  QTimer FTimer2;
  TLORKForm* FForm = nullptr;
  TAutomation* FAutomation = nullptr;
  std::function<TDateTime()> FClock;
  TSessionEventHub::TToken FEventsToken = 0;
};

// The program's one data module (set by main).
extern TLORKDM* LORKDM;

} // namespace lork
