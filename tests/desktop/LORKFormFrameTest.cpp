// The main window's frame: the menu and its keys, mnemonics without clashes, the remembered
// geometry, the first-start note, the note of characters the 8-bit fields leave out, About.

#include <QAction>
#include <QDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <cstdio>
#include <map>
#include <set>

#include "DesktopFixture.h"
#include "desktop/HistoryPage.h"
#include "dist/LinkedLibraries.h"

using namespace lork;

namespace {

// Shared helpers on top of the desktop fixture: typing text key by key, and the space of the
// screen the window is on.
class LORKFormFrameTest : public DesktopFixture {
protected:
  // Types aText as keys, one character (a surrogate pair whole) per key press.
  static void Type(QWidget* aWidget, const QString& aText) {
    for (qsizetype i = 0; i < aText.size(); ++i) {
      // A high surrogate goes with the next unit, so an emoji is one key press. A high surrogate
      // at the very end is sent alone.
      const qsizetype n = aText.at(i).isHighSurrogate() && i + 1 < aText.size() ? 2 : 1;
      const QString c = aText.mid(i, n);
      // With Key_unknown only the text carries the character, as with a key that has no key code.
      // The events go straight to the widget rather than through focus.
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, c);
      QApplication::sendEvent(aWidget, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, c);
      QApplication::sendEvent(aWidget, &release);
      // Together with the loop's own increment, this steps past both halves of a pair.
      i += n - 1;
    }
  }
  // The window's frame on its screen.
  QRect Available() const { return Form->screen()->availableGeometry(); }
};

// The letter after a single "&", lower case; none for a caption without one.
QChar Mnemonic(const QString& aCaption) {
  for (qsizetype i = 0; i + 1 < aCaption.size(); ++i) {
    if (aCaption.at(i) != QLatin1Char('&')) continue;
    if (aCaption.at(i + 1) == QLatin1Char('&')) {
      ++i;
      continue;
    }
    return aCaption.at(i + 1).toLower();
  }
  return {};
}

// Drops every ampersand, so "&File" compares equal to "File".
QString Plain(QString aCaption) { return aCaption.remove(QLatin1Char('&')); }

// Every Alt+letter of the window as it stands: buttons, labels of a field, tabs and the
// menu bar's titles that are visible and enabled, each with the control's name.
std::multimap<QChar, QString> Mnemonics(TLORKForm& aForm) {
  std::multimap<QChar, QString> found;
  auto add = [&](const QString& aCaption, const QString& aName) {
    const QChar m = Mnemonic(aCaption);
    if (!m.isNull()) found.emplace(m, aName);
  };
  for (QAbstractButton* b : aForm.findChildren<QAbstractButton*>())
    if (b->isVisible() && b->isEnabled()) add(b->text(), b->objectName());
  // A label's Alt+letter moves focus to its buddy, so only labels with an enabled buddy count.
  for (QLabel* l : aForm.findChildren<QLabel*>())
    if (l->isVisible() && l->buddy() && l->buddy()->isEnabled()) add(l->text(), l->objectName());
  // Tabs have no object name of their own, so they are named by index.
  QTabBar* tabs = aForm.UI().TabSet1;
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->isVisible() && tabs->isTabEnabled(i)) add(tabs->tabText(i), QStringLiteral("tab %1").arg(i));
  for (QAction* a : aForm.menuBar()->actions())
    if (a->isVisible() && a->isEnabled()) add(a->text(), QStringLiteral("menu ") + Plain(a->text()));
  return found;
}

} // namespace

