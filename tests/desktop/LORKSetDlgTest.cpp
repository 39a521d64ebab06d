/*
 * Tests TLORKSetupDlg, which reads a TMemIniFile into named fields with Fill, writes them back
 * with Store, and runs modally through Execute, saving to disk on OK. Each test has its own
 * temporary folder and an in-memory secret store. The store is installed in SetUp and removed in
 * TearDown, and it decides whether the password goes to the store or stays in the file. Modal
 * windows are handled through WhenModal and ClickWhenModal, queued before the blocking Execute or
 * ShowErrorBox. The checks cover defaults, labels, key order, case-blind lookup, byte
 * preservation, file modes and save failures.
 */
#include "desktop/LORKSetDlg.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>
#include <QTest>

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "DesktopTestSupport.h"
#include "app/SettingsSchema.h"
#include "app/StoredPassword.h"
#include "desktop/ErrorBox.h"
#include "support/IniFile.h"
#include "support/TempDir.h"

using namespace lork;

namespace {

using lork::TLORKSetupDlg;

// Returns the permission bits (07777 keeps the setuid, setgid and sticky bits as well as rwx), or
// -1 when stat fails, so -1 also means the file does not exist.
int ModeOf(const std::string& aPath) {
  struct stat st;
  return stat(aPath.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Looks for a line edit first and then a combo. When neither exists, the text returned can equal
// no expected value, so the test fails naming the control instead of crashing.
std::string Text(QWidget* aDialog, const char* aName) {
  if (auto* e = aDialog->findChild<QLineEdit*>(aName)) return e->text().toStdString();
  if (auto* c = aDialog->findChild<QComboBox*>(aName)) return c->currentText().toStdString();
  return "(no control " + std::string(aName) + ")";
}

// The named control must exist and be a QLineEdit.
void SetText(QWidget* aDialog, const char* aName, const char* aText) {
  aDialog->findChild<QLineEdit*>(aName)->setText(QString::fromUtf8(aText));
}

// The section "LORK" with every key as the dialog writes it for empty fields.
const std::string EmptyLORK = "[LORK]\r\nUser=\r\nPassword=\r\nAPP_ADDR=\r\nGP_IP_XA_GP=\r\nGP_IP_GP_XA=\r\n"
                              "GP_PATH=\r\nGP_SSL_METHOD=0\r\nGP_SSL_CRT=\r\nGP_SSL_KEY=\r\nGP_SSL_ROOT_CRT=\r\n"
                              "XA_IP_XA_GP=\r\nXA_IP_GP_XA=\r\nXA_PATH=\r\nXA_SSL_METHOD=0\r\nXA_SSL_CRT=\r\n"
                              "XA_SSL_KEY=\r\nXA_SSL_ROOT_CRT=\r\n\r\n";
// The client section as the dialog writes it from its defaults, in its fixed key order.
const std::string DefaultClient = "[LORK-Client]\r\nLogFile=NUL\r\nHttpLogFile=NUL\r\nReconnectTimeout=60\r\n"
                                  "InquireLinkTimeout=60\r\nHttpReadTimeout=5000\r\nHttpConnectTimeout=5000\r\n"
                                  "GPHTTPConnectionTimeout=5000\r\n\r\n";

class LORKSetDlgTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { EnsureApplication(); }
  // Every dialog in the test sees Store. TearDown clears it so the global does not point at a
  // member that is about to be destroyed.
  void SetUp() override { lork::SetSecretStore(&Store); }
  void TearDown() override { lork::SetSecretStore(nullptr); }

  std::string IniName() const { return Dir.File("lork-client.INI"); }

  TTempDir Dir;
  TMemorySecretStore Store;
};

TEST_F(LORKSetDlgTest, WithoutIniFileShowsDefaultsAndOkWritesEveryKeyInOrder) {
  Store.Answers = false; // here the password stays in the file
  TMemIniFile ini(IniName());
  TLORKSetupDlg dialog;
  dialog.Fill(ini);
  // The caption carries the full path of the INI file.
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Setings (" + IniName() + ")");
  const std::array<std::pair<const char*, const char*>, 24> shown{{
      {"HTTPLogFile", "NUL"},   {"LogFile", "NUL"},     {"ReconnectTimeout", "60"}, {"InquireLinkTimeout", "60"},
      {"ReadTimeout", "5000"},  {"ConnectTimeout", "5000"}, {"CallbackTimeout", "5000"}, {"User", ""},
      {"Password", ""},         {"APP_ADDR", ""},       {"GP_IP_XA_GP", ""},        {"GP_IP_GP_XA", ""},
      {"GP_PATH", ""},          {"GP_SSL_METHOD", "no SSL"}, {"GP_SSL_CRT", ""},   {"GP_SSL_KEY", ""},
      {"GP_SSL_ROOT_CRT", ""},  {"XA_IP_XA_GP", ""},    {"XA_IP_GP_XA", ""},        {"XA_PATH", ""},
      {"XA_SSL_METHOD", "no SSL"}, {"XA_SSL_CRT", ""}, {"XA_SSL_KEY", ""},         {"XA_SSL_ROOT_CRT", ""},
  }};
  for (const auto& [name, text] : shown) EXPECT_EQ(Text(&dialog, name), text) << name;

  // Queued before Execute because Execute blocks in the dialog's modal loop until the click lands.
  ClickWhenModal("OKBtn");
  EXPECT_TRUE(TLORKSetupDlg::Execute(ini, nullptr));
  EXPECT_EQ(TTempDir::Read(IniName()), DefaultClient + EmptyLORK);
  // Owner-only, since with no answering store the password is kept in this file.
  EXPECT_EQ(ModeOf(IniName()), 0600);
}

TEST_F(LORKSetDlgTest, LayoutNamesLabelsAndButtons) {
  TLORKSetupDlg dialog;
  auto* lork = dialog.findChild<QGroupBox*>("LORK");
  ASSERT_NE(lork, nullptr);
  EXPECT_EQ(lork->title().toStdString(), "LORK connection");
  // The labels as the system writes them, each tied to its field.
  const std::array<std::pair<const char*, const char*>, 24> labels{{
      {"HTTPLogFile", "HTTP log file (NUL..no file)"},
      {"LogFile", "Log file (NUL..no file)"},
      {"ReconnectTimeout", "Reconect t.(s)"},
      {"InquireLinkTimeout", "Inqure link t. (s)"},
      {"ReadTimeout", "HTTP read t.(ms)"},
      {"ConnectTimeout", "Connect t. (ms)"},
      {"CallbackTimeout", "Callback t.(ms)"},
      {"User", "User"},
      {"Password", "Password"},
      {"APP_ADDR", "App.short number"},
      {"GP_IP_XA_GP", "Listening IP:port"},
      {"GP_IP_GP_XA", "\"Callback\" IPs (ip1;ip2;..)"},
      {"GP_PATH", "Script path"},
      {"GP_SSL_METHOD", "SSL method"},
      {"GP_SSL_CRT", "Cerfificate file (PEM)"},
      {"GP_SSL_KEY", "Key file (PEM)"},
      {"GP_SSL_ROOT_CRT", "Root certificate (PEM)"},
      {"XA_IP_XA_GP", "Bind IPs (ip1;ip2;..)"},
      {"XA_IP_GP_XA", "Listening IP:port(s) (ip1:p1;..)"},
      {"XA_PATH", "Script path"},
      {"XA_SSL_METHOD", "SSL method"},
      {"XA_SSL_CRT", "Cerfificate file (PEM)"},
      {"XA_SSL_KEY", "Key file (PEM)"},
      {"XA_SSL_ROOT_CRT", "Root certificate (PEM)"},
  }};
  // Each label is found by its buddy, so a label with the right text tied to the wrong field
  // fails.
  for (const auto& [field, text] : labels) {
    QWidget* control = dialog.findChild<QWidget*>(field);
    ASSERT_NE(control, nullptr) << field;
    QLabel* label = nullptr;
    for (QLabel* l : dialog.findChildren<QLabel*>())
      if (l->buddy() == control) label = l;
    ASSERT_NE(label, nullptr) << field;
    EXPECT_EQ(label->text().toStdString(), text) << field;
  }
  std::vector<std::string> lists;
  for (auto* list : {dialog.findChild<QComboBox*>("GP_SSL_METHOD"), dialog.findChild<QComboBox*>("XA_SSL_METHOD")}) {
    std::string items;
    for (int i = 0; i < list->count(); ++i) items += list->itemText(i).toStdString() + "|";
    EXPECT_EQ(items, "no SSL|SSL v.2|SSL v.23|vSSL v.3|TLS v.1|");
  }
  auto* password = dialog.findChild<QLineEdit*>("Password");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  // The masking character comes from the style hint, so it is checked through the style rather
  // than the edit.
  EXPECT_EQ(password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, password), '*');
  auto* ok = dialog.findChild<QPushButton*>("OKBtn");
  auto* cancel = dialog.findChild<QPushButton*>("CancelBtn");
  ASSERT_TRUE(ok && cancel);
  EXPECT_EQ(ok->text().toStdString(), "OK");
  EXPECT_TRUE(ok->isDefault());
  EXPECT_EQ(cancel->text().toStdString(), "Cancel");
  EXPECT_GE(dialog.width(), 317);
  EXPECT_GE(dialog.height(), 632);
}

// Return accepts because OK is the default button, and Escape rejects; the file exists only after
// an accept.
TEST_F(LORKSetDlgTest, EnterIsOkAndEscapeIsCancel) {
  struct TCase {
    Qt::Key Key;
    bool Accepted;
  };
  for (const TCase c : {TCase{Qt::Key_Return, true}, TCase{Qt::Key_Escape, false}}) {
    TMemIniFile ini(IniName());
    WhenModal([&](QWidget* aDialog) {
      aDialog->findChild<QLineEdit*>("User")->setFocus();
      QTest::keyClick(aDialog->findChild<QLineEdit*>("User"), c.Key);
      // A key that did nothing must not leave the test waiting forever.
      QTimer::singleShot(2000, aDialog, [aDialog] { static_cast<QDialog*>(aDialog)->done(-1); });
    });
    EXPECT_EQ(TLORKSetupDlg::Execute(ini, nullptr), c.Accepted) << c.Key;
    // Only an accepted dialog creates the file.
    EXPECT_EQ(ModeOf(IniName()) != -1, c.Accepted) << c.Key;
    // Removed so the next key starts with no file.
    std::remove(IniName().c_str());
  }
}

// Stored SSL methods are read as numbers and clamped to the list's 0 to 4: 9 becomes 4, -3 becomes
// 0, "0x3" is read as 3, and "tls" becomes 0. The written value is the clamped index.
TEST_F(LORKSetDlgTest, StoredSslMethodsAreClampedToTheListAndWrittenBack) {
  struct TCase {
    const char* Stored;
    const char* Shown;
    const char* Written;
  };
  const std::array<TCase, 6> cases{{
      {"9", "TLS v.1", "4"},
      {"-3", "no SSL", "0"},
      {"2", "SSL v.23", "2"},
      {"0x3", "vSSL v.3", "3"},
      {"tls", "no SSL", "0"}, // not a number: the list's own index (none), then the first
      {"4", "TLS v.1", "4"},
  }};
  for (const auto& c : cases) {
    for (const char* key : {"GP_SSL_METHOD", "XA_SSL_METHOD"}) {
      TMemIniFile ini(IniName());
      ini.SetText(std::string("[LORK]\r\n") + key + "=" + c.Stored + "\r\n");
      TLORKSetupDlg dialog;
      dialog.Fill(ini);
      EXPECT_EQ(Text(&dialog, key), c.Shown) << key << "=" << c.Stored;
      dialog.Store(ini);
      EXPECT_EQ(ini.ReadValue("LORK", key, "?"), c.Written) << key << "=" << c.Stored;
    }
  }
}

// Section and key names are found whatever their case. Store keeps the file's section spelling,
// rewrites the existing keys in place in the dialog's spelling, adds missing keys after them, and
// keeps keys it does not know.
TEST_F(LORKSetDlgTest, KeysAreFoundWhateverTheirLetterCase) {
  TMemIniFile ini(IniName());
  ini.SetText("[lork-client]\r\nreconnecttimeout=30\r\nHTTPREADTIMEOUT=1500\r\n"
              "[lork]\r\nuser=bob\r\ngp_path=/lork\r\nCustom=kept\r\n");
  TLORKSetupDlg dialog;
  dialog.Fill(ini);
  EXPECT_EQ(Text(&dialog, "ReconnectTimeout"), "30");
  EXPECT_EQ(Text(&dialog, "ReadTimeout"), "1500");
  EXPECT_EQ(Text(&dialog, "User"), "bob");
  EXPECT_EQ(Text(&dialog, "GP_PATH"), "/lork");
  dialog.Store(ini);
  // Replaced in place in the dialog's letter case; a key the dialog does not know stays.
  const std::string text = ini.Text();
  // ReconnectTimeout and HttpReadTimeout keep their places, and the first missing key, LogFile,
  // follows them.
  EXPECT_EQ(text.rfind("[lork-client]\r\nReconnectTimeout=30\r\nHttpReadTimeout=1500\r\nLogFile=NUL\r\n", 0), 0u)
      << text;
  EXPECT_NE(text.find("[lork]\r\nUser=bob\r\nGP_PATH=/lork\r\nCustom=kept\r\nAPP_ADDR="), std::string::npos) << text;
}

TEST_F(LORKSetDlgTest, ValuesKeepTheirBytesUnlessEdited) {
  // "Jérôme" in Latin-1 (no UTF-8) from an older program, a UTF-8 path, a byte that is
  // neither; each shown as text, each untouched one written back as it was.
  const std::string latin1User = "J\xE9r\xF4me";
  const std::string utf8Log = "/tmp/\xC5\xBEurnal.log"; // "/tmp/žurnal.log"
  const std::string oddPath = "/lork\xFF";
  TMemIniFile ini(IniName());
  ini.SetText("[LORK-Client]\r\nLogFile=" + utf8Log + "\r\n[LORK]\r\nUser=" + latin1User + "\r\nGP_PATH=" + oddPath +
              "\r\nAPP_ADDR=" + latin1User + "\r\n");
  // the store's key names the user by the file's bytes, as lorkctl and the open do
  const std::string key = SecretKey(ini.FileName(), latin1User);
  // The stored password holds the single byte 0xDF, which is not valid UTF-8 on its own.
  Store.Items[key] = "pa\xDF";
  TLORKSetupDlg dialog;
  dialog.Fill(ini);
  auto shown = [&](const char* aName) { return dialog.findChild<QLineEdit*>(aName)->text(); };
  // Bytes that are not valid UTF-8 show as their Latin-1 characters (0xDF as ß, 0xFF as ÿ); valid
  // UTF-8 is decoded as such.
  EXPECT_EQ(shown("Password"), QString::fromUtf8("pa\xC3\x9F"));
  EXPECT_EQ(shown("User"), QString::fromUtf8("J\xC3\xA9r\xC3\xB4me"));
  EXPECT_EQ(shown("LogFile"), QString::fromUtf8("/tmp/\xC5\xBEurnal.log"));
  EXPECT_EQ(shown("GP_PATH"), QString::fromUtf8("/lork\xC3\xBF"));
  // An edit of one field is written as UTF-8; the others keep their bytes.
  SetText(&dialog, "APP_ADDR", "J\xC3\xA9r\xC3\xB4me 2");
  dialog.Store(ini);
  EXPECT_EQ(ini.ReadValue("LORK", "User", ""), latin1User);
  EXPECT_EQ(ini.ReadValue("LORK-Client", "LogFile", ""), utf8Log);
  EXPECT_EQ(ini.ReadValue("LORK", "GP_PATH", ""), oddPath);
  EXPECT_EQ(ini.ReadValue("LORK", "APP_ADDR", ""), "J\xC3\xA9r\xC3\xB4me 2");
  // The password field was not edited, so the store keeps exactly its one item.
  EXPECT_EQ(Store.Items, (std::map<std::string, std::string>{{key, "pa\xDF"}}));
}

// The binder's keys are the schema's client keys followed by its LORK keys, each once and in the
// schema's order.
TEST_F(LORKSetDlgTest, EveryFieldIsBoundToItsKeyOnceInTheTablesOrder) {
  TLORKSetupDlg dialog;
  std::vector<const TSettingKey*> expected = TSettingsSchema::SectionKeys(SecClient);
  for (const TSettingKey* key : TSettingsSchema::SectionKeys(SecLORK)) expected.push_back(key);
  EXPECT_EQ(dialog.Binder().Keys(), expected);
  // No input of either group goes unsaved, and each list offers its key's items.
  for (const char* box : {"LORKClient", "LORK"}) {
    for (QWidget* w : dialog.findChild<QGroupBox*>(box)->findChildren<QWidget*>()) {
      if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w)) continue;
      EXPECT_TRUE(dialog.Binder().IsBound(w)) << w->objectName().toStdString();
      if (auto* list = qobject_cast<QComboBox*>(w)) {
        // Only the LORK section's SSL method lists are combos, so they are looked up there.
        const TSettingKey* key = TSettingsSchema::Find(SecLORK, list->objectName().toStdString());
        ASSERT_NE(key, nullptr) << list->objectName().toStdString();
        EXPECT_EQ(list->count(), static_cast<int>(key->Choices.size()));
      }
    }
  }
}

