#pragma once
// The data module and the main window against the platform simulator, in process, over real
// sockets on 127.0.0.1, with the settings in an INI file of a fresh directory. The event-log
// lines are collected without their time stamps as the core emits them (from any thread).

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "desktop/LORKDM.h"
#include "desktop/LORKForm.h"
#include "support/IniFile.h"
#include "support/SysUtils.h"
#include "support/TempDir.h"
#include "terminal/Terminal.h"
#include "tools/GPSimPlatform.h"
#include "tools/GPSimServer.h"
#include "tools/LoopbackSupport.h"
#include "common/SessionRecord.h"
#include "ui_LORKForm.h"

namespace lork {

class DesktopFixture : public ::testing::Test, protected TSessionRecord {
protected:
  void SetUp() override {
    SimOptions.User = "demo";
    SimOptions.Password = "pw";
    CallbackPort = CallbackReservation.Port();
    IniFile = Dir.File("lork-client.INI");
  }

  void TearDown() override {
    if (Form) Form->close();
    CloseWindow();
    Server.reset();
  }

  // Starts (or restarts) the simulator on aPort (0: any).
  void StartPlatform(int aPort = 0) {
    if (!Platform) Platform = std::make_unique<TGPSimPlatform>(SimOptions);
    Server.reset();
    TGPSimServerOptions o;
    o.ListenPort = aPort;
    o.CallbackHost = "127.0.0.1";
    o.CallbackPort = CallbackPort;
    o.CallbackPath = "/xa";
    o.Timeout = 3000;
    o.MOEvery = MOEvery;
    Server = std::make_unique<TGPSimServer>(*Platform, o, [this](const std::string& aText) {
      AddTraffic(aText);
    });
    Server->Start();
    SimPort = Server->Port();
  }

  // The INI file with the simulator's addresses and aClientKeys in "LORK-Client".
  void WriteIni(const std::string& aClientKeys = std::string(), const std::string& aMore = std::string()) {
    TTempDir::Write(IniFile, "[LORK-Client]\r\nGPHTTPConnectionTimeout=3000\r\nHttpReadTimeout=3000\r\n" +
                                 aClientKeys + "[LORK]\r\nUser=demo\r\nPassword=pw\r\nAPP_ADDR=1234\r\nGP_IP_XA_GP=127.0.0.1:" +
                                 IntToStr(SimPort) + "\r\nGP_PATH=/lork\r\nXA_IP_GP_XA=127.0.0.1:" +
                                 IntToStr(CallbackPort) + "\r\nXA_PATH=/xa\r\n" + aMore);
  }

  // Loads the INI file and builds the data module and the window, as the program does.
  void OpenWindow() {
    Ini = std::make_unique<TMemIniFile>(IniFile);
    DM = std::make_unique<lork::TLORKDM>(*Ini);
    DM->Core().OnLogLine = [this](Byte aChannel, const std::string& aText) { AddLine(aChannel, aText); };
    Form = std::make_unique<lork::TLORKForm>(*DM);
    Form->show();
  }

  void CloseWindow() {
    Form.reset();
    DM.reset();
    Ini.reset();
  }

  void Connect() {
    Click(UI().ConnectButton);
    ASSERT_TRUE(DM->LORKClient().Active()) << Joined();
  }

  // Clicks aButton and waits until what it posted to the session thread has run and its
  // signals have reached the window (the window itself never waits).
  void Click(QAbstractButton* aButton) {
    QTest::mouseClick(aButton, Qt::LeftButton);
    Settle();
  }
  void Settle() { ASSERT_TRUE(QtWaitFor([&] { return DM->Settled(); }, 30000)) << Joined(); }
  // Closes the window and waits until it has gone (or stayed, a question answered No).
  bool CloseForm() {
    Form->close();
    QtWaitFor([&] { return !Form->isVisible(); }, 30000);
    Settle();
    return !Form->isVisible();
  }

  Ui::TLORKForm& UI() { return Form->UI(); }

  int CountLines(const std::string& aText) {
    const auto t = Texts();
    return static_cast<int>(std::count(t.begin(), t.end(), aText));
  }
  std::string Joined() {
    std::string r;
    for (const auto& l : Texts()) r += l + "\n";
    return r;
  }
  // Waits, running the event loop, until the condition holds.
  static bool QtWaitFor(const std::function<bool()>& aCondition, int aTimeoutMs) {
    return QTest::qWaitFor(aCondition, aTimeoutMs);
  }

  // Clicks aButton and answers the message box it opens: its title and text, or empty when
  // none opened.
  std::pair<QString, QString> ClickExpectingBox(QAbstractButton* aButton) {
    std::pair<QString, QString> seen;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        seen = {box->windowTitle(), box->text()};
        box->accept();
      }
    });
    timer.start();
    Click(aButton);
    timer.stop();
    return seen;
  }

  TTempDir Dir;
  std::string IniFile;
  TGPSimOptions SimOptions;
  int MOEvery = 0;
  TReservedPort CallbackReservation; // the window's callback server listens there
  int CallbackPort = 0;
  int SimPort = 0;
  std::unique_ptr<TGPSimPlatform> Platform;
  std::unique_ptr<TGPSimServer> Server;

  std::unique_ptr<TMemIniFile> Ini;
  std::unique_ptr<lork::TLORKDM> DM;
  std::unique_ptr<lork::TLORKForm> Form;
};

} // namespace lork
