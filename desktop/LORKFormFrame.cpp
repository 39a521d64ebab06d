// The main window's frame: the menu bar and keys, the size and the remembered geometry, the
// first-start note and the note of characters the 8-bit fields cannot take.

#include <QAction>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeySequence>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QValidator>
#include <algorithm>
#include <functional>

#include "app/SettingsSchema.h"
#include "desktop/BulkSendDialog.h"
#include "desktop/HistoryPage.h"
#include "desktop/LORKDM.h"
#include "desktop/LORKForm.h"
#include "desktop/QtText.h"
#include "dist/LinkedLibraries.h"
#include "support/IniFile.h"
#include "support/StringList.h"
#include "terminal/Terminal.h"
#include "ui_LORKForm.h"

namespace lork {

// Shown in the first status panel and written to the log by FirstStartNote, only when neither
// settings section holds a key line.
const char* const TLORKForm::SSettingsEmpty = "The settings are empty: enter them with File > Settings... (Ctrl+,)";

namespace {

// Characters in an event line that the default width shows whole (time stamp included).
constexpr int EventLineChars = 132;
// The starting height in pixels; RestoreWindowState cuts it down to the screen's available height.
constexpr int DefaultHeight = 660;
// With 500 pixels of panes, the splitter gives the first pane 300 and the second 200.
constexpr int TracePaneShare = 40; // percent of the panes' height

// Takes the 8-bit characters of what is typed or pasted and leaves out the rest, telling
// how many it left out (the protocol's text is 8-bit: byte n is U+00nn).
class TEightBitValidator : public QValidator {
public:
  // aDropped is called with the count each time validate removes characters. GuardEightBit parents
  // each validator to the field it guards.
  TEightBitValidator(std::function<void(int)> aDropped, QObject* aParent)
      : QValidator(aParent), FDropped(std::move(aDropped)) {}

