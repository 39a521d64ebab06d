// The password in the system's secret store for real: run by secret-bus-test.sh on a
// private session bus, once with an unlocked gnome-keyring ("keyring") and once with no
// bus at all ("none"); skipped when run without it.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "DesktopTestSupport.h"
#include "app/LORKDMCore.h"
#include "app/StoredPassword.h"
#include "connect/Logger.h"
#include "desktop/LORKSetDlg.h"
#include "desktop/QtText.h"
#include "desktop/SecretStore.h"
#include "lork/LORKClient.h"
#include "support/AuxStr.h"
#include "support/IniFile.h"
#include "support/TempDir.h"
#include "tools/ChildProcess.h"
#include "tools/CtlSecretStore.h"
#include "tools/LoopbackSupport.h"

using namespace lork;

namespace {

constexpr const char* Password = "s3cret, with blanks & <xml>";

class SecretStoreBusTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { EnsureApplication(); }

  void SetUp() override {
    const char* mode = std::getenv("LORK_SECRET_BUS");
    if (!mode) GTEST_SKIP() << "runs on a private bus through secret-bus-test.sh";
    Mode = mode;
    lork::SetSecretStore(nullptr); // the system's store
    CallbackPort = CallbackReservation.Port();
    Sim = std::make_unique<TChildProcess>(
        LORK_GPSIM_PATH, std::vector<std::string>{"--listen", "127.0.0.1:0", "--user", "demo", "--password", Password,
                                                  "--callback",
                                                  "http://127.0.0.1:" + std::to_string(CallbackPort) + "/xa"});
    ASSERT_TRUE(Sim->WaitForOutput("lork-gpsim listening on http://127.0.0.1:", 30000)) << Sim->Err();
    std::smatch m;
    const std::string out = Sim->Out();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("listening on http://127\\.0\\.0\\.1:(\\d+)/lork")));
    Ini = Dir.File("lork-client.INI");
    TTempDir::Write(Ini, "[LORK-Client]\r\nGPHTTPConnectionTimeout=5000\r\n[LORK]\r\nUser=demo\r\nAPP_ADDR=1234\r\n"
                         "GP_IP_XA_GP=127.0.0.1:" + std::string(m[1]) + "\r\nGP_PATH=/lork\r\nXA_IP_GP_XA=127.0.0.1:" +
                         std::to_string(CallbackPort) + "\r\nXA_PATH=/xa\r\n");
    ASSERT_EQ(chmod(Ini.c_str(), 0644), 0);
  }

  // The operator opens the dialog, types the password and presses OK.
  void EnterPasswordInDialog(bool aExpectStore) {
    TMemIniFile ini(Ini);
    bool answered = !aExpectStore;
    bool noteShown = aExpectStore;
    ClickWhenModal("OKBtn", [&](QWidget* aDialog) {
      answered = static_cast<lork::TLORKSetupDlg*>(aDialog)->SecretStoreAnswers();
      noteShown = aDialog->findChild<QLabel*>("StoreNote")->isVisible();
      aDialog->findChild<QLineEdit*>("Password")->setText(QString::fromUtf8(Password));
    });
    ASSERT_TRUE(lork::TLORKSetupDlg::Execute(ini, nullptr));
    EXPECT_EQ(answered, aExpectStore);
    EXPECT_EQ(noteShown, !aExpectStore);
  }

  // The data module's open step on a fresh copy of the file; true when logged in.
  bool OpenWith(std::function<std::string(const std::string&, const std::string&)> aLookup, std::string& aError) {
    TMemIniFile ini(Ini);
    TFileLogger logger, httpLogger;
    TLORKClient client;
    TLORKDMCore dm(client, logger, httpLogger, ini);
    dm.OnStoredPassword = std::move(aLookup);
    try {
      client.Open();
    } catch (const std::exception& e) {
      aError = e.what();
      return false;
    }
    const bool active = client.Active();
    client.Close();
    return active;
  }

  int RunCtl(std::string& aOut) {
    TChildProcess ctl(LORKCTL_PATH, {"-I:" + Ini, "inquire"});
    const int code = ctl.Wait(30000);
    aOut = ctl.Out() + ctl.Err();
    return code;
  }

  std::string Mode;
  TTempDir Dir;
  std::string Ini;
  TReservedPort CallbackReservation;
  int CallbackPort = 0;
  std::unique_ptr<TChildProcess> Sim;
};

