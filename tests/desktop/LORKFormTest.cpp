// The main window and the data module against the platform simulator: the buttons' states,
// every command's log lines, input errors, the SMS editor, Save and restore, the status bar.

#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <array>
#include <functional>

#include "DesktopFixture.h"
#include "app/LORKDMCore.h"
#include "support/AuxStr.h"

using namespace lork;

namespace {

using lork::TLORKForm;

class LORKFormTest : public DesktopFixture {};

// The four widget states that tell a disconnected window from a connected one: Commands is whether
// the command notebook is visible, and the other three are the buttons' enabled flags.
struct TButtonStates {
  bool Commands, Connect, Setup, Disconnect;
};

// Reads the live widgets at call time, so each call is a fresh snapshot; the tests call it again
// after every action rather than keep an old result.
TButtonStates States(Ui::TLORKForm& aUI) {
  return {aUI.Notebook1->isVisible(), aUI.ConnectButton->isEnabled(), aUI.SetupButton->isEnabled(),
          aUI.DisconnectButton->isEnabled()};
}

} // namespace

// One full session: before Connect only Connect and Setup are usable. After it the command pages
// show, only Disconnect is enabled and Timer1 runs. Disconnect reverses each of these and sends
// exactly one "by" command to the platform.
TEST_F(LORKFormTest, ConnectAndDisconnectSwitchTheButtonsAndLogTheSession) {
  StartPlatform();
  WriteIni();
  OpenWindow();
  EXPECT_EQ(Form->windowTitle(), QStringLiteral("LORK client 1.00"));
  auto s = States(UI());
  EXPECT_FALSE(s.Commands);
  EXPECT_TRUE(s.Connect);
  EXPECT_TRUE(s.Setup);
  EXPECT_FALSE(s.Disconnect);

  Connect();
  // The three lines a successful open logs, in this order; the port is the simulator's own, so the
  // first line is built from SimPort and not from a fixed number.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Connecting to LORK 127.0.0.1:" + IntToStr(SimPort), "Connected",
                                                "Protocol version: 1.0"}));
  s = States(UI());
  EXPECT_TRUE(s.Commands);
  EXPECT_FALSE(s.Connect);
  EXPECT_FALSE(s.Setup);
  EXPECT_TRUE(s.Disconnect);
  // Timer1 runs only while connected; after Disconnect the same check must be false.
  EXPECT_TRUE(DM->Timer1().isActive());
  // The lines reach the upper pane too, stamped.
  ASSERT_TRUE(QtWaitFor([&] { return Form->Log1()->toPlainText().contains("Protocol version: 1.0"); }, 5000));

  Click(UI().DisconnectButton);
  EXPECT_FALSE(DM->LORKClient().Active());
  EXPECT_EQ(Texts().back(), "Disconnected");
  // Counted in the simulator's traffic, so a second "by" sent by the disconnect path would fail
  // here.
  EXPECT_EQ(CountTraffic("command=\"by\""), 1);
  s = States(UI());
  EXPECT_FALSE(s.Commands);
  EXPECT_TRUE(s.Connect);
  EXPECT_TRUE(s.Setup);
  EXPECT_FALSE(s.Disconnect);
  EXPECT_FALSE(DM->Timer1().isActive());
}

// StartPlatform is never called here, so SimPort is repointed before WriteIni and the file names
// the reserved port; the open is refused and the window must stay in its disconnected state.
TEST_F(LORKFormTest, AFailedConnectLogsTheReasonAndFailed) {
  // Nothing listens on the platform's port.
  const TReservedPort nobody;
  SimPort = nobody.Port();
  WriteIni();
  OpenWindow();
  Click(UI().ConnectButton);
  EXPECT_FALSE(DM->LORKClient().Active());
  const auto t = Texts();
  // At least three lines are expected: the connecting line, one or more lines giving the reason,
  // and "Failed"; Joined() prints them all when this fails.
  ASSERT_GE(t.size(), 3u) << Joined();
  EXPECT_EQ(t.front(), "Connecting to LORK 127.0.0.1:" + IntToStr(SimPort));
  EXPECT_EQ(t.back(), "Failed");
  EXPECT_TRUE(UI().ConnectButton->isEnabled());
  EXPECT_FALSE(UI().Notebook1->isVisible());
}