// The menu commands, checked against their object names, key sequences and menus, then triggered
// to show that they match the Connect, Check, Disconnect and Setup buttons.
TEST_F(LORKFormFrameTest, TheMenuCommandsHaveTheirKeysAndDoWhatTheButtonsDo) {
  StartPlatform();
  WriteIni();
  OpenWindow();
  const struct {
    QAction* Action;
    const char* Name;
    const char* Menu;
    const char* Keys;
  } actions[] = {
      {Form->SettingsAction(), "ActionSettings", "File", "Ctrl+,"},
      {Form->QuitAction(), "ActionQuit", "File", "Ctrl+Q"},
      {Form->ConnectAction(), "ActionConnect", "Connection", ""},
      {Form->DisconnectAction(), "ActionDisconnect", "Connection", ""},
      {Form->CheckAction(), "ActionCheck", "Connection", "Ctrl+K"},
      {Form->HistoryAction(), "ActionHistory", "File", "Ctrl+H"},
      {Form->AboutAction(), "ActionAbout", "Help", ""},
  };
  for (const auto& a : actions) {
    ASSERT_NE(a.Action, nullptr) << a.Name;
    EXPECT_EQ(Form->findChild<QAction*>(QString::fromLatin1(a.Name)), a.Action) << a.Name;
    // An empty string makes an empty key sequence, so a command without keys must have no
    // shortcut.
    EXPECT_EQ(a.Action->shortcut(), QKeySequence(QString::fromLatin1(a.Keys))) << a.Name;
    bool inMenu = false;
    for (QAction* title : Form->menuBar()->actions())
      if (Plain(title->text()) == QLatin1String(a.Menu)) inMenu = title->menu()->actions().contains(a.Action);
    EXPECT_TRUE(inMenu) << a.Name << " in " << a.Menu;
  }

  // Closed: Connect and Settings as the buttons Connect and Setup.
  const struct {
    bool Settings, Connect, Disconnect, Check;
  } closed{true, true, false, false}, open{false, false, true, true};
  auto expectStates = [&](const auto& aWant, const char* aWhen) {
    EXPECT_EQ(Form->SettingsAction()->isEnabled(), aWant.Settings) << aWhen;
    EXPECT_EQ(Form->ConnectAction()->isEnabled(), aWant.Connect) << aWhen;
    EXPECT_EQ(Form->DisconnectAction()->isEnabled(), aWant.Disconnect) << aWhen;
    EXPECT_EQ(Form->CheckAction()->isEnabled(), aWant.Check) << aWhen;
    // The Settings command is enabled exactly when the Setup button is.
    EXPECT_EQ(Form->SettingsAction()->isEnabled(), UI().SetupButton->isEnabled()) << aWhen;
  };
  expectStates(closed, "closed");

  Form->ConnectAction()->trigger();
  Settle();
  ASSERT_TRUE(DM->LORKClient().Active()) << Joined();
  // A single hello: triggering Connect logged in once.
  EXPECT_EQ(CountTraffic("command=\"hello\""), 1);
  expectStates(open, "open");

  // The trace's length before the check, to show that the check added lines.
  const auto before = Texts().size();
  Form->CheckAction()->trigger();
  Settle();
  EXPECT_EQ(CountTraffic("command=\"inquire_link\""), 1);
  ASSERT_GT(Texts().size(), before);
  EXPECT_EQ(Texts().back(), "Connected");

  Form->DisconnectAction()->trigger();
  Settle();
  EXPECT_FALSE(DM->LORKClient().Active());
  EXPECT_EQ(Texts().back(), "Disconnected");
  expectStates(closed, "closed again");

  // Settings... opens the settings dialog, as Setup does.
  QString dialog;
  // Settings opens a modal dialog and trigger does not return until it closes. The timer runs
  // inside that dialog's event loop, records its name and rejects it.
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      dialog = d->objectName();
      d->reject();
    }
  });
  timer.start();
  Form->SettingsAction()->trigger();
  timer.stop();
  EXPECT_EQ(dialog, QStringLiteral("TLORKSetupDlg"));

  // History... opens the journal's history in a window of its own, once: a second trigger
  // brings the same window forward.
  ASSERT_EQ(Form->HistoryWindow(), nullptr);
  Form->HistoryAction()->trigger();
  QPointer<QWidget> history = Form->HistoryWindow();
  ASSERT_NE(history, nullptr);
  EXPECT_NE(qobject_cast<THistoryPage*>(history.data()), nullptr);
  EXPECT_TRUE(history->isWindow());
  EXPECT_TRUE(history->isVisible());
  Form->HistoryAction()->trigger();
  EXPECT_EQ(Form->HistoryWindow(), history.data());
  // A second trigger reuses the window, so only one page exists among the form's children.
  EXPECT_EQ(Form->findChildren<THistoryPage*>().size(), 1);
  history->close();
  // The QPointer becomes null once the closed window is deleted, so closing it also frees it.
  EXPECT_TRUE(QtWaitFor([&] { return history.isNull(); }, 10000));

  // Quit closes the window, through the same close as the window's frame.
  Form->QuitAction()->trigger();
  EXPECT_TRUE(QtWaitFor([&] { return !Form->isVisible(); }, 30000));
}

