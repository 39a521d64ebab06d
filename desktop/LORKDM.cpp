#include "desktop/LORKDM.h"

#include <QPointer>
#include <QThread>

#include "app/Outbox.h"
#include "automation/AutoStartup.h"
#include "desktop/QtText.h"
#include "desktop/SecretStore.h"
#include "support/IniFile.h"
#include "terminal/Terminal.h"

namespace lork {

namespace {
constexpr int ConnectionTimeInterval = 1000; // ms
} // namespace

TLORKDM::TLORKDM(TMemIniFile& aIni, QObject* aParent) : QObject(aParent), FIni(aIni) {
  FCore = std::make_unique<TLORKDMCore>(FLORKClient, FLogger, FHTTPLogger, FIni);
  FHTTPLogger.SetTermChar(true);
  FLogger.SetTermChar(false);
  // Ticks wait for the main window's panes.
  FCore->SetReady(false);
  FCore->OnStoredPassword = [this](const std::string& aIniFileName, const std::string& aUser) {
    return AskStoredPassword(aIniFileName, aUser);
  };
  // Only what the window shows crosses to the GUI thread; the platform's deliveries reach
  // it through the log panes.
  FEventsToken = FCore->Events().Subscribe([this](const TSessionEvent& aEvent) {
    if (std::holds_alternative<TEvConnected>(aEvent) || std::holds_alternative<TEvDisconnected>(aEvent) ||
        std::holds_alternative<TEvBusy>(aEvent) || std::holds_alternative<TEvIdle>(aEvent) ||
        std::holds_alternative<TEvLogFailure>(aEvent) || std::holds_alternative<TEvJournalFailure>(aEvent) ||
        std::holds_alternative<TEvOutboxChanged>(aEvent) || std::holds_alternative<TEvBatchProgress>(aEvent))
      RunOnGUIThread([this, aEvent] { SessionEvent(aEvent); });
  });
  FSession = std::make_unique<TLORKSession>(*FCore);
  // The journal's file is opened (and pruned, or waited for while another program holds
  // it) on the session thread, first of all its work; the window learns of it by events.
  // What it needs of the settings is copied here: the window may save them meanwhile.
  Post([core = FCore.get(), settings = FIni](TLORKActions& aActions) {
    core->OpenJournal(settings);
    if (TOutbox* outbox = core->Outbox()) core->Events().Publish(TEvOutboxChanged{outbox->Length()});
    aActions.PublishOpenBatches();
    return true;
  });

  FTimer1.setInterval(ConnectionTimeInterval);
  connect(&FTimer1, &QTimer::timeout, this, &TLORKDM::Timer1Timer);
}

TLORKDM::~TLORKDM() {
  FTimer1.stop();
  {
    // An open that waits for the stored password gives up now.
    std::lock_guard<std::mutex> g(FAskLock);
    FAskCancelled = true;
    if (FAsk) {
      std::lock_guard<std::mutex> a(FAsk->Lock);
      FAsk->Done = true;
      FAsk->Answered.notify_all();
    }
  }
  // The automation objects stop asking the core before it goes ...
  if (FAutomation) FAutomation->DetachDataModule();
  FSession.reset(); // the request in progress ends; the client closes without logging
  FCore->Events().Unsubscribe(FEventsToken);
  // ... and those that are left go after the client has closed.
  if (FAutomation) FAutomation->DestroyObjects();
  FCore.reset();
  FLogger.SetTerminal(nullptr);
  FHTTPLogger.SetTerminal(nullptr);
}

void TLORKDM::Post(TLORKSession::TRequest aRequest, QObject* aContext, std::function<void(bool)> aDone) {
  ++FUnsettled;
  QPointer<QObject> context(aContext);
  const bool hasContext = aContext != nullptr;
  FSession->Post(std::move(aRequest), [this, context, hasContext, done = std::move(aDone)](bool aOk) {
    // Behind the news of the request's own events.
    RunOnGUIThread([this, context, hasContext, done, aOk] {
      --FUnsettled;
      if (done && (!hasContext || context)) done(aOk);
    });
  });
}

void TLORKDM::RunOnGUIThread(std::function<void()> aCall) {
  {
    std::lock_guard<std::mutex> g(FInboxLock);
    FInbox.push_back(std::move(aCall));
  }
  QMetaObject::invokeMethod(this, "DrainInbox", Qt::QueuedConnection);
}

void TLORKDM::DrainInbox() {
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> g(FInboxLock);
      if (FInbox.empty()) return;
      call = std::move(FInbox.front());
      FInbox.pop_front();
    }
    call();
  }
}