// Runs each command button once, in a fixed order, against one session. Later steps build on
// earlier ones: the nick "Tom" added for 601 is read, scored, listed, renamed to "Thomas" and
// deleted. Each step's new log lines are matched against its patterns, and after each step the
// core's tick must be enabled again.
TEST_F(LORKFormTest, EveryCommandLogsItsLinesAndARefusalLogsFailed) {
  StartPlatform();
  WriteIni();
  OpenWindow();
  Connect();
  auto& ui = UI();
  auto set = [](QLineEdit* aEdit, const char* aText) { aEdit->setText(QString::fromLatin1(aText)); };

  struct TStep {
    const char* Title;
    std::function<void()> Prepare;
    QAbstractButton* Button;
    std::vector<std::string> Lines; // "~" a callback's line (any place after the command's first), "@" a prefix
  };
  // Prepare changes only the fields it names, so the rest carry over. The refused transmit still
  // sends "Hi there", and the later steps keep MSISDN "601" until the mms step.
  const std::vector<TStep> steps = {
      {"transmit with a report and class 2",
       [&] {
         set(ui.MSISDN, "601000000");
         set(ui.MsgEdit, "Hi there");
         // The report flag and DCS index 2 stay set for the refused transmit too, which is why
         // both traffic checks at the end expect a count of two.
         ui.DeliveryReport->setChecked(true);
         ui.DCS->setCurrentIndex(2);
       },
       ui.Button3,
       {"Send \"601000000\" \"Hi there\"", "~Accepted- Id=1001 Msisdn=601000000 Code=0", "~@Receipt- Id=1001 "}},
      {"transmit refused", [&] { set(ui.MSISDN, "601000006"); }, ui.Button3,
       {"Send \"601000006\" \"Hi there\"", "User has no credit", "Failed"}},
      {"add nick",
       [&] {
         set(ui.MSISDN, "601");
         set(ui.Nick, "Tom");
       },
       ui.Button2, {"Add nick \"601\"/\"Tom\""}},
      {"add nick taken", [&] { set(ui.MSISDN, "602"); }, ui.Button2,
       {"Add nick \"602\"/\"Tom\"", "Nick name already used", "Failed"}},
      {"get score", [&] { set(ui.MSISDN, "601"); }, ui.Button9,
       {"Get score \"601\"/\"Tom\"", "Current score: Nick=0, Game=0, Total=0"}},
      {"set relative score", [&] { ui.Score->setValue(5); }, ui.Button8,
       {"Change score \"601\"/\"Tom\": +5", "Current score: Nick=5, Game=5, Total=5"}},
      {"set absolute score",
       [&] {
         // ScoreAbs stays checked from here on. With it the log shows "7" instead of "+7", and the
         // score becomes 7 rather than 5 + 7 = 12.
         ui.ScoreAbs->setChecked(true);
         ui.Score->setValue(7);
       },
       ui.Button8, {"Change score \"601\"/\"Tom\": 7", "Current score: Nick=7, Game=7, Total=7"}},
      {"list nicks", [] {}, ui.Button7, {"Get nicks \"601\"", "Retrieved nicks: ", "  Tom"}},
      {"rename", [&] { set(ui.Nick2, "Thomas"); }, ui.Button5, {"Rename nick \"601\"/\"Tom\" -> \"Thomas\""}},
      {"delete", [&] { set(ui.Nick, "Thomas"); }, ui.Button6, {"Delete nick \"601\"/\"Thomas\""}},
      {"credit", [&] { set(ui.EventBill, "EB1"); }, ui.Button10,
       {"Display credits: \"601\"/\"EB1\"", "Credits: 100, free events: 5"}},
      {"mms",
       [&] {
         set(ui.MSISDN, "601000001");
         ui.EventBill->clear();
         // This body is looked for in the platform's traffic after the loop.
         ui.MMSText->setPlainText(QStringLiteral("<subject>Hi</subject>\n<text>there</text>"));
       },
       ui.Button12,
       {"Send MMS \"601000001\"", "@MessageId: MMS", "~@Receipt MMS- Id=MMS"}},
      {"check connection", [] {}, ui.Button4, {"Connected"}},
  };
  // A pattern that starts with "@" matches any line that begins with the rest (rfind at position 0
  // is a prefix test); any other pattern must equal the line. The "~" is stripped before this is
  // called, so "~@Receipt- Id=1001 " becomes a prefix pattern for a callback.
  auto matches = [](const std::string& aPattern, const std::string& aLine) {
    if (aPattern[0] == '@') return aLine.rfind(aPattern.substr(1), 0) == 0;
    return aLine == aPattern;
  };
  for (const auto& s : steps) {
    s.Prepare();
    // Counted before the click, so Texts(before) yields only this step's lines.
    const size_t before = LineCount();
    Click(s.Button);
    // A receipt can arrive after the click returns, so this waits up to ten seconds until at least
    // as many lines as expected have been logged.
    ASSERT_TRUE(QtWaitFor([&] { return LineCount() >= before + s.Lines.size(); }, 10000)) << s.Title << Joined();
    std::vector<std::string> own, callbacks;
    // Splits the expectations into the command's own lines and callback lines. Each group must
    // appear in its own order, but the two may interleave.
    for (const auto& l : s.Lines) (l[0] == '~' ? callbacks : own).push_back(l[0] == '~' ? l.substr(1) : l);
    size_t o = 0, c = 0;
    const auto got = Texts(before);
    // Exactly the expected count, so a duplicate receipt or an extra error line fails here.
    ASSERT_EQ(got.size(), s.Lines.size()) << s.Title << "\n" << Joined();
    // Greedy merge: each line is tried first as the next own line and then as the next callback,
    // so a line that fits both counts as the command's own.
    for (const auto& line : got) {
      if (o < own.size() && matches(own[o], line)) ++o;
      else if (c < callbacks.size() && matches(callbacks[c], line)) ++c;
      else ADD_FAILURE() << s.Title << ": unexpected " << line;
    }
    EXPECT_TRUE(DM->Core().TickEnabled()) << s.Title; // restored after every command
  }
  // What the fields said reached the platform.
  // Both transmits carried the report flag and class 2.
  EXPECT_EQ(CountTraffic("<flags>2</flags>"), 2);
  EXPECT_EQ(CountTraffic("<dcs>242</dcs>"), 2);
  // The tags typed in the mms step must reach the platform as written.
  EXPECT_NE(TrafficText().find("<subject>Hi</subject>"), std::string::npos);
}

