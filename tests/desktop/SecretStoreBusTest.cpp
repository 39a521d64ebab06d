// The password in the system's secret store for real: run by secret-bus-test.sh on a
// private session bus, once with an unlocked gnome-keyring ("keyring") and once with no
// bus at all ("none"); skipped when run without it.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include <sys/stat.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "DesktopTestSupport.h"
#include "app/LORKDMCore.h"
#include "app/StoredPassword.h"
#include "connect/Logger.h"
#include "desktop/LORKSetDlg.h"
#include "desktop/SecretStore.h"
#include "lork/LORKClient.h"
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
