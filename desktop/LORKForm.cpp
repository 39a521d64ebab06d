/*
 * The operator's main window. The constructor builds the panes, tabs, status panels and button
 * connections, then restores the saved fields and ties the loggers to the panes. Each command
 * handler runs inside Guard, checks its input on the GUI thread and posts a lambda to the data
 * module's session thread. That lambda carries copies of the field values, never the widgets. The
 * data module's signals come back to update the buttons, the busy cursor, the outbox panel and the
 * status texts. Closing takes two steps: closeEvent posts a disconnect, and FinishClose closes the
 * window again once that request completes.
 */
#include "desktop/LORKForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPalette>

#include "app/AppConsts.h"
#include "app/Outbox.h"
#include "automation/AutoConsts.h"
#include "desktop/BulkProgress.h"
#include "desktop/BulkSendDialog.h"
#include "desktop/ErrorBox.h"
#include "desktop/LORKDM.h"
#include "desktop/LORKSetDlg.h"
#include "desktop/QtText.h"
#include "support/AuxStr.h"
#include "support/IniFile.h"
#include "terminal/Terminal.h"
#include "ui_LORKForm.h"

namespace lork {

namespace {

// Only the part before '|' is shown, as the status bar's tooltip and, on a click, in panel 0;
// without a '|', indexOf gives -1 and QString::left(-1) returns the whole string.
constexpr const char* SVersionHint = "LORK client 1.00, a client of the LORK protocol|";
constexpr const char* SWorking = "Working...";
// Filled by SetOutboxLength, which narrows the 64-bit length to int for the %d.
constexpr const char* SOutboxLength = "Outbox: %d";
// Text mode allows 160 characters in MsgEdit; binary mode allows 140 bytes, so the hex field takes
// 2 * 140 = 280 digits.
constexpr int TextMaxLength = 160;
constexpr int BinaryMaxLength = 140;
// Each log pane keeps at most this many lines.
constexpr int LogMaxLines = 100;
// The Score box's minimum when Score.Abs is off; with it on, ScoreAbsClick raises the minimum to
// 0.
constexpr int ScoreMin = -32768;

} // namespace

TLORKForm::TLORKForm(TLORKDM& aDM, QWidget* aParent)
    : QMainWindow(aParent), FDM(aDM), FIni(aDM.Ini()), FUI(std::make_unique<Ui::TLORKForm>()), FSaved(ProtocolText, ProtocolBytes) {
  // Must come first: everything below reaches the widgets through FUI.
  FUI->setupUi(this);
  auto& ui = *FUI;

  ui.Log1->SetMaxLines(LogMaxLines);
  ui.Log2->SetMaxLines(LogMaxLines);
  GuardEightBit();
  FBulkProgress = new TBulkProgressPanel(FDM, ui.CentralWidget);
  // Under the log panes, over the number and the editors.
  ui.LeftArea->insertWidget(ui.LeftArea->indexOf(ui.Splitter1) + 1, FBulkProgress);

  // The tabs have no mnemonic of their own (theirs were Setup's, Message's and the number's):
  // Ctrl+PgDown/PgUp, Ctrl+Tab and Alt+1..3 select them (CreateMenus).
  ui.TabSet1->addTab(QStringLiteral("SMS"));
  ui.TabSet1->addTab(QStringLiteral("Nick/Score"));
  ui.TabSet1->addTab(QStringLiteral("MMS"));
  CreateMenus();

  // Panel 0 takes stretch factor 1 and no minimum width, so it absorbs spare width; panels 1 and 2
  // keep at least 80 pixels.
  const int widths[3] = {250, 80, 80};
  const Qt::Alignment aligns[3] = {Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignCenter, Qt::AlignRight | Qt::AlignVCenter};
  for (int i = 0; i < 3; ++i) {
    FPanels[i] = new QLabel(this);
    FPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    FPanels[i]->setAlignment(aligns[i]);
    FPanels[i]->setMinimumWidth(i == 0 ? 0 : widths[i]);
    FPanels[i]->setFrameShape(QFrame::Panel);
    FPanels[i]->setFrameShadow(QFrame::Sunken);
    ui.StatusBar->addWidget(FPanels[i], i == 0 ? 1 : 0);
  }
  // The outbox's length beside panel 0; no outbox (the journal off), no panel.
  FOutboxPanel = new QLabel(this);
  FOutboxPanel->setObjectName(QStringLiteral("StatusPanelOutbox"));
  FOutboxPanel->setAlignment(Qt::AlignCenter);
  FOutboxPanel->setMinimumWidth(80);
  FOutboxPanel->setFrameShape(QFrame::Panel);
  FOutboxPanel->setFrameShadow(QFrame::Sunken);
  // Index 1 places the outbox panel right after panel 0 and before the connection-time and busy
  // panels.
  ui.StatusBar->insertWidget(1, FOutboxPanel);
  // Shown with the first length the session reports (it opens the journal, off the
  // window's thread); without a journal there is none.
  FOutboxPanel->hide();
  ui.StatusBar->setSizeGripEnabled(true);
  FHint = ProtocolText(SVersionHint);
  ui.StatusBar->setToolTip(FHint.left(FHint.indexOf('|')));
  // Clicks on the bar or on any panel reach eventFilter, which shows the hint in panel 0.
  ui.StatusBar->installEventFilter(this);
  for (QLabel* panel : FPanels) panel->installEventFilter(this);

  // Guard turns an exception from a handler, such as a failed input check, into the error box.
  connect(ui.ConnectButton, &QPushButton::clicked, this, [this] { Guard([this] { ConnectButtonClick(); }); });
  connect(ui.DisconnectButton, &QPushButton::clicked, this, [this] { Guard([this] { DisconnectButtonClick(); }); });
  connect(ui.SetupButton, &QPushButton::clicked, this, [this] { Guard([this] { SetupButtonClick(); }); });
  connect(ui.TabSet1, &QTabBar::currentChanged, this, [this] { PageTabClick(); });
  connect(ui.MsgEdit, &QLineEdit::textChanged, this, [this] { MsgEditChange(); });
  connect(ui.MsgHexEdit, &QLineEdit::textChanged, this, [this] { MsgHexEditChange(); });
  connect(ui.Binary, &QCheckBox::toggled, this, [this] { BinaryClick(); });
  connect(ui.ScoreAbs, &QCheckBox::toggled, this, [this] { ScoreAbsClick(); });
  // Each command button paired with its handler, so that every one is connected through Guard in
  // the same way.
  const std::pair<QPushButton*, void (TLORKForm::*)()> commands[] = {
      {ui.Button1, &TLORKForm::SaveClick},           {ui.Button2, &TLORKForm::AddNickClick},
      {ui.Button3, &TLORKForm::TransmitClick},       {ui.Button4, &TLORKForm::CheckConnClick},
      {ui.Button5, &TLORKForm::ModifyNickClick},     {ui.Button6, &TLORKForm::DeleteNickClick},
      {ui.Button7, &TLORKForm::RetrieveNicksClick},  {ui.Button8, &TLORKForm::SetScoreClick},
      {ui.Button9, &TLORKForm::GetScoreClick},       {ui.Button10, &TLORKForm::CreditClick},
      {ui.Button12, &TLORKForm::SendMMSClick},
  };
  for (const auto& [button, handler] : commands)
    connect(button, &QPushButton::clicked, this, [this, handler = handler] { Guard([this, handler] { (this->*handler)(); }); });

  // The data module's news, queued to this (the GUI) thread.
  connect(&FDM, &TLORKDM::connectionChanged, this, [this] { UpdateButtons(); });
  connect(&FDM, &TLORKDM::busyChanged, this, [this](bool aBusy) { SetBusy(aBusy); });
  connect(&FDM, &TLORKDM::outboxLength, this, [this](qint64 aLength) { SetOutboxLength(aLength); });
  connect(&FDM, &TLORKDM::statusText, this, [this](int aPanel, const QString& aText) {
    // Panel numbers outside 0..2 are dropped.
    if (aPanel >= 0 && aPanel <= 2) FPanels[aPanel]->setText(aText);
  });

  // Fields are bound before FormCreate loads them. SetPanes comes last because a non-null Log1
  // marks the core ready, and the tick should start only once the window is complete.
  BindSavedFields();
  FormCreate();
  RestoreWindowState();
  FDM.SetPanes(ui.Log1, ui.Log2);
  FirstStartNote();
}

void TLORKForm::BindSavedFields() {
  auto& ui = *FUI;
  // Bound in the order they are restored: the editor's mode before the message, the
  // score's range (Score.Abs) before the score.
  FSaved.Bind(ui.MSISDN, SettingKey(SecSave, "MSISDN"));
  FSaved.Bind(ui.Binary, SettingKey(SecSave, "Binary"));
  // A table entry lives for the whole run: the handlers keep a pointer to it.
  const TSettingKey* message = &SettingKey(SecSave, "Message");
  FSaved.Bind(
      *message,
      [this, message](const TMemIniFile& aIni) {
        auto& ui = *FUI;
        // The editor's fields stay uncoupled until the mode is set (FormCreate).
        FSyncing = true;
        if (ui.Binary->isChecked()) {
          // Raised before setText, so that a shorter limit from the form cannot cut the saved
          // digits.
          ui.MsgHexEdit->setMaxLength(2 * BinaryMaxLength);
          ui.MsgHexEdit->setText(ProtocolText(TSettingsSchema::ReadText(aIni, *message)));
        } else {
          // In text mode the key holds hex, read back into the text field; in binary mode it holds
          // the digits as plain text.
          ui.MsgEdit->setText(ProtocolText(TSettingsSchema::ReadHex(aIni, *message)));
        }
        FSyncing = false;
      },
      [this, message](TSettingsWriter& aWriter) {
        // In binary mode the digits as typed, not a re-encoding of the text.
        auto& ui = *FUI;
        if (ui.Binary->isChecked()) aWriter.Text(*message, ProtocolBytes(ui.MsgHexEdit->text()));
        else aWriter.Hex(*message, ProtocolBytes(ui.MsgEdit->text()));
      });
  FSaved.Bind(ui.DeliveryReport, SettingKey(SecSave, "DeliveryReport"));
  FSaved.Bind(ui.VP, SettingKey(SecSave, "VP.Hours"));
  FSaved.Bind(ui.DCS, SettingKey(SecSave, "DCS"));
  FSaved.Bind(ui.Nick, SettingKey(SecSave, "Nick"));
  FSaved.Bind(ui.Nick2, SettingKey(SecSave, "Nick2"));
  FSaved.Bind(ui.ScoreAbs, SettingKey(SecSave, "Score.Abs"));
  FSaved.Bind(ui.Score, SettingKey(SecSave, "Score"));
  FSaved.Bind(ui.Billing, SettingKey(SecSave, "Billing"));
  FSaved.Bind(ui.EventBill, SettingKey(SecSave, "EventBill"));
  FSaved.Bind(ui.MMSText, SettingKey(SecSave, "MMS.Text"));
}

TLORKForm::~TLORKForm() {
  // Marks the core not ready and unties the loggers while the panes still exist.
  FDM.SetPanes(nullptr, nullptr);
  while (FBusyDepth > 0) SetBusy(false);
}

TTerminal* TLORKForm::Log1() const { return FUI->Log1; }
TTerminal* TLORKForm::Log2() const { return FUI->Log2; }

void TLORKForm::ShowError(const std::string& aMessage) { ShowErrorBox(this, aMessage); }

std::string TLORKForm::Number() const { return ProtocolBytes(FUI->MSISDN->text()); }
std::string TLORKForm::NickText() const { return ProtocolBytes(FUI->Nick->text()); }

std::string TLORKForm::GetMessageText() const {
  // Any exception from decoding the hex propagates; in TransmitClick, Guard shows it in the error
  // box.
  if (FUI->Binary->isChecked()) return HexStrToStr(ProtocolBytes(FUI->MsgHexEdit->text()));
  return ProtocolBytes(FUI->MsgEdit->text());
}

void TLORKForm::UpdateButtons() {
  // Reads the session's current state rather than the signal's argument. The command pages
  // (Notebook1) are hidden while closed.
  const bool active = FDM.Active();
  FUI->Notebook1->setVisible(active);
  FUI->ConnectButton->setEnabled(!active);
  FUI->SetupButton->setEnabled(!active);
  FUI->DisconnectButton->setEnabled(active);
  FSettingsAction->setEnabled(!active);
  FConnectAction->setEnabled(!active);
  FDisconnectAction->setEnabled(active);
  FCheckAction->setEnabled(active);
}

void TLORKForm::SetStatusText(int aPanel, const std::string& aText) {
  if (aPanel < 0 || aPanel > 2) return;
  FPanels[aPanel]->setText(ProtocolText(aText));
}

QString TLORKForm::OutboxText() const { return FOutboxPanel->text(); }
bool TLORKForm::OutboxShown() const { return !FOutboxPanel->isHidden(); }

void TLORKForm::SetOutboxLength(std::int64_t aLength) {
  // The panel stays hidden until the first length arrives.
  FOutboxPanel->show();
  FOutboxPanel->setText(QString::fromStdString(Format(SOutboxLength, static_cast<int>(aLength))));
}

QString TLORKForm::StatusText(int aPanel) const {
  return aPanel >= 0 && aPanel <= 2 ? FPanels[aPanel]->text() : QString();
}

void TLORKForm::SetBusy(bool aBusy) {
  if (aBusy) {
    // Calls nest. For example, true, true, false leaves the depth at 1 and the cursor busy; the
    // second false clears it. A false at depth 0 is ignored, so the override cursor is pushed and
    // restored only once.
    if (FBusyDepth++ > 0) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FPanels[2]->setText(ProtocolText(SWorking));
  } else {
    if (FBusyDepth == 0 || --FBusyDepth > 0) return;
    FPanels[2]->clear();
    QApplication::restoreOverrideCursor();
  }
}

void TLORKForm::FormCreate() {
  auto& ui = *FUI;
  ui.Notebook1->setCurrentIndex(0);
  UpdateButtons();

  // Loading may fire textChanged and toggled while FSyncing is set, so the calls below bring the
  // pages, palettes, length limits and mirrored fields in line with the restored values.
  FSaved.Load(FIni);

  PageTabClick();
  BinaryClick();
  ScoreAbsClick();
  MsgEditChange();
  // In binary mode the saved hex digits are the source, and the text field is rebuilt from them.
  if (ui.Binary->isChecked()) MsgHexEditChange();
}

void TLORKForm::closeEvent(QCloseEvent* aEvent) {
  if (FCloseConfirmed) {
    SaveWindowState();
    QMainWindow::closeEvent(aEvent);
    return;
  }
  // The window stays until the session has closed the client: the disconnect waits behind a
  // request in progress (at most that exchange's deadline), then logs out.
  aEvent->ignore();
  // Further close requests while the disconnect is pending are ignored.
  if (FClosing) return;
  FClosing = true;
  FDM.Post(
      [](TLORKActions& aActions) {
        aActions.Disconnect();
        return true;
      },
      this, [this](bool) { FinishClose(); });
}

void TLORKForm::FinishClose() {
  // Cleared first, so that after a No a later close can post again.
  FClosing = false;
  if (FDM.AutoObjectCount() > 0) {
    QMessageBox box(QMessageBox::Question, ProtocolText(SCOMServerWarningTitle),
                    ProtocolText(SCOMServerWarning), QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) return;
  }
  // Set only around the nested close(), so that this one call is accepted by closeEvent and the
  // next close starts over.
  FCloseConfirmed = true;
  close();
  FCloseConfirmed = false;
}

bool TLORKForm::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aEvent->type() == QEvent::MouseButtonPress &&
      (aWatched == FUI->StatusBar || aWatched == FPanels[0] || aWatched == FPanels[1] || aWatched == FPanels[2]))
    StatusBarClick();
  // The click is not consumed; the event still goes on to its target.
  return QMainWindow::eventFilter(aWatched, aEvent);
}