// Every command button except Check conn. refuses a blank number, nick or new nick. It shows a
// "LORK Client" box, logs no line and sends nothing. Whitespace-only input counts as blank.
TEST_F(LORKFormTest, EmptyNumberOrNickShowsAnErrorBoxAndSendsNothing) {
  StartPlatform();
  WriteIni();
  OpenWindow();
  Connect();
  auto& ui = UI();
  struct TCase {
    const char* Number;
    const char* Nick;
    const char* Nick2;
    QAbstractButton* Button;
    const char* Box;
  };
  // The number is checked before the nick, and the nick before the new nick. So each case leaves
  // the later fields valid, and the box must name only the field under test.
  const TCase cases[] = {
      {"", "Tom", "Tim", ui.Button3, "Phone number is empty."},
      {"   ", "Tom", "Tim", ui.Button10, "Phone number is empty."},
      {"", "Tom", "Tim", ui.Button2, "Phone number is empty."},
      {"", "Tom", "Tim", ui.Button5, "Phone number is empty."},
      {"", "Tom", "Tim", ui.Button6, "Phone number is empty."},
      {"", "Tom", "Tim", ui.Button7, "Phone number is empty."},
      {"", "Tom", "Tim", ui.Button8, "Phone number is empty."},
      {"", "Tom", "Tim", ui.Button9, "Phone number is empty."},
      {"", "Tom", "Tim", ui.Button12, "Phone number is empty."},
      {"601", " ", "Tim", ui.Button2, "Nick is empty."},
      {"601", "", "Tim", ui.Button5, "Nick is empty."},
      {"601", "Tom", "  ", ui.Button5, "New nick is empty."},
      {"601", "", "Tim", ui.Button6, "Nick is empty."},
      {"601", "", "Tim", ui.Button7, "Nick is empty."}, // asks for a nick it does not send
      {"601", "", "Tim", ui.Button8, "Nick is empty."},
      {"601", "", "Tim", ui.Button9, "Nick is empty."},
  };
  // Taken once before all the cases, so a case that leaked even one line or request fails the
  // comparisons after the loop.
  const std::string trafficBefore = TrafficText();
  const size_t linesBefore = LineCount();
  for (const auto& c : cases) {
    ui.MSISDN->setText(QString::fromLatin1(c.Number));
    ui.Nick->setText(QString::fromLatin1(c.Nick));
    ui.Nick2->setText(QString::fromLatin1(c.Nick2));
    // Clicks the button and returns the title and text of the modal box it opened.
    const auto [title, text] = ClickExpectingBox(c.Button);
    const std::string caption = c.Button->text().toStdString();
    EXPECT_EQ(title, QStringLiteral("LORK Client")) << caption;
    EXPECT_EQ(text.toStdString(), c.Box) << caption << " number '" << c.Number << "' nick '" << c.Nick << "'";
    // A refusal must also leave the tick enabled, just as a completed command does.
    EXPECT_TRUE(DM->Core().TickEnabled()) << caption;
  }
  EXPECT_EQ(LineCount(), linesBefore) << Joined();
  EXPECT_EQ(TrafficText(), trafficBefore);

  // "Check conn." needs no number.
  ui.MSISDN->clear();
  // No box opens here, so the returned text is empty and the command runs and logs "Connected".
  const auto [title, text] = ClickExpectingBox(ui.Button4);
  EXPECT_TRUE(text.isEmpty());
  EXPECT_EQ(Texts().back(), "Connected");
}