TEST_F(SecretStoreBusTest, DialogStoresThePasswordAndBothProgramsLogInWithIt) {
  if (Mode != "keyring") GTEST_SKIP() << "needs the keyring";
  EnterPasswordInDialog(true);
  const std::string file = TTempDir::Read(Ini);
  EXPECT_EQ(file.find("Password"), std::string::npos) << file;
  EXPECT_EQ(file.find("s3cret"), std::string::npos) << file;

  // QtKeychain's item, read back through libsecret as lorkctl reads it.
  std::string error;
  EXPECT_EQ(lork::LookupSecret(lork::SecretService, lork::SecretKey(Ini, "demo"), &error), Password) << error;
  EXPECT_EQ(lork::LookupSecret(lork::SecretService, lork::SecretKey(Ini, "other"), &error), "");
  EXPECT_EQ(error, "");

  // Without the store the platform refuses the login; with it the next open logs in.
  std::string openError;
  EXPECT_FALSE(OpenWith(nullptr, openError));
  EXPECT_NE(openError.find("Bad name or password"), std::string::npos) << openError;
  EXPECT_TRUE(OpenWith(lork::StoredPassword, openError)) << openError;

  std::string out;
  EXPECT_EQ(RunCtl(out), 0) << out;
  EXPECT_NE(out.find("Connected"), std::string::npos) << out;
  EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
}

// One item for both programs whatever the bytes of the file's folder, the user name and the
// password: the dialog writes it, the open step and lorkctl's lookup read the same bytes.
// The cases run in order on one keyring: the third replaces the second's item (the same
// user, as the dialog shows it), the fifth the fourth's.
TEST_F(SecretStoreBusTest, EightBitNamesAndPasswordsReachBothProgramsUnchanged) {
  if (Mode != "keyring") GTEST_SKIP() << "needs the keyring";
  struct TCase {
    const char* Name;
    std::string Folder;
    std::string User;
    std::string Password;
    bool Typed; // typed into the dialog, else moved from the file
  };
  const std::array<TCase, 5> cases{{
      {"ASCII", "plain", "demo", "s3cret", true},
      {"UTF-8 user and password", "plain", "J\xC3\xA9r\xC3\xB4me", "pa\xC3\x9F", true},
      {"Latin-1 user and password of an older file", "plain", "J\xE9r\xF4me", "pa\xDF", false},
      {"folder named in Latin-1", "d\xE9p\xF4t", "J\xE9r\xF4me", "pa\xDF" "2", false},
      {"a typed password replaces an 8-bit one", "d\xE9p\xF4t", "J\xE9r\xF4me", "n\xC3\xBC", true},
  }};
  for (const TCase& c : cases) {
    const std::string folder = Dir.File(c.Folder);
    std::filesystem::create_directories(folder);
    const std::string ini = folder + "/lork-client.INI";
    TTempDir::Write(ini, "[LORK]\r\nUser=" + c.User + "\r\n" + (c.Typed ? "" : "Password=" + c.Password + "\r\n"));
    {
      TMemIniFile file(ini);
      lork::TLORKSetupDlg dialog;
      dialog.Fill(file);
      ASSERT_TRUE(dialog.SecretStoreAnswers()) << c.Name;
      if (c.Typed) dialog.findChild<QLineEdit*>("Password")->setText(QString::fromUtf8(c.Password.c_str()));
      dialog.Store(file);
    }
    EXPECT_EQ(TTempDir::Read(ini).find("Password"), std::string::npos) << c.Name;
    std::string error;
    EXPECT_EQ(StrToHexStr(lork::LookupSecret(lork::SecretService, lork::SecretKey(ini, c.User), &error)),
              StrToHexStr(c.Password))
        << c.Name << ": " << error;
    EXPECT_EQ(StrToHexStr(lork::StoredPassword(ini, c.User)), StrToHexStr(c.Password)) << c.Name;
  }
}

TEST_F(SecretStoreBusTest, WithoutSecretServiceThePasswordStaysInAnOwnerOnlyFile) {
  if (Mode != "none") GTEST_SKIP() << "needs a session without a secret service";
  EnterPasswordInDialog(false);
  const std::string file = TTempDir::Read(Ini);
  EXPECT_NE(file.find(std::string("Password=") + Password + "\r\n"), std::string::npos) << file;
  struct stat st;
  ASSERT_EQ(stat(Ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  EXPECT_EQ(lork::StoredPassword(Ini, "demo"), "");
  std::string error;
  EXPECT_TRUE(OpenWith(lork::StoredPassword, error)) << error;
  std::string out;
  EXPECT_EQ(RunCtl(out), 0) << out;
  EXPECT_NE(out.find("Connected"), std::string::npos) << out;

  // A file without a password: lorkctl says that the store did not answer.
  TMemIniFile ini(Ini);
  ini.DeleteKey("LORK", "Password");
  ini.SaveToDisk();
  EXPECT_NE(RunCtl(out), 0);
  EXPECT_NE(out.find("the secret store did not answer"), std::string::npos) << out;
}

} // namespace