void TLORKForm::StatusBarClick() { FPanels[0]->setText(FHint.left(FHint.indexOf('|'))); }

void TLORKForm::ConnectButtonClick() {
  FDM.Post([](TLORKActions& aActions) { return aActions.Connect(); });
}

void TLORKForm::DisconnectButtonClick() {
  FDM.Post([](TLORKActions& aActions) {
    aActions.Disconnect();
    return true;
  });
}

void TLORKForm::SetupButtonClick() {
  TLORKSetupDlg::Execute(FIni, this);
  // Clears the first-start note once the dialog has left a key in the settings.
  if (FPanels[0]->text() == QString::fromLatin1(SSettingsEmpty) && !SettingsEmpty(FIni)) FPanels[0]->clear();
}

// TabSet1: both notebooks show the page of the selected tab.
void TLORKForm::PageTabClick() {
  const int index = FUI->TabSet1->currentIndex();
  // currentIndex is -1 when the bar has no tabs.
  if (index < 0) return;
  FUI->Notebook2->setCurrentIndex(index);
  FUI->Notebook1->setCurrentIndex(index);
}

void TLORKForm::MsgEditChange() {
  // The length always follows the text, even in binary mode or while syncing.
  FUI->MessageLength->setText(QString::number(FUI->MsgEdit->text().size()));
  if (FSyncing || FUI->Binary->isChecked()) return;
  FSyncing = true;
  FUI->MsgHexEdit->setText(ProtocolText(StrToHexStr(ProtocolBytes(FUI->MsgEdit->text()))));
  FSyncing = false;
}