// In text mode the message edit is editable and the hex edit follows it, read-only; binary mode
// swaps the two. Both limit and derive the length shown in MessageLength.
TEST_F(LORKFormTest, HexEditorFollowsTheTextAndTheBinaryMode) {
  WriteIni();
  OpenWindow();
  auto& ui = UI();
  // Text mode: the hexadecimal form follows, read-only.
  QTest::keyClicks(ui.MsgEdit, "Hi!");
  // "Hi!" is the bytes 0x48 0x69 0x21, shown as upper-case pairs "486921"; the length counts
  // bytes, 3.
  EXPECT_EQ(ui.MsgHexEdit->text(), QStringLiteral("486921"));
  EXPECT_EQ(ui.MessageLength->text(), QStringLiteral("3"));
  EXPECT_TRUE(ui.MsgHexEdit->isReadOnly());
  EXPECT_FALSE(ui.MsgEdit->isReadOnly());

  // Characters beyond the 8-bit range are not taken; those within it are.
  ui.MsgEdit->clear();
  // Sent as one key event per character so the edit's input filtering sees each one. U+0105 and
  // U+20AC lie above 0xFF and are dropped, while U+00E9 is kept, giving "aéb" and hex 61 E9 62.
  for (const QChar c : QString::fromUtf8("a\u0105\u00e9\u20acb")) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(ui.MsgEdit, &press);
  }
  EXPECT_EQ(ui.MsgEdit->text(), QString::fromUtf8("a\u00e9b"));
  EXPECT_EQ(ui.MsgHexEdit->text(), QStringLiteral("61E962"));
  // Resets to known text before the switch into binary mode.
  ui.MsgEdit->setText(QStringLiteral("Hi!"));

  // Binary mode: the digits typed show as text.
  ui.Binary->setChecked(true);
  EXPECT_TRUE(ui.MsgEdit->isReadOnly());
  EXPECT_FALSE(ui.MsgHexEdit->isReadOnly());
  ui.MsgHexEdit->clear();
  // Ten hex digits make five bytes; the text and the length follow the hex edit in this mode.
  QTest::keyClicks(ui.MsgHexEdit, "48656C6C6F");
  EXPECT_EQ(ui.MsgEdit->text(), QStringLiteral("Hello"));
  EXPECT_EQ(ui.MessageLength->text(), QStringLiteral("5"));
  EXPECT_EQ(Form->GetMessageText(), "Hello");
  // A pair that is not hexadecimal is a zero byte.
  ui.MsgHexEdit->setText(QStringLiteral("41ZZ42"));
  // "ZZ" becomes a zero byte; the expected string is built with an explicit length of 3 because it
  // holds a NUL.
  EXPECT_EQ(Form->GetMessageText(), std::string("A\0B", 3));

  // 150 characters cut to 140 (280 digits) when binary, and still 140 back in text mode.
  ui.Binary->setChecked(false);
  // 150 characters fit the 160 limit of text mode and give 300 digits. Switching to binary cuts
  // the message to 140 bytes and 280 digits, and switching back does not bring the ten lost
  // characters back.
  ui.MsgEdit->setText(QString(150, QLatin1Char('x')));
  EXPECT_EQ(ui.MsgHexEdit->text().size(), 300);
  ui.Binary->setChecked(true);
  EXPECT_EQ(ui.MsgEdit->text().size(), 140);
  EXPECT_EQ(ui.MsgHexEdit->text().size(), 280);
  EXPECT_EQ(ui.MessageLength->text(), QStringLiteral("140"));
  ui.Binary->setChecked(false);
  EXPECT_EQ(ui.MsgEdit->text().size(), 140);
  EXPECT_EQ(ui.MsgHexEdit->text().size(), 280);
  // The text-mode limits are still 160 characters and 320 digits after the binary cut.
  EXPECT_EQ(ui.MsgEdit->maxLength(), 160);
  EXPECT_EQ(ui.MsgHexEdit->maxLength(), 320);
}

// In binary mode the Send line shows the hex digits rather than raw bytes, and the request carries
// its own dcs value.
TEST_F(LORKFormTest, BinaryTransmitLogsTheHexadecimalForm) {
  StartPlatform();
  WriteIni();
  OpenWindow();
  Connect();
  auto& ui = UI();
  ui.MSISDN->setText(QStringLiteral("601000003"));
  ui.Binary->setChecked(true);
  QTest::keyClicks(ui.MsgHexEdit, "48656C6C6F");
  const size_t before = LineCount();
  Click(ui.Button3);
  ASSERT_GT(LineCount(), before);
  EXPECT_EQ(Texts(before).front(), "Send \"601000003\" \"48656C6C6F\"");
  // Exactly one, because this session sends no other transmit.
  EXPECT_EQ(CountTraffic("<dcs>245</dcs>"), 1) << TrafficText();
}

TEST_F(LORKFormTest, ScoreRangeFollowsAbsoluteAndTabsSwitchBothPages) {
  WriteIni();
  OpenWindow();
  auto& ui = UI();
  ui.Score->setValue(-20);
  EXPECT_EQ(ui.Score->value(), -20);
  // Absolute mode raises the minimum to 0, so the spin box clamps -20 to 0. Unchecking restores
  // the full signed 16-bit range.
  ui.ScoreAbs->setChecked(true);
  EXPECT_EQ(ui.Score->minimum(), 0);
  EXPECT_EQ(ui.Score->value(), 0);
  ui.ScoreAbs->setChecked(false);
  EXPECT_EQ(ui.Score->minimum(), -32768);
  EXPECT_EQ(ui.Score->maximum(), 32767);

  const struct {
    int Tab;
    QWidget* Editor;
    QWidget* Commands;
  } tabs[] = {{1, ui.NickPage, ui.Profile}, {2, ui.MMSPage, ui.MMS}, {0, ui.SMSPage, ui.SMS}};
  // The one tab bar drives both notebooks: the editor page in Notebook2 and the matching command
  // page in Notebook1.
  for (const auto& t : tabs) {
    ui.TabSet1->setCurrentIndex(t.Tab);
    EXPECT_EQ(ui.Notebook2->currentWidget(), t.Editor) << t.Tab;
    EXPECT_EQ(ui.Notebook1->currentWidget(), t.Commands) << t.Tab;
  }
  // The caption as written; its mnemonic went to the number field (Alt+2 selects the tab).
  EXPECT_EQ(ui.TabSet1->tabText(1), QStringLiteral("Nick/Score"));
}