  // Rebuilds the text from the code units at or below 0xFF and moves the cursor back by each unit
  // removed before it. It always answers Acceptable, so the field takes the stripped text instead
  // of refusing the edit. Example: "aé€b" with the cursor at 4 keeps "aéb", puts the cursor at 3
  // and reports one dropped.
  State validate(QString& aInput, int& aPos) const override {
    int dropped = 0;
    int pos = aPos;
    QString kept;
    kept.reserve(aInput.size());
    for (qsizetype i = 0; i < aInput.size(); ++i) {
      const QChar c = aInput.at(i);
      if (c.unicode() <= 0xFF) {
        kept += c;
        continue;
      }
      // A surrogate pair is one character.
      const int units = c.isHighSurrogate() && i + 1 < aInput.size() && aInput.at(i + 1).isLowSurrogate() ? 2 : 1;
      // Only units before the cursor shift it. Units dropped after it leave its place as it was.
      if (i < aPos) pos -= units;
      // Steps over the low surrogate as well, so a pair is dropped whole and counted once.
      i += units - 1;
      ++dropped;
    }
    // When nothing was dropped, the input and cursor stay untouched and no callback runs, so plain
    // typing never redraws the note.
    if (dropped > 0) {
      aInput = kept;
      // The clamp keeps the cursor inside the shortened text.
      aPos = std::clamp(pos, 0, static_cast<int>(kept.size()));
      // Reaches CharactersDropped, which adds this count to the field's running total.
      FDropped(dropped);
    }
    return Acceptable;
  }

private:
  std::function<void(int)> FDropped;
};

// Characters of aText beyond 8 bits (a surrogate pair counts once).
int WideCharacters(const QString& aText) {
  // Counts high surrogates and the other units above 0xFF, but skips low surrogates. A two-unit
  // emoji therefore counts 1, and "é€" counts 1.
  int count = 0;
  for (qsizetype i = 0; i < aText.size(); ++i) {
    const QChar c = aText.at(i);
    if (c.unicode() <= 0xFF || c.isLowSurrogate()) continue;
    ++count;
  }
  return count;
}

// A section counts as set only when one of its lines holds '='. A section that exists but has no
// key=value line counts as empty.
bool HasKeys(const TMemIniFile& aIni, const char* aSection) {
  TStringList lines;
  aIni.ReadSectionLines(aSection, lines);
  for (int i = 0; i < lines.Count(); ++i)
    if (lines[i].find('=') != std::string::npos) return true;
  return false;
}

} // namespace

// Each entry of LinkedLibraries becomes a line "  Name Version: Licence, How (Programs)". The
// version is left out when its text is empty, as the test of its first character shows.
QString TLORKForm::AboutText() {
  QString text = QStringLiteral("LORK Client %1\nA client of the LORK protocol.\n\nLinked in:\n").arg(QStringLiteral(LORK_VERSION));
  for (const TLinkedLibrary& library : LinkedLibraries) {
    text += QStringLiteral("  %1").arg(QString::fromUtf8(library.Name));
    if (*library.Version) text += QStringLiteral(" %1").arg(QString::fromUtf8(library.Version));
    text += QStringLiteral(": %1, %2 (%3)\n")
                .arg(QString::fromUtf8(library.Licence), QString::fromUtf8(library.How), QString::fromUtf8(library.Programs));
  }
  text += QStringLiteral("\nThe licence texts are in /usr/share/doc/lork-client/copyright.");
  return text;
}

// open() shows the box window-modal and returns at once. WA_DeleteOnClose frees it when it closes,
// so each click builds a new box.
void TLORKForm::AboutClick() {
  auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("About LORK Client"), AboutText(), QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("AboutBox"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

// Puts the state file beside the INI file, dropping only its last suffix: "/etc/lork/a.b.ini"
// gives "/etc/lork/a.b.window.ini". An empty INI name gives an empty text, which both callers take
// as "no state file".
QString TLORKForm::WindowStateFile(const std::string& aIniFileName) {
  if (aIniFileName.empty()) return {};
  const QFileInfo ini(FileNameText(aIniFileName));
  return ini.absolutePath() + QLatin1Char('/') + ini.completeBaseName() + QStringLiteral(".window.ini");
}

// True only when neither the client section nor the connection section holds a key line.
bool TLORKForm::SettingsEmpty(const TMemIniFile& aIni) { return !HasKeys(aIni, SecClient) && !HasKeys(aIni, SecLORK); }

// Each action gets an object name for lookup, its shortcut (Connect, Disconnect and About have
// none) and a handler. The menus keep the pointers in the F...Action members.
void TLORKForm::CreateMenus() {
  auto& ui = *FUI;
  auto action = [this](QMenu* aMenu, const char* aName, const QString& aText, const QKeySequence& aKeys,
                       std::function<void()> aHandler) {
    QAction* a = aMenu->addAction(aText);
    a->setObjectName(QString::fromLatin1(aName));
    a->setShortcut(aKeys);
    // Every menu handler runs through Guard, not directly.
    connect(a, &QAction::triggered, this, [this, aHandler] { Guard(aHandler); });
    return a;
  };
  // "C&onnection": Alt+C is Connect's.
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  FSettingsAction = action(file, "ActionSettings", QStringLiteral("&Settings..."), QKeySequence(QStringLiteral("Ctrl+,")),
                           [this] { SetupButtonClick(); });
  // The journal's history in a window of its own, opened once and brought forward after.
  FHistoryAction = action(file, "ActionHistory", QStringLiteral("&History..."), QKeySequence(QStringLiteral("Ctrl+H")),
                          [this] {
                            // The history window is built on the first click from FIni; later
                            // clicks reuse it and only bring it forward.
                            if (!FHistory) FHistory = ShowHistoryWindow(FIni, this);
                            FHistory->show();
                            FHistory->raise();
                            FHistory->activateWindow();
                          });
  // A bulk send: its dialog is window-modal; the batch's row shows in the window after it.
  FBulkSendAction = action(file, "ActionBulkSend", QStringLiteral("&Bulk send..."), QKeySequence(QStringLiteral("Ctrl+B")),
                           [this] {
                             // A dialog is built only while FBulkSendDialog is null. The bulk
                             // reader is made once and kept in FBulkReader, so later dialogs share
                             // it.
                             if (!FBulkSendDialog) {
                               if (!FBulkReader) FBulkReader = std::make_unique<TBulkReader>();
                               FBulkSendDialog = new TBulkSendDialog(FDM, *FBulkReader, this);
                               FBulkSendDialog->setAttribute(Qt::WA_DeleteOnClose);
                             }
                             FBulkSendDialog->open();
                           });
  file->addSeparator();
  // Quit goes through close(), so the window's close handling runs just as it does for the title
  // bar button.
  FQuitAction = action(file, "ActionQuit", QStringLiteral("&Quit"), QKeySequence(QStringLiteral("Ctrl+Q")), [this] { close(); });
  QMenu* connection = menuBar()->addMenu(QStringLiteral("C&onnection"));
  FConnectAction = action(connection, "ActionConnect", QStringLiteral("&Connect"), {}, [this] { ConnectButtonClick(); });
  FDisconnectAction = action(connection, "ActionDisconnect", QStringLiteral("&Disconnect"), {}, [this] { DisconnectButtonClick(); });
  FCheckAction = action(connection, "ActionCheck", QStringLiteral("C&heck"), QKeySequence(QStringLiteral("Ctrl+K")),
                        [this] { CheckConnClick(); });
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  FAboutAction = action(help, "ActionAbout", QStringLiteral("&About"), {}, [this] { AboutClick(); });

  // The tabs: the usual keys of a tabbed window, and Alt+1..3 for each page.
  auto step = [&ui](int aBy) {
    const int n = ui.TabSet1->count();
    ui.TabSet1->setCurrentIndex((ui.TabSet1->currentIndex() + aBy + n) % n);
  };
  for (const char* keys : {"Ctrl+Tab", "Ctrl+PgDown"})
    connect(new QShortcut(QKeySequence(QString::fromLatin1(keys)), this), &QShortcut::activated, this, [step] { step(1); });
  for (const char* keys : {"Ctrl+Shift+Tab", "Ctrl+PgUp"})
    connect(new QShortcut(QKeySequence(QString::fromLatin1(keys)), this), &QShortcut::activated, this, [step] { step(-1); });
  // One Alt+digit per page counted now: with three pages, Alt+1 to Alt+3 select pages 0 to 2.
  for (int i = 0; i < ui.TabSet1->count(); ++i)
    connect(new QShortcut(QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_1 + i)), this), &QShortcut::activated, this,
            [&ui, i] { ui.TabSet1->setCurrentIndex(i); });
}

// Sets a computed default size and splitter split first, then overrides both with the saved
// geometry when the state file exists. A first start or a missing file still gets a fitting
// layout.
void TLORKForm::RestoreWindowState() {
  auto& ui = *FUI;
  // Without a screen, the sizes are capped by a 1280 by 800 area.
  const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 1280, 800);
  // Wide enough for a whole event line in the pane's fixed font, beside the buttons.
  const QFontMetrics pane(ui.Log1->font());
  // 132 zeros in the pane's font, plus the right panel's hint, four more zeros and 24 pixels. With
  // 8-pixel zeros and a 200-pixel panel that is 1056+200+32+24 = 1312, cut to the screen's width.
  const int wide = pane.horizontalAdvance(QString(EventLineChars, QLatin1Char('0'))) + ui.RightPanel->sizeHint().width() +
                    pane.horizontalAdvance(QLatin1Char('0')) * 4 + 24;
  resize(std::min(wide, screen.width()), std::min(DefaultHeight, screen.height()));
  // Before the first show the splitter may still be small, so the split is computed from at least
  // 300 pixels: 180 and 120.
  const int panes = std::max(ui.Splitter1->height(), 300);
  ui.Splitter1->setSizes({panes * (100 - TracePaneShare) / 100, panes * TracePaneShare / 100});

