// The window while the platform drips an answer: the GUI thread goes on (timers fire, the
// window answers), the busy state shows, and closing the window ends within the exchange's
// deadline plus the logout.

#include <QElapsedTimer>
#include <QTimer>
#include <fstream>

#include "DesktopFixture.h"
#include "DesktopTestSupport.h"
#include "app/StoredPassword.h"
#include "tools/DrippingPlatform.h"

using namespace lork;

namespace {

class DrippingExchangeTest : public DesktopFixture {
protected:
  // The window connected to a platform that answers the keep-alive one byte every 100 ms;
  // a read time-out of 1 s allows the whole answer 4 s.
  void OpenOnDrippingPlatform() {
    Dripping = std::make_unique<TDrippingPlatform>(CallbackPort, "pw");
    SimPort = Dripping->Port;
    WriteIni();
    std::string text = TTempDir::Read(IniFile);
    text.replace(text.find("HttpReadTimeout=3000"), 20, "HttpReadTimeout=1000");
    TTempDir::Write(IniFile, text);
    OpenWindow();
    Connect();
  }
  void TearDown() override {
    DesktopFixture::TearDown();
    Dripping.reset();
  }

  // Clicks "Check conn." and returns once the keep-alive is on its way; the window is not
  // waited for.
  void StartDrippingKeepAlive() {
    QTest::mouseClick(UI().Button4, Qt::LeftButton);
    ASSERT_TRUE(QtWaitFor([&] { return Dripping->KeepAlives.load() > 0; }, 10000));
  }

  std::unique_ptr<TDrippingPlatform> Dripping;
};

} // namespace

TEST_F(DrippingExchangeTest, TheGUIThreadGoesOnWhileAnAnswerDrips) {
  OpenOnDrippingPlatform();
  int ticks = 0;
  QTimer timer;
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start();
  StartDrippingKeepAlive();
  const int before = ticks;
  // A generous count: the GUI thread's timer fires again and again while the exchange runs.
  ASSERT_TRUE(QtWaitFor([&] { return ticks >= before + 20; }, 10000)) << ticks - before;
  EXPECT_TRUE(DM->Session().Busy()) << "the keep-alive still runs";
  EXPECT_EQ(Form->StatusText(2), QStringLiteral("Working..."));
  // The window takes input meanwhile: a field edited, an input error shown at once.
  UI().MSISDN->clear();
  const auto [title, text] = ClickExpectingBox(UI().Button10);
  EXPECT_EQ(text, QStringLiteral("Phone number is empty."));
  // The answer never completes: the keep-alive fails at its deadline and says so.
  EXPECT_FALSE(DM->Session().Busy());
  EXPECT_EQ(Texts().back(), "Disconnected");
  EXPECT_EQ(Form->StatusText(2), QString());
}

TEST_F(DrippingExchangeTest, ClosingTheWindowDuringADrippingExchangeEndsInTimeAndLogsOut) {
  OpenOnDrippingPlatform();
  StartDrippingKeepAlive();
  ASSERT_TRUE(DM->Session().Busy());
  Form->close();
  // Not yet: the window waits for the session to close the client; closing again changes
  // nothing.
  EXPECT_TRUE(Form->isVisible());
  Form->close();
  EXPECT_TRUE(Form->isVisible());
  // Does not hang: the keep-alive's deadline is 4 s, then the logout.
  ASSERT_TRUE(QtWaitFor([&] { return !Form->isVisible(); }, 30000)) << Joined();
  EXPECT_FALSE(DM->LORKClient().Active());
  EXPECT_EQ(Dripping->Logouts.load(), 1);
  EXPECT_EQ(Dripping->KeepAlives.load(), 1);
  // The keep-alive's "Disconnected", then the close's.
  EXPECT_EQ(CountLines("Disconnected"), 2) << Joined();
  EXPECT_EQ(Texts().back(), "Disconnected") << Joined();
}

TEST_F(DrippingExchangeTest, TheOpenOnTheSessionThreadTakesTheStoredPasswordFromTheGUIThread) {
  // The settings file holds no password: the open asks the secret store, which lives on the
  // GUI thread, while the session thread waits for the answer.
  StartPlatform();
  TTempDir::Write(IniFile, "[LORK-Client]\r\nGPHTTPConnectionTimeout=3000\r\nHttpReadTimeout=3000\r\n[LORK]\r\n"
                           "User=demo\r\nAPP_ADDR=1234\r\nGP_IP_XA_GP=127.0.0.1:" +
                               IntToStr(SimPort) + "\r\nGP_PATH=/lork\r\nXA_IP_GP_XA=127.0.0.1:" +
                               IntToStr(CallbackPort) + "\r\nXA_PATH=/xa\r\n");
  struct TCase {
    const char* Title;
    bool Stored;
    bool Connects;
  };
  const TCase cases[] = {{"stored", true, true}, {"not stored", false, false}};
  for (const TCase& c : cases) {
    TMemorySecretStore store;
    SetSecretStore(&store);
    OpenWindow();
    if (c.Stored) store.Items[SecretKey(Ini->FileName(), "demo")] = "pw";
    Click(UI().ConnectButton);
    EXPECT_EQ(DM->LORKClient().Active(), c.Connects) << c.Title << "\n" << Joined();
    EXPECT_EQ(UI().DisconnectButton->isEnabled(), c.Connects) << c.Title;
    CloseWindow(); // the data module goes: the session logs out
    SetSecretStore(nullptr);
  }
  EXPECT_EQ(CountTraffic("command=\"by\""), 1);
}