// Save (Button1) writes each editor field to [LORK-Save] in a fixed key order, with the message
// hex-encoded, and a new window restores them all.
TEST_F(LORKFormTest, SaveThenAFreshWindowRestoresEveryField) {
  WriteIni();
  OpenWindow();
  auto& ui = UI();
  // Line breaks, "=", ";", "[" and bytes above 127 cannot stand in an INI line as they are.
  const QString message = QString::fromLatin1("a=b;[c]\r\n\xE9\x7F end ");
  const QString mms = QString::fromLatin1("<subject>\xC4</subject>\n<text>x=1</text>\n");
  ui.MSISDN->setText(QStringLiteral("601 000"));
  ui.MsgEdit->setText(message);
  ui.DeliveryReport->setChecked(true);
  ui.VP->setValue(24);
  ui.DCS->setCurrentIndex(3);
  ui.Nick->setText(QStringLiteral("Tom"));
  ui.Nick2->setText(QStringLiteral("Tim"));
  ui.Score->setValue(-7);
  ui.Billing->setText(QStringLiteral("BK"));
  ui.EventBill->setText(QStringLiteral("EB"));
  ui.MMSText->setPlainText(mms);
  QTest::mouseClick(ui.Button1, Qt::LeftButton);

  const std::string file = TTempDir::Read(IniFile);
  // The section up to MMS.Text is matched as one string, so the key order and the CR LF line ends
  // are part of what is checked.
  EXPECT_NE(file.find("[LORK-Save]\r\nMSISDN=601 000\r\nBinary=0\r\nMessage=" +
                      StrToHexStr(message.toLatin1().toStdString()) +
                      "\r\nDeliveryReport=1\r\nVP.Hours=24\r\nDCS=3\r\nNick=Tom\r\nNick2=Tim\r\nScore=-7\r\n"
                      "Score.Abs=0\r\nBilling=BK\r\nEventBill=EB\r\nMMS.Text="),
            std::string::npos)
      << file;
  // The connection settings stay as they were.
  EXPECT_NE(file.find("GP_PATH=/lork"), std::string::npos);

  // A fresh form reads the file again, so these values come from the file and not from widgets
  // left over.
  CloseWindow();
  OpenWindow();
  auto& again = UI();
  EXPECT_EQ(again.MSISDN->text(), QStringLiteral("601 000"));
  EXPECT_EQ(again.MsgEdit->text(), message);
  EXPECT_EQ(again.MsgHexEdit->text().toStdString(), StrToHexStr(message.toLatin1().toStdString()));
  // Each character is one Latin-1 byte, so the length equals the character count.
  EXPECT_EQ(again.MessageLength->text(), QString::number(message.size()));
  EXPECT_FALSE(again.Binary->isChecked());
  EXPECT_TRUE(again.DeliveryReport->isChecked());
  EXPECT_EQ(again.VP->value(), 24);
  EXPECT_EQ(again.DCS->currentIndex(), 3);
  EXPECT_EQ(again.Nick->text(), QStringLiteral("Tom"));
  EXPECT_EQ(again.Nick2->text(), QStringLiteral("Tim"));
  EXPECT_EQ(again.Score->value(), -7);
  EXPECT_FALSE(again.ScoreAbs->isChecked());
  EXPECT_EQ(again.Billing->text(), QStringLiteral("BK"));
  EXPECT_EQ(again.EventBill->text(), QStringLiteral("EB"));
  EXPECT_EQ(again.MMSText->toPlainText(), mms);
}