// The letters are checked on every page, both closed and connected, because which controls are
// visible and enabled changes with both.
TEST_F(LORKFormFrameTest, NoTwoControlsOfAPageShareAMnemonic) {
  StartPlatform();
  WriteIni();
  OpenWindow();
  auto& ui = UI();
  for (const bool connected : {false, true}) {
    if (connected) Connect();
    for (int page = 0; page < ui.TabSet1->count(); ++page) {
      ui.TabSet1->setCurrentIndex(page);
      const auto found = Mnemonics(*Form);
      // upper_bound jumps to the next letter, so each distinct letter is checked once, with all
      // its owners.
      for (auto it = found.begin(); it != found.end(); it = found.upper_bound(it->first)) {
        QStringList owners;
        for (auto [from, to] = found.equal_range(it->first); from != to; ++from) owners << from->second;
        EXPECT_EQ(owners.size(), 1) << "Alt+" << QString(it->first).toStdString() << " on page " << page
                                    << (connected ? " (connected): " : ": ") << owners.join(QStringLiteral(", ")).toStdString();
      }
      // The chords that clashed before reach the field of their label now.
      const struct {
        // -1 puts the chord on every page; other values limit it to one page.
        int Page; // -1: every page
        char Letter;
        const char* Owner;
      } chords[] = {{-1, 'n', "NumberLabel"}, {0, 'm', "MessageLabel"}, {1, 's', "ScoreLabel"}};
      for (const auto& c : chords) {
        if (c.Page != -1 && c.Page != page) continue;
        const auto at = found.find(QChar::fromLatin1(c.Letter));
        ASSERT_NE(at, found.end()) << c.Letter << " on page " << page;
        EXPECT_EQ(at->second, QLatin1String(c.Owner)) << c.Letter << " on page " << page;
      }
    }
  }
}

