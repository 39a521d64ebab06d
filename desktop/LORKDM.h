#pragma once
// The desktop program's data module: the Qt side of the session. It owns the protocol client,
// the two loggers, the window-free core (TLORKDMCore: open step, event lines, trace
// separators, tick) and the session thread (TLORKSession) that runs every exchange and the
// maintenance tick. It observes the session's events once and turns those the window needs
// into signals on the GUI thread; the window connects to them and posts its commands here.
// It knows nothing of the window. One instance, created before the main window and destroyed
// after it.
//
// Threads: lives on the GUI thread. Posting and the snapshot never wait for an exchange; the
// signals and the completions of posted requests arrive queued on the GUI thread.

#include <QObject>
#include <QString>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/LORKDMCore.h"
#include "app/LORKSession.h"
#include "lork/LORKClient.h"
#include "terminal/LogTerm.h"

namespace lork {

class TMemIniFile;
class TAutomation;
class TTerminal;

class TLORKDM : public QObject {
  Q_OBJECT
public:
  explicit TLORKDM(TMemIniFile& aIni, QObject* aParent = nullptr);
  // Stops the session (the request in progress ends, the client logs out without the lines
  // of a close), then destroys the automation objects that are left.
  ~TLORKDM() override;

  TLORKClient& LORKClient() { return FLORKClient; }
  TFileTermLogger& HTTPLogger() { return FHTTPLogger; }
  TFileTermLogger& Logger() { return FLogger; }
  QTimer& Timer1() { return FTimer1; }
  TLORKDMCore& Core() { return *FCore; }
  TLORKSession& Session() { return *FSession; }
  TMemIniFile& Ini() { return FIni; }

  // --- the snapshot ---------------------------------------------------------------------------
  bool Active() const { return FSession->Active(); }
  bool ReconnectPending() const { return FSession->ReconnectPending(); }
  // Every request posted here has completed and its signals have been delivered.
  bool Settled() const { return FUnsettled == 0; }

  // Queues a request on the session thread. aDone, when given, hears the result on the GUI
  // thread, unless aContext has gone by then (or the data module goes first).
  void Post(TLORKSession::TRequest aRequest, QObject* aContext = nullptr, std::function<void(bool)> aDone = nullptr);

  // Runs aCall on the GUI thread, after everything handed over before it (the session's news
  // and the completions of posted requests go this way). From any thread.
  void RunOnGUIThread(std::function<void()> aCall);

  // The log panes of the main window, once it exists: the loggers write there too, and the
  // maintenance tick starts its work. nullptr unties them again, before the panes go.
  void SetPanes(TTerminal* aLog1, TTerminal* aLog2);

  // The program's automation server: the data module links its core to it (creations wait
  // for that; the objects hear of each open and close from the core's events) and destroys
  // the objects that are left when it goes. nullptr (the default, and in the window tests)
  // for none.
  void SetAutomation(TAutomation* aAutomation);
  TAutomation* Automation() const { return FAutomation; }
  // The automation objects that exist.
  int AutoObjectCount() const;

  // The clock of the connection-time display (Now unless replaced by a test).
  void SetClock(std::function<TDateTime()> aClock) { FClock = std::move(aClock); }

  // The connection-time display (Timer1, every second while connected): statusText(1, ...).
  void Timer1Timer();

signals:
  // After each open and close (a command's, the tick's or a reconnection's).
  void connectionChanged(bool aActive);
  // A request of the operator or of a program began (true) or ended (false).
  void busyChanged(bool aBusy);
  // A text for panel aPanel of the status bar: 0 a log that cannot be written, 1 the
  // connection time.
  void statusText(int aPanel, const QString& aText);
  // The messages waiting in the outbox, after each one queued and each one the session sent.
  void outboxLength(qint64 aLength);
  // A batch of a bulk send moved on (queued, a message sent, paused, resumed, cancelled; and
  // once for each batch left unfinished by an earlier run, after the journal opened); aRate
  // is the outbox's pace in messages per second.
  void batchProgress(qint64 aBatch, const lork::TJournalBatchCounts& aCounts, double aRate);

private:
  // Runs what RunOnGUIThread handed over. The hand-over is our own locked queue, not data
  // carried in Qt's event, so that the order between the threads is plain to see (and to
  // ThreadSanitizer, for which Qt's locks are invisible).
  Q_INVOKABLE void DrainInbox();
  // The session's events that the window hears of, on the GUI thread.
  void SessionEvent(const TSessionEvent& aEvent);
  // The open step's lookup of the stored password, asked on the session thread: the secret
  // store is asked on the GUI thread, and the session thread waits for the answer (never
  // the GUI thread for the session). Empty once the data module is going.
  std::string AskStoredPassword(const std::string& aIniFileName, const std::string& aUser);

  struct TAsk {
    std::mutex Lock;
    std::condition_variable Answered;
    bool Done = false;
    std::string Value;
  };

  TMemIniFile& FIni;
  TLORKClient FLORKClient;
  TFileTermLogger FHTTPLogger;
  TFileTermLogger FLogger;
  std::unique_ptr<TLORKDMCore> FCore;
  TSessionEventHub::TToken FEventsToken = 0;
  std::unique_ptr<TLORKSession> FSession;
  QTimer FTimer1;
  TAutomation* FAutomation = nullptr;
  std::function<TDateTime()> FClock;
  int FUnsettled = 0;
  std::mutex FInboxLock;
  std::deque<std::function<void()>> FInbox;
  std::mutex FAskLock;
  bool FAskCancelled = false;
  std::shared_ptr<TAsk> FAsk;
};

} // namespace lork