// A hand-written section. Binary=1 opens in binary mode and takes the hex digits as they are.
// Score.Abs=1 brings the 0 minimum, and DCS=-1 selects no class.
TEST_F(LORKFormTest, BinaryMessageAndAbsoluteScoreComeBackAsSaved) {
  WriteIni("", "[LORK-Save]\r\nBinary=1\r\nMessage=00FF0D0A41\r\nScore=12\r\nScore.Abs=1\r\nDCS=-1\r\n"
               "MMS.Text=4G\r\n");
  OpenWindow();
  auto& ui = UI();
  EXPECT_TRUE(ui.Binary->isChecked());
  EXPECT_EQ(ui.MsgHexEdit->text(), QStringLiteral("00FF0D0A41"));
  EXPECT_FALSE(ui.MsgHexEdit->isReadOnly());
  // Five bytes, including a NUL, 0xFF and CR LF, which text mode could not show as typed.
  EXPECT_EQ(Form->GetMessageText(), std::string("\0\xFF\r\nA", 5));
  EXPECT_EQ(ui.MessageLength->text(), QStringLiteral("5"));
  EXPECT_TRUE(ui.ScoreAbs->isChecked());
  EXPECT_EQ(ui.Score->value(), 12);
  EXPECT_EQ(ui.Score->minimum(), 0);
  // With -1 the list has no current item, and Save must write -1 back unchanged.
  EXPECT_EQ(ui.DCS->currentIndex(), -1);

  // Saved as it stands: the digits, not a re-encoding of the text.
  QTest::mouseClick(ui.Button1, Qt::LeftButton);
  const std::string file = TTempDir::Read(IniFile);
  EXPECT_NE(file.find("Binary=1\r\nMessage=00FF0D0A41\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("DCS=-1\r\n"), std::string::npos) << file;
}

TEST_F(LORKFormTest, SaveWritesAFileItWroteBeforeByteForByte) {
  // Whatever the mode of the editor, a file that the window (and the dialog) wrote comes
  // back from Save unchanged: the other sections, unknown keys and every saved field.
  const std::string head = "[LORK-Client]\r\nLogFile=NUL\r\nHttpLogFile=NUL\r\nReconnectTimeout=soon\r\n"
                           "InquireLinkTimeout=0x10\r\nHttpReadTimeout=5000\r\nHttpConnectTimeout=5000\r\n"
                           "GPHTTPConnectionTimeout=5000\r\n\r\n[LORK]\r\nUser=J\xE9r\xF4me\r\nAPP_ADDR=1234\r\n"
                           "GP_SSL_VERIFY_HOST=0\r\n\r\n";
  // The second case has empty fields and a user section after [LORK-Save]. The third puts a user
  // section first and uses the edge values VP.Hours=255 and Score=32767.
  const std::array<std::pair<const char*, std::string>, 3> cases{{
      {"text mode",
       "[LORK-Save]\r\nMSISDN=601 000\r\nBinary=0\r\nMessage=" + StrToHexStr("a=b;[c]\r\n\xE9\x7F end ") +
           "\r\nDeliveryReport=1\r\nVP.Hours=24\r\nDCS=3\r\nNick=Tom\r\nNick2=Tim\r\nScore=-7\r\nScore.Abs=0\r\n"
           "Billing=BK\r\nEventBill=EB\r\nMMS.Text=3C613E0D0A0D0A3C2F613E0D0A\r\n\r\n"},
      {"binary mode, absolute score, no class chosen",
       "[LORK-Save]\r\nMSISDN=J\xE9r\xF4me\r\nBinary=1\r\nMessage=00FF0D0A41\r\nDeliveryReport=0\r\nVP.Hours=0\r\n"
       "DCS=-1\r\nNick=\r\nNick2=\r\nScore=12\r\nScore.Abs=1\r\nBilling=\r\nEventBill=\r\nMMS.Text=\r\n\r\n"
       "[Mine]\r\nAnything=goes\r\n\r\n"},
      {"fields in another section order",
       "[Mine]\r\nA=1\r\n\r\n[LORK-Save]\r\nMSISDN=1\r\nBinary=0\r\nMessage=\r\nDeliveryReport=0\r\nVP.Hours=255\r\n"
       "DCS=0\r\nNick=n\r\nNick2=m\r\nScore=32767\r\nScore.Abs=0\r\nBilling=b\r\nEventBill=e\r\nMMS.Text=78\r\n\r\n"},
  }};
  // Each case overwrites the file, opens a window that reads it, saves, and compares the whole
  // file. It closes the window before the next case so that case reads afresh.
  for (const auto& [name, save] : cases) {
    const std::string file = head + save;
    TTempDir::Write(IniFile, file);
    OpenWindow();
    // Save rewrites the whole file, so the comparison also covers [LORK-Client] with its
    // non-numeric values and [LORK] with its Latin-1 user and the GP_SSL_VERIFY_HOST key.
    QTest::mouseClick(UI().Button1, Qt::LeftButton);
    EXPECT_EQ(TTempDir::Read(IniFile), file) << name;
    CloseWindow();
  }
}

// The MMS text is saved as the hex of its bytes with CR LF line ends; on load, either a lone LF or
// CR LF becomes a line break in the editor.
TEST_F(LORKFormTest, TheMMSTextIsSavedWithCRLFAsSentAndRestoredFromEitherLineEnd) {
  struct TCase {
    const char* Stored; // hexadecimal, as in the file
    QString Shown;
    const char* Saved;
  };
  // Each case gives the stored hex, the text shown and the hex saved. The third mixes CR LF with a
  // lone LF and comes back with every break as CR LF.
  const std::array<TCase, 5> cases{{
      {"3C613E0A3C2F613E", QStringLiteral("<a>\n</a>"), "3C613E0D0A3C2F613E"},     // LF, as saved before
      {"3C613E0D0A3C2F613E", QStringLiteral("<a>\n</a>"), "3C613E0D0A3C2F613E"}, // CR LF
      {"780D0A0A790D0A", QStringLiteral("x\n\ny\n"), "780D0A0D0A790D0A"},         // both, blank line, last break
      {"C4", QString::fromLatin1("\xC4"), "C4"},
      {"", QString(), ""},
  }};
  for (const TCase& c : cases) {
    WriteIni("", std::string("[LORK-Save]\r\nMMS.Text=") + c.Stored + "\r\n");
    OpenWindow();
    EXPECT_EQ(UI().MMSText->toPlainText(), c.Shown) << c.Stored;
    QTest::mouseClick(UI().Button1, Qt::LeftButton);
    const std::string file = TTempDir::Read(IniFile);
    EXPECT_NE(file.find(std::string("\r\nMMS.Text=") + c.Saved + "\r\n"), std::string::npos)
        << c.Stored << "\n" << file;
    CloseWindow();
  }

  // Typed text: the bytes saved are the bytes Send MMS hands over.
  WriteIni();
  OpenWindow();
  // The editor holds "\n"; the saved bytes have "\r\n" after every line, the last included, and
  // 0xC4 stays a single byte.
  UI().MMSText->setPlainText(QString::fromLatin1("<subject>\xC4</subject>\n<text>x=1</text>\n"));
  QTest::mouseClick(UI().Button1, Qt::LeftButton);
  EXPECT_NE(TTempDir::Read(IniFile).find("\r\nMMS.Text=" +
                                         StrToHexStr("<subject>\xC4</subject>\r\n<text>x=1</text>\r\n") + "\r\n"),
            std::string::npos);
}

// Panel 1 shows the time since connecting, panel 0 the version line, and panel 2 the busy text.
TEST_F(LORKFormTest, StatusBarShowsTheConnectionTimeTheVersionAndTheBusyState) {
  StartPlatform();
  WriteIni();
  OpenWindow();
  Connect();
  const TDateTime at = DM->Core().ConnectedAt();
  TDateTime now = at;
  // The clock is replaced by a lambda reading `now`, so each case sets the time and calls
  // Timer1Timer itself instead of waiting.
  DM->SetClock([&] { return now; });
  // TDateTime counts days. 2/24 is two hours, giving "2 h ". 1 + 2/24 + 5/86400 gives "1 d 2 h 5
  // s" with the zero minutes left out. 3/1440 gives "3 min ", and 0.4 s gives nothing.
  const struct {
    TDateTime Elapsed;
    const char* Text;
  } cases[] = {
      {2.0 / 24, "2 h "},
      {1.0, "1 d "},
      {1.0 + 2.0 / 24 + 5.0 / 86400, "1 d 2 h 5 s"},
      {3.0 / 1440, "3 min "},
      {0.4 / 86400, ""},
  };
  for (const auto& c : cases) {
    now = at + c.Elapsed;
    DM->Timer1Timer();
    EXPECT_EQ(Form->StatusText(1).toStdString(), c.Text) << c.Elapsed;
  }

  // Clicking the status bar shows the version line.
  QTest::mouseClick(Form->UI().StatusBar, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(Form->StatusText(0).startsWith(QStringLiteral("LORK client 1.00")));
  EXPECT_FALSE(Form->StatusText(0).contains(QLatin1Char('|')));

  // Busy while the request runs: the cursor and "Working..." are set when it starts and
  // gone when it has ended (seen after the window's own handling of each change).
  std::vector<std::pair<QString, bool>> seen;
  // Captured by reference, so it is disconnected right after the click; later busy changes then
  // cannot touch `seen`.
  const auto watch = QObject::connect(DM.get(), &TLORKDM::busyChanged, Form.get(), [&](bool) {
    const QCursor* cursor = QApplication::overrideCursor();
    seen.emplace_back(Form->StatusText(2), cursor && cursor->shape() == Qt::WaitCursor);
  });
  Click(UI().Button4);
  QObject::disconnect(watch);
  // Exactly two changes: busy on when the request starts, off when it ends.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(QStringLiteral("Working..."), true));
  EXPECT_EQ(seen[1], std::make_pair(QString(), false));
  // The override cursor must be fully removed, not just replaced.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The simulator delivers one incoming message from 601000002 at connect. The trace pane (Log2)
// marks each outgoing exchange with 40 ">" and each incoming one with 40 "<".
TEST_F(LORKFormTest, TraceSeparatorsShowInTheLowerPane) {
  SimOptions.MO = {{"601000002", "Hello"}};
  StartPlatform();
  WriteIni();
  OpenWindow();
  Connect();
  // Waits until the incoming message has been logged before the keep-alive is started.
  ASSERT_TRUE(QtWaitFor([&] { return Joined().find("Msisdn:601000002") != std::string::npos; }, 5000)) << Joined();
  Click(UI().Button4);
  // Separators are exactly 40 characters long; a run of 41 would mean two of them joined.
  const std::string out(40, '>'), in(40, '<');
  ASSERT_TRUE(QtWaitFor(
      [&] {
        const std::string pane = Form->Log2()->toPlainText().toStdString();
        return pane.find("command=\"inq_rsp\"") != std::string::npos;
      },
      5000))
      << Form->Log2()->toPlainText().toStdString();
  const std::string pane = Form->Log2()->toPlainText().toStdString();
  // The callback (answered while the login still waited for it) after a "<" line, the
  // keep-alive after a ">" line again; every separator line is whole.
  const size_t lastIn = pane.rfind(in), lastOut = pane.rfind(out);
  EXPECT_NE(pane.find("command=\"receive\"", pane.find(in)), std::string::npos) << pane;
  EXPECT_LT(lastIn, lastOut);
  EXPECT_LT(lastOut, pane.rfind("command=\"inquire_link\""));
  EXPECT_EQ(pane.find(std::string(41, '>')), std::string::npos);
  EXPECT_EQ(pane.find(std::string(41, '<')), std::string::npos);
}

// Closing the window disconnects with a single "by", and the settings file keeps every byte it
// had.
TEST_F(LORKFormTest, ClosingTheWindowClosesTheClientAndLeavesTheFileAlone) {
  StartPlatform();
  WriteIni();
  const std::string fileBefore = TTempDir::Read(IniFile);
  OpenWindow();
  Connect();
  UI().MSISDN->setText(QStringLiteral("601")); // not saved: only "Save" writes
  // CloseForm reports whether the window accepted the close.
  EXPECT_TRUE(CloseForm());
  EXPECT_FALSE(DM->LORKClient().Active());
  EXPECT_EQ(Texts().back(), "Disconnected");
  EXPECT_EQ(CountTraffic("command=\"by\""), 1);
  CloseWindow();
  EXPECT_EQ(TTempDir::Read(IniFile), fileBefore);
}

TEST_F(LORKFormTest, APlatformRestartedWhileConnectedIsReconnectedByTheWindow) {
  StartPlatform();
  // One-second timeouts make the keep-alive and the reconnect happen within the waits below.
  WriteIni("ReconnectTimeout=1\r\nInquireLinkTimeout=1\r\n");
  OpenWindow();
  Connect();
  // Saved so the platform restarts on the port the file already names.
  const int port = SimPort;
  // Destroying the server stops the simulated platform.
  Server.reset(); // the platform goes away
  // The keep-alive finds the link gone: close, reopen fails, a retry is wanted.
  ASSERT_TRUE(QtWaitFor([&] { return CountLines("Cannot connect to socket. I'll try reconnect.") >= 1; }, 15000))
      << Joined();
  EXPECT_FALSE(DM->LORKClient().Active());
  EXPECT_TRUE(QtWaitFor([&] { return DM->ReconnectPending(); }, 5000));
  EXPECT_TRUE(QtWaitFor([&] { return UI().ConnectButton->isEnabled(); }, 5000));
  StartPlatform(port);
  // The reopen runs on the session thread: wait for its last line too.
  ASSERT_TRUE(QtWaitFor([&] { return DM->LORKClient().Active() && CountLines("Protocol version: 1.0") >= 2; }, 15000))
      << Joined();
  // Exactly two: the first open and the reconnect.
  EXPECT_EQ(CountLines("Connected"), 2) << Joined();
  EXPECT_FALSE(DM->ReconnectPending());
  EXPECT_TRUE(QtWaitFor([&] { return UI().Notebook1->isVisible(); }, 5000));
  EXPECT_FALSE(UI().ConnectButton->isEnabled());
  // The tick's own error went to channel 3.
  const auto lines = Entries();
  // At least one logged entry is on channel 3.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.first == 3; }));
}

// A log file in a missing folder is reported in status panel 0 by its file name, and the session
// still opens.
TEST_F(LORKFormTest, ALogFileThatCannotBeWrittenIsReportedInTheStatusBar) {
  StartPlatform();
  WriteIni("LogFile=" + Dir.File("no-such-folder/app.log") + "\r\n");
  OpenWindow();
  Connect();
  ASSERT_TRUE(QtWaitFor([&] { return Form->StatusText(0).contains(QStringLiteral("app.log")); }, 5000))
      << Form->StatusText(0).toStdString();
  // The session itself goes on.
  EXPECT_TRUE(DM->LORKClient().Active());
}

// Samples the busy text when the first line of the open and the last line of the close are
// handled. Both must show "Working...", and it must be clear once each call returns.
TEST_F(LORKFormTest, TheWindowIsBusyForTheWholeOpenAndClose) {
  StartPlatform();
  WriteIni();
  OpenWindow();
  // The open step's first line is logged before any exchange: the window is busy already.
  // The lines are logged on the session thread; what the window showed is taken when the
  // line's news reaches the GUI thread, after the changes of busy state sent before it.
  std::vector<QString> seen;
  // Keeps the fixture's handler and chains to it, so the lines still reach the window; it is put
  // back after the Disconnect.
  auto inner = DM->Core().OnLogLine;
  DM->Core().OnLogLine = [&](Byte aChannel, const std::string& aText) {
    inner(aChannel, aText);
    if (aText.rfind("Connecting to LORK", 0) == 0 || aText == "Disconnected")
      DM->RunOnGUIThread([&] { seen.push_back(Form->StatusText(2)); });
  };
  Connect();
  // Once Connect returns, the busy state is already cleared.
  EXPECT_EQ(Form->StatusText(2), QString());
  Click(UI().DisconnectButton);
  DM->Core().OnLogLine = inner;
  EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("Working..."), QStringLiteral("Working...")}));
  EXPECT_EQ(Form->StatusText(2), QString());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