TEST_F(LORKFormFrameTest, TheTabKeysSelectThePages) {
  WriteIni();
  OpenWindow();
  // Shortcuts go only to the active window, so it is activated before any key is sent.
  QApplication::setActiveWindow(Form.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  auto& ui = UI();
  const struct {
    int From;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    int To;
  } cases[] = {
      {0, Qt::Key_2, Qt::AltModifier, 1},         {0, Qt::Key_3, Qt::AltModifier, 2},
      {2, Qt::Key_1, Qt::AltModifier, 0},         {0, Qt::Key_PageDown, Qt::ControlModifier, 1},
      {2, Qt::Key_PageDown, Qt::ControlModifier, 0}, {0, Qt::Key_PageUp, Qt::ControlModifier, 2},
      {1, Qt::Key_Tab, Qt::ControlModifier, 2},
  };
  for (const auto& c : cases) {
    ui.TabSet1->setCurrentIndex(c.From);
    // Focus sits in a text field, so the keys must work while editing.
    ui.MSISDN->setFocus();
    QTest::keyClick(Form.get(), c.Key, c.Modifiers);
    EXPECT_EQ(ui.TabSet1->currentIndex(), c.To) << QKeySequence(c.Key | c.Modifiers).toString().toStdString() << " from " << c.From;
    // The notebook of pages follows the tab bar's index.
    EXPECT_EQ(ui.Notebook2->currentIndex(), c.To);
  }
}

TEST_F(LORKFormFrameTest, GeometryAndSplitterComeBackInTheNextWindowAndLeaveTheSettingsFileAlone) {
  WriteIni();
  const std::string fileBefore = TTempDir::Read(IniFile);
  OpenWindow();
  // The panes share the height: the trace is not a sliver.
  const QList<int> first = UI().Splitter1->sizes();
  ASSERT_EQ(first.size(), 2);
  // The lower pane has at least a quarter of the splitter's height.
  EXPECT_GE(first[1] * 4, first[0] + first[1]) << first[0] << "/" << first[1];

  // Smaller than the available space, so the saved size can come back unchanged.
  const QSize size(Available().width() - 100, Available().height() - 120);
  Form->resize(size);
  UI().Splitter1->setSizes({120, 200});
  // Lets the splitter settle. The sizes it keeps are read back and compared, not the 120 and 200
  // asked for.
  QTest::qWait(0);
  const QList<int> splitter = UI().Splitter1->sizes();
  ASSERT_TRUE(CloseForm());
  CloseWindow();
  // The window state goes to its own file beside the settings file, which stays byte for byte as
  // it was written.
  const QString state = TLORKForm::WindowStateFile(IniFile);
  EXPECT_TRUE(QFileInfo::exists(state)) << state.toStdString();
  EXPECT_EQ(QFileInfo(state).absolutePath(), QFileInfo(QString::fromStdString(IniFile)).absolutePath());
  EXPECT_EQ(TTempDir::Read(IniFile), fileBefore);

  OpenWindow();
  EXPECT_EQ(Form->size(), size);
  EXPECT_EQ(UI().Splitter1->sizes(), splitter);
}

TEST_F(LORKFormFrameTest, ASavedGeometryBeyondTheScreenIsFittedToIt) {
  WriteIni();
  const struct {
    QSize Size;
    QPoint Pos;
  } cases[] = {
      {{5000, 4000}, {0, 0}},   // larger than the screen
      {{400, 300}, {6000, 5000}}, // beyond its corner
      {{4000, 300}, {-3000, 50}}, // too wide and left of it
  };
  for (const auto& c : cases) {
    OpenWindow();
    Form->setGeometry(QRect(c.Pos, c.Size));
    ASSERT_TRUE(CloseForm());
    CloseWindow();
    OpenWindow();
    const QRect frame = Form->frameGeometry();
    EXPECT_TRUE(Available().contains(frame)) << c.Size.width() << "x" << c.Size.height() << " at " << c.Pos.x() << ","
                                             << c.Pos.y() << " came back as " << frame.width() << "x" << frame.height()
                                             << " at " << frame.x() << "," << frame.y();
    CloseWindow();
  }
}

TEST_F(LORKFormFrameTest, AFirstStartSaysTheSettingsAreEmptyAndWhereToEnterThem) {
  const struct {
    const char* Name;
    const char* Content; // nullptr: no file
    bool Note;
  } cases[] = {
      {"no file", nullptr, true},
      {"empty file", "", true},
      {"saved fields only", "[LORK-Save]\r\nMSISDN=601\r\n", true},
      {"empty sections", "[LORK-Client]\r\n[LORK]\r\n", true},
      {"the platform's address", "[LORK]\r\nGP_IP_XA_GP=127.0.0.1:1\r\n", false},
      {"a client setting", "[LORK-Client]\r\nReconnectTimeout=5\r\n", false},
  };
  for (const auto& c : cases) {
    std::remove(IniFile.c_str());
    if (c.Content) TTempDir::Write(IniFile, c.Content);
    // Trace lines written from here on belong to this case, and the first of them must be the note
    // when one is expected.
    const size_t from = LineCount();
    OpenWindow();
    const QString note = QString::fromLatin1(TLORKForm::SSettingsEmpty);
    EXPECT_EQ(Form->StatusText(0) == note, c.Note) << c.Name << ": " << Form->StatusText(0).toStdString();
    const auto lines = Texts(from);
    EXPECT_EQ(!lines.empty() && lines.front() == TLORKForm::SSettingsEmpty, c.Note) << c.Name;
    CloseWindow();
  }
  // The note names the menu entry that exists.
  OpenWindow();
  const QString note = QString::fromLatin1(TLORKForm::SSettingsEmpty);
  // Builds "menu > entry" from the menu's own texts, so the note stays correct if the captions are
  // renamed.
  QString path;
  for (QAction* title : Form->menuBar()->actions())
    if (title->menu()->actions().contains(Form->SettingsAction()))
      path = Plain(title->text()) + QStringLiteral(" > ") + Plain(Form->SettingsAction()->text());
  EXPECT_TRUE(note.contains(path)) << path.toStdString();
  EXPECT_TRUE(note.contains(Form->SettingsAction()->shortcut().toString()));
}

TEST_F(LORKFormFrameTest, TheEightBitFieldsSayWhatTheyLeaveOut) {
  WriteIni();
  OpenWindow();
  auto& ui = UI();
  QLabel* note = Form->EightBitNote();
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->isHidden());

  // In the message field "Grüße" and the three spaces are kept. "€", "✓" and the six letters of
  // "Привет" are dropped, eight in all.
  const QString greeting = QString::fromUtf8("Grüße € ✓ Привет");
  const struct {
    QLineEdit* Field;
    const char* Name;
    bool Paste; // all at once, as a paste does; else key by key
    QString Typed;
    QString Kept;
    int Dropped;
  } cases[] = {
      {ui.MsgEdit, "Message", false, greeting, QString::fromUtf8("Grüße   "), 8},
      {ui.MsgEdit, "Message", true, greeting, QString::fromUtf8("Grüße   "), 8},
      {ui.Nick, "Nick", false, QString::fromUtf8("a😀b"), QStringLiteral("ab"), 1},
      {ui.Billing, "Billing", true, QString::fromUtf8("Ñ€1"), QString::fromUtf8("Ñ1"), 1},
      {ui.MSISDN, "Number/alias", false, QStringLiteral("601"), QStringLiteral("601"), 0},
  };
  for (const auto& c : cases) {
    c.Field->clear();
    c.Field->setFocus();
    if (c.Paste) c.Field->insert(c.Typed);
    else Type(c.Field, c.Typed);
    EXPECT_EQ(c.Field->text(), c.Kept) << c.Name;
    // The singular for one character, the plural otherwise.
    const QString expected = QStringLiteral("%1 character%2 left out of %3").arg(c.Dropped).arg(QLatin1String(c.Dropped == 1 ? "" : "s")).arg(QLatin1String(c.Name));
    EXPECT_EQ(note->text().contains(expected), c.Dropped > 0) << c.Name << ": " << note->text().toStdString();
    EXPECT_EQ(note->isHidden(), c.Dropped == 0) << c.Name;
    // Emptied, the field's count goes (and the note with it when no other field has one).
    c.Field->clear();
    EXPECT_FALSE(note->text().contains(QLatin1String(c.Name))) << c.Name;
  }
  EXPECT_TRUE(note->isHidden());
  ui.MsgEdit->setFocus();
  Type(ui.MsgEdit, greeting);
  // Eight characters kept, one byte each: in the hex, ü and ß are the single bytes FC and DF.
  EXPECT_EQ(ui.MessageLength->text(), QStringLiteral("8"));
  EXPECT_EQ(ui.MsgHexEdit->text(), QStringLiteral("4772FCDF65202020"));
  ui.MsgEdit->clear();

  // The MMS text is kept as written; the note says what will go as "?".
  const QString mms = QString::fromUtf8("<text>Привет 😀</text>");
  ui.MMSText->setPlainText(mms);
  EXPECT_EQ(ui.MMSText->toPlainText(), mms);
  // Unlike the 8-bit fields, nothing is removed from the MMS text; the note only counts what will
  // be replaced.
  EXPECT_TRUE(note->text().contains(QStringLiteral("7 characters of the MMS text will be sent as \"?\""))) << note->text().toStdString();
  ui.MMSText->setPlainText(QStringLiteral("<text>plain</text>"));
  EXPECT_TRUE(note->isHidden());
}

TEST_F(LORKFormFrameTest, AboutNamesTheVersionAndEveryLibraryLinkedIn) {
  WriteIni();
  OpenWindow();
  Form->AboutAction()->trigger();
  auto* box = Form->findChild<QMessageBox*>(QStringLiteral("AboutBox"));
  ASSERT_NE(box, nullptr);
  const QString text = box->text();
  EXPECT_TRUE(text.contains(QStringLiteral("LORK Client " LORK_VERSION))) << text.toStdString();
  ASSERT_GT(std::size(LinkedLibraries), 0u);
  for (const TLinkedLibrary& library : LinkedLibraries) {
    // Each library is a line indented by two spaces. Its version follows the name after a space
    // only when it is not empty, then the licence after a colon.
    const QString line = QStringLiteral("  %1%2: %3").arg(QString::fromUtf8(library.Name),
                                                         *library.Version ? QStringLiteral(" ") + QString::fromUtf8(library.Version) : QString(),
                                                         QString::fromUtf8(library.Licence));
    EXPECT_TRUE(text.contains(line)) << line.toStdString();
  }
  box->accept();
}