  const QString file = WindowStateFile(FIni.FileName());
  // A missing key gives an empty byte array, which both restore calls refuse, leaving the defaults
  // set above.
  if (!file.isEmpty() && QFileInfo::exists(file)) {
    QSettings state(file, QSettings::IniFormat);
    state.beginGroup(QStringLiteral("Window"));
    restoreGeometry(state.value(QStringLiteral("Geometry")).toByteArray());
    ui.Splitter1->restoreState(state.value(QStringLiteral("Splitter")).toByteArray());
    state.endGroup();
  }
}

// FFitted limits the fitting to the first show. Later shows keep the window wherever the operator
// put it.
void TLORKForm::showEvent(QShowEvent* aEvent) {
  QMainWindow::showEvent(aEvent);
  if (FFitted) return;
  FFitted = true;
  FitToScreen();
}

// A geometry saved on a larger screen, or beyond the edge of this one, is brought inside it.
void TLORKForm::FitToScreen() {
  // With no screen there is nothing to fit against.
  if (!screen()) return;
  const QRect screen = this->screen()->availableGeometry();
  const QRect frame = frameGeometry();
  // extra is the frame's border and title bar; the client size must leave room for them. On a
  // 1040-pixel-high area with a 30-pixel title, a height of 1100 becomes 1010.
  const QSize extra = frame.size() - size();
  const QSize fit(std::min(width(), screen.width() - extra.width()), std::min(height(), screen.height() - extra.height()));
  if (fit != size()) resize(fit);
  QRect placed = frameGeometry();
  // Left stays between the screen's left edge and the last x where the frame still fits. std::max
  // keeps the upper bound at or above the lower one, so a frame wider than the screen is pinned to
  // the left edge and clamp gets a valid range.
  placed.moveLeft(std::clamp(placed.left(), screen.left(), std::max(screen.left(), screen.right() + 1 - placed.width())));
  placed.moveTop(std::clamp(placed.top(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - placed.height())));
  // Moves only when the place changed.
  if (placed.topLeft() != frame.topLeft()) move(placed.topLeft());
}

// Writes the same group and keys that RestoreWindowState reads. Without an INI file name, nothing
// is saved.
void TLORKForm::SaveWindowState() const {
  const QString file = WindowStateFile(FIni.FileName());
  if (file.isEmpty()) return;
  QSettings state(file, QSettings::IniFormat);
  state.beginGroup(QStringLiteral("Window"));
  state.setValue(QStringLiteral("Geometry"), saveGeometry());
  state.setValue(QStringLiteral("Splitter"), FUI->Splitter1->saveState());
  state.endGroup();
  state.sync(); // a folder that refuses the file leaves the window as it was; nothing else
}