void TLORKForm::MsgHexEditChange() {
  if (FSyncing || !FUI->Binary->isChecked()) return;
  FSyncing = true;
  try {
    // If decoding throws, for example while digits are still being typed, MsgEdit keeps its
    // previous text.
    FUI->MsgEdit->setText(ProtocolText(HexStrToStr(ProtocolBytes(FUI->MsgHexEdit->text()))));
  } catch (const std::exception&) {
  }
  FSyncing = false;
  FUI->MessageLength->setText(QString::number(FUI->MsgEdit->text().size()));
}

void TLORKForm::BinaryClick() {
  auto& ui = *FUI;
  const bool binary = ui.Binary->isChecked();
  // Read-only fields take the colour of the page behind them, writable ones the window's.
  const QPalette page = ui.SMSPage->palette();
  auto paint = [&](QLineEdit* aEdit, bool aWritable) {
    QPalette p = aEdit->palette();
    p.setColor(QPalette::Base, aWritable ? page.color(QPalette::Base) : page.color(QPalette::Window));
    aEdit->setPalette(p);
    aEdit->setReadOnly(!aWritable);
  };
  paint(ui.MsgEdit, !binary);
  paint(ui.MsgHexEdit, binary);
  FSyncing = true;
  // FSyncing stops the cut text's textChanged from overwriting the hex field: in binary mode the
  // hex digits are the source.
  ui.MsgEdit->setMaxLength(binary ? BinaryMaxLength : TextMaxLength); // cuts the text
  // 2 * 140 = 280 digits in binary mode, 2 * 160 = 320 in text mode.
  ui.MsgHexEdit->setMaxLength(2 * ui.MsgEdit->maxLength());
  FSyncing = false;
  ui.MessageLength->setText(QString::number(ui.MsgEdit->text().size()));
  // In text mode the hexadecimal form follows the (maybe cut) text.
  if (!binary) MsgEditChange();
}

