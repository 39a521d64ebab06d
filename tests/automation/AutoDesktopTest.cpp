// The automation server in the desktop program: the question on closing the window while
// objects exist (offscreen), and the program itself registered with "-REGSERVER", started
// by the private bus for a client and ending after its last object.

#include <gtest/gtest.h>
#include <signal.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <filesystem>
#include <sstream>
#include <string>

#include "AutoTestSupport.h"
#include "automation/AutoConsts.h"
#include "automation/AutoStartup.h"
#include "desktop/DesktopFixture.h"

using namespace lork;
using autotest::Gdbus;
using autotest::GetProperty;
using autotest::NameHasOwner;
using autotest::OwnerPid;
using autotest::THolder;

namespace {

// What the question box showed, and the answer given.
struct TAsked {
  bool Shown = false;
  QString Title, Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons Buttons;
  QMessageBox::StandardButton Default = QMessageBox::NoButton;
};

class AutoDesktopTest : public DesktopFixture {
protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    StartPlatform();
    WriteIni();
    OpenWindow();
    std::ostringstream err;
    ASSERT_TRUE(Automation.Start(err)) << err.str();
    DM->SetAutomation(&Automation);
  }
  void TearDown() override {
    // No object may be left for the fixture's own close to ask about.
    Automation.DetachDataModule();
    Automation.DestroyObjects();
    DesktopFixture::TearDown();
    Automation.Stop();
  }

  // Closes the window and answers the question with aAnswer, if one comes.
  std::pair<bool, TAsked> CloseAnswering(QMessageBox::StandardButton aAnswer) {
    TAsked asked;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      asked.Shown = true;
      asked.Title = box->windowTitle();
      asked.Text = box->text();
      asked.Icon = box->icon();
      asked.Buttons = box->standardButtons();
      asked.Default = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
      box->button(aAnswer)->click();
    });
    timer.start();
    // The window closes once the session has closed the client, or stays after a No.
    Form->close();
    QtWaitFor([&] { return !Form->isVisible() || asked.Shown; }, 30000);
    Settle();
    const bool closed = !Form->isVisible();
    timer.stop();
    return {closed, asked};
  }

  TAutomation Automation{{}, "/opt/lork/bin/lork-client", ""};
};

const QString Question = QStringLiteral(
    "There are still active COM objects in this application.  One or more clients may have references to these "
    "objects, so manually closing this application may cause those client application(s) to fail.\n\n"
    "Are you sure you want to close this application?");

} // namespace