TEST_F(LORKSetDlgTest, AFileWrittenBeforeComesBackByteForByteThroughOk) {
  // Files as the dialog and the window's Save wrote them: values typed that are not numbers,
  // bytes of another character set, a key and a section only a hand added, the window's
  // fields. Nothing edited, OK pressed: not a byte changes.
  const std::string client = "[LORK-Client]\r\nLogFile=/var/log/lork/app.log\r\nHttpLogFile=NUL\r\n"
                             "ReconnectTimeout=soon\r\nInquireLinkTimeout=0x10\r\nHttpReadTimeout=5000\r\n"
                             "HttpConnectTimeout=\r\nGPHTTPConnectionTimeout=3000\r\n\r\n";
  const std::string connection = "APP_ADDR=1234\r\nGP_IP_XA_GP=10.0.0.1:80\r\nGP_IP_GP_XA=10.0.0.1;10.0.0.2\r\n"
                                 "GP_PATH=/lork\xFF\r\nGP_SSL_METHOD=2\r\nGP_SSL_VERIFY_HOST=0\r\nGP_SSL_CRT=\r\n"
                                 "GP_SSL_KEY=\r\nGP_SSL_ROOT_CRT=/etc/ssl/root.pem\r\nXA_IP_XA_GP=\r\n"
                                 "XA_IP_GP_XA=0.0.0.0:8080\r\nXA_PATH=/xa\r\nXA_SSL_METHOD=4\r\n"
                                 "XA_SSL_CRT=x\xE9.pem\r\nXA_SSL_KEY=\r\nXA_SSL_ROOT_CRT=\r\n\r\n";
  const std::string rest = "[LORK-Save]\r\nMSISDN=601 000\r\nBinary=0\r\nMessage=48656C6C6F\r\nDeliveryReport=1\r\n"
                           "VP.Hours=24\r\nDCS=-1\r\nNick=Tom\r\nNick2=\r\nScore=-7\r\nScore.Abs=0\r\nBilling=BK\r\n"
                           "EventBill=EB\r\nMMS.Text=3C613E0D0A3C2F613E\r\n\r\n[Mine]\r\nAnything=goes\r\n\r\n";
  struct TCase {
    const char* Name;
    bool StoreAnswers;
    std::string File;
  };
  // One case keeps the password in the file; the other keeps it only in the secret store.
  const std::array<TCase, 2> cases{{
      {"password in the file (no secret store)", false,
       client + "[LORK]\r\nUser=J\xE9r\xF4me\r\nPassword=pa\xDF\r\n" + connection + rest},
      {"password in the secret store", true, client + "[LORK]\r\nUser=J\xE9r\xF4me\r\n" + connection + rest},
  }};
  for (const TCase& c : cases) {
    Store.Answers = c.StoreAnswers;
    // Seeded so that Fill shows this password and Store writes back the same value.
    if (c.StoreAnswers) Store.Items[SecretKey(IniName(), "J\xE9r\xF4me")] = "pa\xDF";
    TTempDir::Write(IniName(), c.File);
    TMemIniFile ini(IniName());
    ClickWhenModal("OKBtn");
    EXPECT_TRUE(TLORKSetupDlg::Execute(ini, nullptr)) << c.Name;
    // Byte for byte, including "soon" and "0x10", the Latin-1 values, the unknown
    // GP_SSL_VERIFY_HOST key and the [LORK-Save] and [Mine] sections.
    EXPECT_EQ(TTempDir::Read(IniName()), c.File) << c.Name;
    if (c.StoreAnswers) {
      EXPECT_EQ(Store.Items[SecretKey(IniName(), "J\xE9r\xF4me")], "pa\xDF") << c.Name;
    }
  }
}