void TLORKForm::ScoreAbsClick() { FUI->Score->setMinimum(FUI->ScoreAbs->isChecked() ? 0 : ScoreMin); }

// Button1 "Save"
void TLORKForm::SaveClick() {
  // Copies the bound fields into the in-memory settings, then writes them to disk.
  FSaved.Store(FIni);
  FIni.SaveToDisk();
}

// Button2 "Add nick"
void TLORKForm::AddNickClick() {
  // A failing check throws out through Guard before anything is posted.
  TLORKActions::CheckNumber(Number());
  TLORKActions::CheckNick(NickText());
  // The values are captured by copy, because the session thread runs the lambda later and must not
  // touch the widgets.
  FDM.Post([number = Number(), nick = NickText()](TLORKActions& a) { return a.AddNick(number, nick); });
}

// Button3 "Transmit"
void TLORKForm::TransmitClick() {
  auto& ui = *FUI;
  TLORKActions::CheckNumber(Number());
  TTransmitFields f;
  f.Number = Number();
  f.Message = GetMessageText();
  f.Binary = ui.Binary->isChecked();
  f.DeliveryReport = ui.DeliveryReport->isChecked();
  f.VPHours = ui.VP->value();
  f.DCSIndex = ui.DCS->currentIndex();
  f.BillKey = ProtocolBytes(ui.Billing->text());
  f.EventBill = ProtocolBytes(ui.EventBill->text());
  // All fields are read here on the GUI thread; the session thread sees only this copy.
  FDM.Post([f](TLORKActions& a) { return a.Transmit(f); });
}