TEST_F(AutoDesktopTest, ClosingWithAnObjectAsksAndNoKeepsTheWindowWithTheClientClosed) {
  THolder holder;
  const std::string path = holder.Create();
  ASSERT_EQ(path.rfind(AutoObjectPathPrefix, 0), 0u) << path;
  // The window's tick serves the creation's connect.
  ASSERT_TRUE(QtWaitFor([&] { return DM->LORKClient().Active(); }, 5000)) << Joined();
  EXPECT_EQ(GetProperty("org.lork.Client", path, "Active").Out, "(<true>,)\n");

  const auto [closed, asked] = CloseAnswering(QMessageBox::No);
  ASSERT_TRUE(asked.Shown);
  EXPECT_EQ(asked.Title, QStringLiteral("COM Server Warning"));
  EXPECT_EQ(asked.Text, Question);
  EXPECT_EQ(asked.Buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(asked.Default, QMessageBox::No);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(Form->isVisible());
  EXPECT_FALSE(DM->LORKClient().Active()) << "the close handler closes the client before it asks";
  EXPECT_EQ(CountLines("Disconnected"), 1);
  // The object is still there and tells the truth; no tick reopens the client.
  EXPECT_EQ(DM->AutoObjectCount(), 1);
  const std::uint64_t ticks = DM->Session().Ticks();
  ASSERT_TRUE(QtWaitFor([&] { return DM->Session().Ticks() >= ticks + 3; }, 5000));
  EXPECT_FALSE(DM->LORKClient().Active());
  EXPECT_EQ(GetProperty("org.lork.Client", path, "Active").Out, "(<false>,)\n");
}

TEST_F(AutoDesktopTest, YesEndsTheWindowAndTheDataModuleDestroysTheObjectsLeft) {
  THolder holder;
  const std::string path = holder.Create();
  ASSERT_TRUE(QtWaitFor([&] { return DM->LORKClient().Active(); }, 5000)) << Joined();

  const auto [closed, asked] = CloseAnswering(QMessageBox::Yes);
  EXPECT_TRUE(asked.Shown);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(Form->isVisible());
  EXPECT_FALSE(DM->LORKClient().Active());
  // As the program goes down: the window, then the data module with the objects left.
  CloseWindow();
  EXPECT_EQ(Automation.ObjectCount(), 0);
  EXPECT_NE(GetProperty("org.lork.Client", path, "Active").ExitCode, 0);
}

TEST_F(AutoDesktopTest, WithoutObjectsTheWindowClosesWithoutAQuestion) {
  THolder holder;
  const std::string path = holder.Create();
  ASSERT_TRUE(QtWaitFor([&] { return DM->LORKClient().Active(); }, 5000)) << Joined();
  EXPECT_EQ(holder.Release(path), "ok");
  const auto [closed, asked] = CloseAnswering(QMessageBox::No);
  EXPECT_FALSE(asked.Shown);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(DM->LORKClient().Active());
}

TEST_F(AutoDesktopTest, TheProgramRegistersIsStartedByTheBusAndEndsAfterItsLastObject) {
  const std::string ini = Dir.File("lork client.INI");
  std::filesystem::copy_file(IniFile, ini);
  TAutoRegistration reg;
  reg.BusName = AutomationBusName(ini);
  reg.ProgramPath = LORK_CLIENT_PATH;
  reg.IniSwitch = ini;
  const QString iniArg = QString::fromStdString("-I:" + ini);

  // "REGSERVER" ends at once and needs no display: a platform that does not exist would
  // stop any window.
  QProcess reg1;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "no-such-platform");
  reg1.setProcessEnvironment(env);
  reg1.start(QStringLiteral(LORK_CLIENT_PATH), {"/regserver", iniArg});
  ASSERT_TRUE(reg1.waitForFinished(20000));
  ASSERT_EQ(reg1.exitCode(), 0) << reg1.readAllStandardError().toStdString();
  EXPECT_TRUE(std::filesystem::exists(ServiceFilePath(reg)));
  ASSERT_FALSE(NameHasOwner(reg.BusName));

  // A client asks for the name: the bus starts the program, which connects for it.
  THolder holder;
  const std::string path = holder.Create(reg.BusName);
  ASSERT_EQ(path.rfind(AutoObjectPathPrefix, 0), 0u) << path;
  const pid_t pid = OwnerPid(reg.BusName);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(autotest::WaitFor([&] { return GetProperty(reg.BusName, path, "Active").Out == "(<true>,)\n"; }));
  // Still the process the bus started (gdbus would have the bus start another one).
  EXPECT_EQ(OwnerPid(reg.BusName), pid);
  EXPECT_EQ(CountTraffic("command=\"hello\""), 1) << "the started program logged in once";

  // Its last object released, the program ends by itself, logging out on the way.
  EXPECT_EQ(holder.Release(path, reg.BusName), "ok");
  EXPECT_TRUE(autotest::WaitFor([&] { return !NameHasOwner(reg.BusName); }));
  EXPECT_TRUE(autotest::WaitFor([&] { return ::kill(pid, 0) != 0; })) << "the program is still running";
  EXPECT_EQ(CountTraffic("command=\"by\""), 1);

  QProcess unreg;
  unreg.setProcessEnvironment(env);
  unreg.start(QStringLiteral(LORK_CLIENT_PATH), {"-UnRegServer", iniArg});
  ASSERT_TRUE(unreg.waitForFinished(20000));
  EXPECT_EQ(unreg.exitCode(), 0) << unreg.readAllStandardError().toStdString();
  EXPECT_FALSE(std::filesystem::exists(ServiceFilePath(reg)));
}

TEST_F(AutoDesktopTest, StartedWithEmbeddingTheProgramEndsWhenItsLastClientLeaves) {
  const std::string ini = Dir.File("embedded.INI");
  std::filesystem::copy_file(IniFile, ini);
  const std::string bus = AutomationBusName(ini);
  QProcess program;
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.start(QStringLiteral(LORK_CLIENT_PATH), {QString::fromStdString("-I:" + ini), "-Embedding"});
  ASSERT_TRUE(program.waitForStarted(20000));
  ASSERT_TRUE(autotest::WaitFor([&] { return NameHasOwner(bus); }, 20000));
  EXPECT_EQ(OwnerPid(bus), static_cast<pid_t>(program.processId()));

  {
    THolder first, second;
    const std::string a = first.Create(bus);
    const std::string b = second.Create(bus);
    ASSERT_EQ(b.rfind(AutoObjectPathPrefix, 0), 0u) << b;
    EXPECT_EQ(first.Release(a, bus), "ok");
    EXPECT_EQ(program.state(), QProcess::Running) << "ended with an object left";
    // The last client crashes.
    second.Kill();
  }
  EXPECT_TRUE(program.waitForFinished(20000)) << "the program is still running";
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
}