// The six line edits strip what they cannot take. MMSText, a plain text edit, takes no validator,
// so its wide characters are counted instead of removed. The note label is built hidden and placed
// before Notebook2 in LeftArea.
void TLORKForm::GuardEightBit() {
  auto& ui = *FUI;
  const QString tip = QStringLiteral("8-bit text (Latin-1): other characters cannot be sent and are left out");
  for (QLineEdit* edit : {ui.MSISDN, ui.MsgEdit, ui.Nick, ui.Nick2, ui.Billing, ui.EventBill}) {
    // The validator is owned by its field, and the callback carries that field, so each count
    // lands on the field it came from.
    edit->setValidator(new TEightBitValidator([this, edit](int aCount) { CharactersDropped(edit, aCount); }, edit));
    edit->setToolTip(tip);
    // The count is of what was left out since the field was last empty.
    connect(edit, &QLineEdit::textChanged, this, [this, edit](const QString& aText) {
      // erase returns 1 only when the field had a count, so the note is redrawn only when it
      // changes.
      if (aText.isEmpty() && FDropped.erase(edit) > 0) UpdateEightBitNote();
    });
  }
  // The MMS text is the operator's XML, pasted whole: kept as it is, but what it holds
  // beyond 8 bits goes as "?".
  ui.MMSText->setToolTip(QStringLiteral("8-bit text (Latin-1): other characters are sent as \"?\""));
  connect(ui.MMSText, &QPlainTextEdit::textChanged, this, [this] {
    const int wide = WideCharacters(FUI->MMSText->toPlainText());
    // The text is recounted whole on every change, so the stored count is replaced rather than
    // added to. An unchanged count skips the redraw.
    if (wide == (FDropped.count(FUI->MMSText) ? FDropped[FUI->MMSText] : 0)) return;
    if (wide > 0) FDropped[FUI->MMSText] = wide;
    else FDropped.erase(FUI->MMSText);
    UpdateEightBitNote();
  });
  FEightBitNote = new QLabel(ui.CentralWidget);
  FEightBitNote->setObjectName(QStringLiteral("EightBitNote"));
  FEightBitNote->setWordWrap(true);
  FEightBitNote->hide();
  ui.LeftArea->insertWidget(ui.LeftArea->indexOf(ui.Notebook2), FEightBitNote);
}

// Counts add up: two pastes that drop 2 and 3 characters show 5 until the field is emptied.
void TLORKForm::CharactersDropped(QWidget* aField, int aCount) {
  FDropped[aField] += aCount;
  UpdateEightBitNote();
}

// Rebuilds the whole note from FDropped in the fixed order of the table below, not in the order of
// events. Example: Message 1 and MMS text 2 give "The protocol's text is 8-bit (Latin-1): 1
// character left out of Message; 2 characters of the MMS text will be sent as "?"."
void TLORKForm::UpdateEightBitNote() {
  auto& ui = *FUI;
  const std::pair<QWidget*, const char*> names[] = {
      {ui.MSISDN, "Number/alias"}, {ui.MsgEdit, "Message"}, {ui.Nick, "Nick"},        {ui.Nick2, "New nick"},
      {ui.Billing, "Billing"},     {ui.EventBill, "Event bill"}, {ui.MMSText, "MMS text"},
  };
  QStringList parts;
  for (const auto& [field, name] : names) {
    const auto it = FDropped.find(field);
    if (it == FDropped.end()) continue;
    const QString chars = it->second == 1 ? QStringLiteral("1 character") : QStringLiteral("%1 characters").arg(it->second);
    parts << (field == ui.MMSText ? QStringLiteral("%1 of the %2 will be sent as \"?\"").arg(chars, QLatin1String(name))
                                  : QStringLiteral("%1 left out of %2").arg(chars, QLatin1String(name)));
  }
  FEightBitNote->setText(parts.isEmpty() ? QString()
                                         : QStringLiteral("The protocol's text is 8-bit (Latin-1): ") + parts.join(QStringLiteral("; ")) +
                                               QLatin1Char('.'));
  // Hidden when no field has a count, so the note takes no room.
  FEightBitNote->setVisible(!parts.isEmpty());
}

// Needs FPanels[0] to exist. The note goes both to the status panel and to the core's log.
void TLORKForm::FirstStartNote() {
  if (!SettingsEmpty(FIni)) return;
  FPanels[0]->setText(QString::fromLatin1(SSettingsEmpty));
  FDM.Core().LogMessage(SSettingsEmpty);
}

} // namespace lork