// Button4 "Check conn."
void TLORKForm::CheckConnClick() {
  FDM.Post([](TLORKActions& a) { return a.CheckConn(); });
}

// Button5 "Modify nick"
void TLORKForm::ModifyNickClick() {
  const std::string newNick = ProtocolBytes(FUI->Nick2->text());
  TLORKActions::CheckNumber(Number());
  TLORKActions::CheckNick(NickText(), true, newNick);
  FDM.Post([number = Number(), nick = NickText(), newNick](TLORKActions& a) {
    return a.ModifyNick(number, nick, newNick);
  });
}

// Button6 "Delete nick"
void TLORKForm::DeleteNickClick() {
  TLORKActions::CheckNumber(Number());
  TLORKActions::CheckNick(NickText());
  FDM.Post([number = Number(), nick = NickText()](TLORKActions& a) { return a.DeleteNick(number, nick); });
}

// Button7 "Retrieve nicks": asks for a nick although it sends none.
void TLORKForm::RetrieveNicksClick() {
  TLORKActions::CheckNumber(Number());
  TLORKActions::CheckNick(NickText());
  FDM.Post([number = Number()](TLORKActions& a) { return a.RetrieveNicks(number); });
}

// Button8 "Set score"
void TLORKForm::SetScoreClick() {
  TLORKActions::CheckNumber(Number());
  TLORKActions::CheckNick(NickText());
  FDM.Post([number = Number(), nick = NickText(), value = FUI->Score->value(),
            absolute = FUI->ScoreAbs->isChecked()](TLORKActions& a) { return a.SetScore(number, nick, value, absolute); });
}