// Cancel discards the dialog's edits: the in-memory INI, the file and the store all stay as they
// were.
TEST_F(LORKSetDlgTest, CancelLeavesMemoryAndFileUntouched) {
  const std::string original = "; hand-written\r\n[LORK-Client]\r\nLogFile=a.log\r\n[LORK]\r\nUser=amy\r\n";
  TTempDir::Write(IniName(), original);
  TMemIniFile ini(IniName());
  const std::string before = ini.Text();
  ClickWhenModal("CancelBtn", [](QWidget* aDialog) {
    SetText(aDialog, "LogFile", "changed.log");
    SetText(aDialog, "Password", "typed");
  });
  EXPECT_FALSE(TLORKSetupDlg::Execute(ini, nullptr));
  EXPECT_EQ(ini.Text(), before);
  EXPECT_EQ(TTempDir::Read(IniName()), original);
  EXPECT_TRUE(Store.Items.empty());
}

// OK writes the edited values as typed, adds the missing client keys after LogFile and appends
// [LORK] after [LORK-Save]. The comment line does not survive the rewrite.
TEST_F(LORKSetDlgTest, OkEditsAndSavesTheFileDroppingItsComments) {
  TTempDir::Write(IniName(), "; hand-written\r\n[LORK-Client]\r\nLogFile=a.log\r\n[LORK-Save]\r\nMSISDN=1\r\n");
  TMemIniFile ini(IniName());
  ClickWhenModal("OKBtn", [](QWidget* aDialog) {
    SetText(aDialog, "ReconnectTimeout", "soon"); // stored as typed
    SetText(aDialog, "GP_IP_XA_GP", "10.0.0.1:80");
  });
  EXPECT_TRUE(TLORKSetupDlg::Execute(ini, nullptr));
  const std::string file = TTempDir::Read(IniName());
  EXPECT_EQ(file.rfind("[LORK-Client]\r\nLogFile=a.log\r\nHttpLogFile=NUL\r\nReconnectTimeout=soon\r\n", 0), 0u)
      << file;
  EXPECT_NE(file.find("[LORK-Save]\r\nMSISDN=1\r\n\r\n[LORK]\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("GP_IP_XA_GP=10.0.0.1:80\r\n"), std::string::npos) << file;
  EXPECT_EQ(file.find("hand-written"), std::string::npos);
}

// Saving into a missing folder throws an Exception that names the file, yet the in-memory copy
// keeps the stored values, both the typed user and the default LogFile.
TEST_F(LORKSetDlgTest, SaveFailureRaisesKeepsTheMemoryCopyAndIsShownInTheErrorBox) {
  const std::string name = Dir.File("missing-folder/lork-client.INI");
  TMemIniFile ini(name);
  ClickWhenModal("OKBtn", [](QWidget* aDialog) { SetText(aDialog, "User", "zoe"); });
  std::string message;
  try {
    TLORKSetupDlg::Execute(ini, nullptr);
    ADD_FAILURE() << "the save did not fail";
  } catch (const Exception& e) {
    message = e.Message();
  }
  EXPECT_NE(message.find(name), std::string::npos) << message;
  EXPECT_EQ(ini.ReadValue("LORK", "User", ""), "zoe");
  EXPECT_EQ(ini.ReadValue("LORK-Client", "LogFile", ""), "NUL");
  // No file is created.
  EXPECT_EQ(ModeOf(name), -1);

  std::string title, text;
  WhenModal([&](QWidget* aBox) {
    auto* box = qobject_cast<QMessageBox*>(aBox);
    ASSERT_NE(box, nullptr);
    title = box->windowTitle().toStdString();
    text = box->text().toStdString();
    box->accept();
  });
  lork::ShowErrorBox(nullptr, message);
  EXPECT_EQ(title, "LORK Client");
  // The error box adds a final period, and a text already ending in one is left as it is.
  EXPECT_EQ(text, message + ".");
  EXPECT_EQ(lork::ErrorBoxText("Done."), "Done.");
}

// With an answering store, the password moves from the file to the store, and the file keeps its
// 0644 mode. Later a new password replaces the stored one, and an empty field removes it.
TEST_F(LORKSetDlgTest, PasswordMovesToTheSecretStoreAndOutOfTheFile) {
  TTempDir::Write(IniName(), "[LORK]\r\nUser=amy\r\nPassword=old secret\r\nAPP_ADDR=1\r\n");
  ASSERT_EQ(chmod(IniName().c_str(), 0644), 0);
  TMemIniFile ini(IniName());
  // The store's key is built from the file name and the user.
  const std::string key = lork::SecretKey(IniName(), "amy");
  {
    TLORKSetupDlg dialog;
    dialog.Fill(ini);
    EXPECT_TRUE(dialog.SecretStoreAnswers());
    EXPECT_FALSE(dialog.findChild<QLabel*>("StoreNote")->isVisibleTo(&dialog));
    EXPECT_EQ(Text(&dialog, "Password"), "old secret"); // a password in the file is still read
    dialog.Store(ini);
  }
  EXPECT_EQ(Store.Items[key], "old secret");
  std::string file = TTempDir::Read(IniName());
  EXPECT_EQ(file.find("Password"), std::string::npos) << file;
  EXPECT_EQ(file.find("old secret"), std::string::npos) << file;
  EXPECT_NE(file.find("[LORK]\r\nUser=amy\r\nAPP_ADDR=1\r\nGP_IP_XA_GP=\r\n"), std::string::npos) << file;
  EXPECT_EQ(ModeOf(IniName()), 0644) << "a file without the password keeps its mode";

  // The next time the dialog shows the stored password; a new one replaces it.
  {
    TLORKSetupDlg dialog;
    dialog.Fill(ini);
    EXPECT_EQ(Text(&dialog, "Password"), "old secret");
    SetText(&dialog, "Password", "new secret");
    dialog.Store(ini);
  }
  EXPECT_EQ(Store.Items[key], "new secret");
  EXPECT_EQ(TTempDir::Read(IniName()).find("secret"), std::string::npos);

  // An emptied field removes the stored password.
  {
    TLORKSetupDlg dialog;
    dialog.Fill(ini);
    SetText(&dialog, "Password", "");
    dialog.Store(ini);
  }
  EXPECT_EQ(Store.Items.count(key), 0u);
}

// With no store, or one whose write fails, the password is written to the file, the file is
// tightened to 0600 and the store stays empty. The note shows only when no store answers.
TEST_F(LORKSetDlgTest, WithoutAnsweringStoreThePasswordStaysInAnOwnerOnlyFile) {
  struct TCase {
    bool Answers;
    bool WriteFails;
  };
  // No store at all (the dialog says so), or a store that refuses the write at OK.
  for (const TCase c : {TCase{false, false}, TCase{true, true}}) {
    TTempDir::Write(IniName(), "[LORK]\r\nUser=amy\r\n");
    ASSERT_EQ(chmod(IniName().c_str(), 0644), 0);
    Store.Answers = c.Answers;
    Store.WriteFails = c.WriteFails;
    TMemIniFile ini(IniName());
    TLORKSetupDlg dialog;
    dialog.Fill(ini);
    auto* note = dialog.findChild<QLabel*>("StoreNote");
    EXPECT_EQ(note->isVisibleTo(&dialog), !c.Answers);
    if (!c.Answers) {
      EXPECT_EQ(note->text().toStdString(), "No secret store: the password stays in the file, for you only.");
      // The note must be a single line.
      EXPECT_EQ(note->text().count('\n'), 0);
    }
    SetText(&dialog, "Password", "pw 1");
    dialog.Store(ini);
    EXPECT_NE(TTempDir::Read(IniName()).find("[LORK]\r\nUser=amy\r\nPassword=pw 1\r\n"), std::string::npos);
    EXPECT_EQ(ModeOf(IniName()), 0600) << c.Answers;
    EXPECT_TRUE(Store.Items.empty());
  }
}

} // namespace