TEST_F(AutoDesktopTest, LorkctlViaClientSendsThroughTheRunningClientsSessionAndFailsClearlyWithoutOne) {
  WriteIni("JournalFile=" + Dir.File("via.db") + "\r\nOutboxRate=100\r\n");
  const std::string ini = Dir.File("via.INI");
  std::filesystem::copy_file(IniFile, ini);
  const QString iniArg = QString::fromStdString("-I:" + ini);
  const auto lorkctl = [](const QStringList& aArgs) {
    QProcess p;
    p.start(QStringLiteral(LORK_CTL_PATH), aArgs);
    autotest::TRun r;
    if (!p.waitForFinished(60000)) {
      p.kill();
      p.waitForFinished();
      return r;
    }
    r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = p.readAllStandardOutput().toStdString();
    r.Err = p.readAllStandardError().toStdString();
    return r;
  };

  // No client runs with these settings: nothing is sent, and the status says so.
  const auto none = lorkctl({iniArg, "send-sms", "420601000120", "nobody there", "--via-client"});
  EXPECT_EQ(none.ExitCode, 5) << none.Out << none.Err;
  EXPECT_NE(none.Err.find("No lork-client"), std::string::npos) << none.Err;
  EXPECT_NE(none.Err.find(AutomationBusName(ini)), std::string::npos) << none.Err;
  EXPECT_EQ(CountTraffic("command=\"hello\""), 0);
  // Only the messages go through the client.
  const auto other = lorkctl({iniArg, "credit", "420601000120", "--via-client"});
  EXPECT_EQ(other.ExitCode, 2) << other.Out << other.Err;
  EXPECT_NE(other.Err.find("\"credit\" is not available through the client"), std::string::npos) << other.Err;

  QProcess program;
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(QStringLiteral(LORK_CLIENT_PATH), {iniArg});
  ASSERT_TRUE(program.waitForStarted(20000));
  const std::string bus = AutomationBusName(ini);
  ASSERT_TRUE(autotest::WaitFor([&] { return NameHasOwner(bus); }, 20000));
  {
    // An automation object makes the client connect; the message then goes out in its session.
    THolder holder;
    const std::string path = holder.Create(bus);
    ASSERT_TRUE(autotest::WaitFor([&] { return GetProperty(bus, path, "Active").Out == "(<true>,)\n"; }));
    const auto sent =
        lorkctl({iniArg, "send-sms", "420601000120", "Through the client", "--report", "--via-client", "--wait", "30"});
    EXPECT_EQ(sent.ExitCode, 0) << sent.Out << sent.Err;
    EXPECT_EQ(sent.Out.rfind("Message ", 0), 0u) << sent.Out;
    EXPECT_NE(sent.Out.find(": queued\n"), std::string::npos) << sent.Out;
    EXPECT_NE(sent.Out.find(": delivered\n"), std::string::npos) << sent.Out;
    EXPECT_EQ(CountTraffic("Through the client"), 1) << "the platform got the message once";
    EXPECT_EQ(CountTraffic("command=\"hello\""), 1) << "one login in all: the client's";

    // A refused argument is the client's refusal, as a usage error.
    const std::string content = Dir.File("mms.xml");
    TTempDir::Write(content, "<content>x</content>");
    const auto bad =
        lorkctl({iniArg, "send-mms", "no number at all", QString::fromStdString(content), "--via-client"});
    EXPECT_NE(bad.Err.find("to: \"no number at all\""), std::string::npos) << bad.Err;
    EXPECT_EQ(bad.ExitCode, 2) << bad.Out << bad.Err;
    EXPECT_EQ(holder.Release(path, bus), "ok");
  }
  program.terminate();
  if (!program.waitForFinished(20000)) {
    program.kill();
    program.waitForFinished();
  }
}