// Button9 "Get score"
void TLORKForm::GetScoreClick() {
  TLORKActions::CheckNumber(Number());
  TLORKActions::CheckNick(NickText());
  FDM.Post([number = Number(), nick = NickText()](TLORKActions& a) { return a.GetScore(number, nick); });
}

// Button10 "Credit"
void TLORKForm::CreditClick() {
  TLORKActions::CheckNumber(Number());
  FDM.Post([number = Number(), eventBill = ProtocolBytes(FUI->EventBill->text())](TLORKActions& a) {
    return a.Credit(number, eventBill);
  });
}

// Button12 "Send MMS": the lines of the MMS text joined with CR LF.
void TLORKForm::SendMMSClick() {
  const QString text = FUI->MMSText->toPlainText();
  // toPlainText separates lines with '\n', so "a\nb" is sent as "a\r\nb".
  const std::string content = ProtocolBytes(text.split(QLatin1Char('\n')).join(QStringLiteral("\r\n")));
  TLORKActions::CheckNumber(Number());
  FDM.Post([number = Number(), eventBill = ProtocolBytes(FUI->EventBill->text()),
            billKey = ProtocolBytes(FUI->Billing->text()),
            content](TLORKActions& a) { return a.SendMMS(number, eventBill, billKey, content); });
}

} // namespace lork
