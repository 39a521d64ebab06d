#pragma once
// The operator's main window: two log panes, the input fields of every command, the command
// buttons, and Save/restore of the fields in the "LORK-Save" section of the INI file. It owns
// no protocol state: each button checks its input here and posts its command to the data
// module's session thread, where TLORKActions logs and calls the client; the window hears of
// the outcome through the data module's signals and the log panes, and never waits for an
// exchange. Input errors show in an error box titled with the application title; client
// failures are only logged.

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "desktop/BulkSendDialog.h"
#include "desktop/SettingsBinder.h"

class QAction;
class QMessageBox;

namespace Ui {
class TLORKForm;
}

namespace lork {

class TMemIniFile;
class TLORKDM;
class TTerminal;
class TBulkProgressPanel;

class TLORKForm : public QMainWindow {
  Q_OBJECT
public:
  // Ties the data module's loggers to the panes and restores the saved fields.
  explicit TLORKForm(TLORKDM& aDM, QWidget* aParent = nullptr);
  // Unties the loggers before the panes go.
  ~TLORKForm() override;

  Ui::TLORKForm& UI() const { return *FUI; }
  TTerminal* Log1() const;
  TTerminal* Log2() const;

  // Commands and Disconnect while the client is open; Connect and Setup while it is closed.
  void UpdateButtons();
  // Text of status-bar panel 0, 1 or 2.
  void SetStatusText(int aPanel, const std::string& aText);
  QString StatusText(int aPanel) const;
  // The outbox's panel: "Outbox: N"; hidden without an outbox.
  QString OutboxText() const;
  bool OutboxShown() const;
  // The busy cursor and "Working..." in panel 2 while a request runs on the session thread.
  void SetBusy(bool aBusy);
  // The box that shows an input error: title "LORK Client", the message and a full stop
  // (ShowErrorBox).
  void ShowError(const std::string& aMessage);

  // The SMS content: the decoded hexadecimal text when Binary, else the text.
  std::string GetMessageText() const;

  // --- handlers ------------------------------------------------------------------------
  // Named after what they do; the controls keep their names in LORKForm.ui (Button3 is
  // "&Transmit", TabSet1 the page tabs).
  void FormCreate();
  void ConnectButtonClick();
  void DisconnectButtonClick();
  void SetupButtonClick();
  void StatusBarClick();
  void PageTabClick();
  void MsgEditChange();
  void MsgHexEditChange();
  void BinaryClick();
  void ScoreAbsClick();
  void SaveClick();
  void AddNickClick();
  void TransmitClick();
  void CheckConnClick();
  void ModifyNickClick();
  void DeleteNickClick();
  void RetrieveNicksClick();
  void SetScoreClick();
  void GetScoreClick();
  void CreditClick();
  void SendMMSClick();
  // Help > About: the version and the third-party code linked in, with its licences.
  void AboutClick();

  // --- the window's frame (LORKFormFrame.cpp) ------------------------------------------
  // The text of the About box.
  static QString AboutText();
  // The file that keeps the window's geometry and splitter: beside the settings file, named
  // after it ("lork-client.INI" -> "lork-client.window.ini"); empty without a settings file.
  static QString WindowStateFile(const std::string& aIniFileName);
  // Neither "LORK-Client" nor "LORK" holds a key: a first start.
  static bool SettingsEmpty(const TMemIniFile& aIni);
  // The status-bar note and first log line of a first start.
  static const char* const SSettingsEmpty;
  // The menu's commands, also found by their object names ("ActionSettings", ...).
  QAction* SettingsAction() const { return FSettingsAction; }
  QAction* QuitAction() const { return FQuitAction; }
  QAction* ConnectAction() const { return FConnectAction; }
  QAction* DisconnectAction() const { return FDisconnectAction; }
  QAction* CheckAction() const { return FCheckAction; }
  QAction* AboutAction() const { return FAboutAction; }
  QAction* HistoryAction() const { return FHistoryAction; }
  QAction* BulkSendAction() const { return FBulkSendAction; }
  // File > Bulk send...'s dialog while it is open (one at a time), else nullptr.
  TBulkSendDialog* BulkSendDialog() const { return FBulkSendDialog; }
  // The rows of the bulk sends above the editors.
  TBulkProgressPanel* BulkProgress() const { return FBulkProgress; }
  // The journal's history window while it is open (one at a time), else nullptr.
  QWidget* HistoryWindow() const { return FHistory; }
  // The note under the editors about characters that the 8-bit fields left out.
  QLabel* EightBitNote() const { return FEightBitNote; }

protected:
  // Posts the close of the client and keeps the window until it is done; then, while
  // automation objects exist, asks whether to end the program (No keeps the window, with
  // the client closed).
  void closeEvent(QCloseEvent* aEvent) override;
  // The first show fits the window to its screen, its frame known by then.
  void showEvent(QShowEvent* aEvent) override;
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
  // Runs a handler; an exception that escapes it is shown in the error box.
  template <typename F>
  void Guard(F&& aHandler) {
    try {
      aHandler();
    } catch (const std::exception& e) {
      ShowError(e.what());
    }
  }
  std::string Number() const;
  std::string NickText() const;
  // Ties the fields of section "LORK-Save" to their keys (restored at creation, written by
  // "Save").
  void BindSavedFields();
  // The client has closed: ask (automation objects) and close the window.
  void FinishClose();
  // The menu bar and the keys of the tabs.
  void CreateMenus();
  // The default size (a whole event line, a readable trace), then what the last window
  // left, fitted to the screen.
  void RestoreWindowState();
  void SaveWindowState() const;
  void FitToScreen();
  // The line fields take 8-bit characters only; what they leave out, and what the MMS text
  // could send only as "?", is counted in the note.
  void GuardEightBit();
  void CharactersDropped(QWidget* aField, int aCount);
  void UpdateEightBitNote();
  void FirstStartNote();

  TLORKDM& FDM;
  TMemIniFile& FIni;
  std::unique_ptr<Ui::TLORKForm> FUI;
  TSettingsBinder FSaved;
  QLabel* FPanels[3] = {};
  QLabel* FOutboxPanel = nullptr;
  void SetOutboxLength(std::int64_t aLength);
  QString FHint;
  QAction* FSettingsAction = nullptr;
  QAction* FQuitAction = nullptr;
  QAction* FConnectAction = nullptr;
  QAction* FDisconnectAction = nullptr;
  QAction* FCheckAction = nullptr;
  QAction* FAboutAction = nullptr;
  QAction* FHistoryAction = nullptr;
  QAction* FBulkSendAction = nullptr;
  QPointer<TBulkSendDialog> FBulkSendDialog;
  std::unique_ptr<TBulkReader> FBulkReader; // the dialogs' reads; made with the first dialog
  TBulkProgressPanel* FBulkProgress = nullptr;
  QPointer<QWidget> FHistory;
  QLabel* FEightBitNote = nullptr;
  std::map<QWidget*, int> FDropped; // characters left out of each field (MMS: not sendable)
  int FBusyDepth = 0;
  bool FFitted = false;
  bool FSyncing = false; // the SMS editor is updating one of its own fields
  bool FClosing = false;        // a close waits for the session to close the client
  bool FCloseConfirmed = false; // ... and has been confirmed
};

} // namespace lork