void TLORKDM::SessionEvent(const TSessionEvent& aEvent) {
  if (std::holds_alternative<TEvConnected>(aEvent)) {
    FTimer1.start();
    emit connectionChanged(true);
  } else if (std::holds_alternative<TEvDisconnected>(aEvent)) {
    FTimer1.stop();
    emit connectionChanged(false);
  } else if (std::holds_alternative<TEvBusy>(aEvent)) {
    emit busyChanged(true);
  } else if (std::holds_alternative<TEvIdle>(aEvent)) {
    emit busyChanged(false);
  } else if (const auto* failure = std::get_if<TEvLogFailure>(&aEvent)) {
    // A log file that cannot be written keeps its lines from the pane as well; say so where
    // the operator looks.
    emit statusText(0, ProtocolText(failure->Message));
  } else if (const auto* failure = std::get_if<TEvJournalFailure>(&aEvent)) {
    // Messages go on without their record: the operator must know.
    emit statusText(0, ProtocolText(failure->Message));
  } else if (const auto* outbox = std::get_if<TEvOutboxChanged>(&aEvent)) {
    emit outboxLength(outbox->Length);
  } else if (const auto* progress = std::get_if<TEvBatchProgress>(&aEvent)) {
    emit batchProgress(progress->Batch, progress->Counts, progress->Rate);
  }
}

std::string TLORKDM::AskStoredPassword(const std::string& aIniFileName, const std::string& aUser) {
  if (QThread::currentThread() == thread()) return StoredPassword(aIniFileName, aUser);
  auto ask = std::make_shared<TAsk>();
  {
    std::lock_guard<std::mutex> g(FAskLock);
    if (FAskCancelled) return std::string();
    FAsk = ask;
  }
  RunOnGUIThread([ask, aIniFileName, aUser] {
    std::string value = StoredPassword(aIniFileName, aUser);
    std::lock_guard<std::mutex> a(ask->Lock);
    ask->Value = std::move(value);
    ask->Done = true;
    ask->Answered.notify_all();
  });
  std::string value;
  {
    std::unique_lock<std::mutex> a(ask->Lock);
    ask->Answered.wait(a, [&] { return ask->Done; });
    value = ask->Value;
  }
  std::lock_guard<std::mutex> g(FAskLock);
  if (FAsk == ask) FAsk.reset();
  return value;
}

void TLORKDM::SetAutomation(TAutomation* aAutomation) {
  if (FAutomation) FAutomation->DetachDataModule();
  FAutomation = aAutomation;
  if (FAutomation) FAutomation->AttachDataModule(*FCore);
}

int TLORKDM::AutoObjectCount() const { return FAutomation ? FAutomation->ObjectCount() : 0; }

void TLORKDM::SetPanes(TTerminal* aLog1, TTerminal* aLog2) {
  FLogger.SetTerminal(aLog1);
  FHTTPLogger.SetTerminal(aLog2);
  FCore->SetReady(aLog1 != nullptr);
}

void TLORKDM::Timer1Timer() {
  if (!FCore->Ready()) return; // no window yet
  const TDateTime now = FClock ? FClock() : Now();
  emit statusText(1, ProtocolText(FCore->ConnectionTimeText(now)));
}

} // namespace lork
