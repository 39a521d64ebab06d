// The registration and bus activation of a program for real: a window-free host of the
// automation server (host/AutoHost.cpp) registers itself with "-REGSERVER", the private
// bus starts it from that service file when a client asks for its name, and it ends by
// itself once its last object is gone.

#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "AutoTestSupport.h"
#include "automation/AutoRegistration.h"
#include "automation/LORKAuto.h"
#include "support/SysUtils.h"
#include "tools/GPSimPlatform.h"
#include "tools/GPSimServer.h"
#include "tools/LoopbackSupport.h"

using namespace lork;
using autotest::Gdbus;
using autotest::GetProperty;
using autotest::NameHasOwner;
using autotest::OwnerPid;
using autotest::THolder;

namespace {

int RunHost(const QStringList& aArgs, std::string* aErr = nullptr) {
  QProcess p;
  p.start(QStringLiteral(LORK_AUTO_HOST_PATH), aArgs);
  if (!p.waitForFinished(20000)) {
    p.kill();
    p.waitForFinished();
    return -1;
  }
  if (aErr) *aErr = p.readAllStandardError().toStdString();
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

class AutoActivationTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    const int callbackPort = CallbackPort.Port();
    autotest::StartSimulator(callbackPort, Platform, Sim);
    Ini = Dir.path().toStdString() + "/lork client.ini";
    std::ofstream(Ini) << "[LORK-Client]\r\nHTTPReadTimeout=3000\r\n[LORK]\r\nUser=demo\r\nPassword=pw\r\nAPP_ADDR=1234\r\n"
                          "GP_IP_XA_GP=127.0.0.1:"
                       << Sim->Port() << "\r\nGP_PATH=/lork\r\nXA_IP_GP_XA=127.0.0.1:" << callbackPort
                       << "\r\nXA_PATH=/xa\r\n";
    Reg.BusName = AutomationBusName(Ini);
    Reg.ProgramPath = LORK_AUTO_HOST_PATH;
    Reg.IniSwitch = Ini;
  }

  QTemporaryDir Dir;
  std::string Ini;
  TAutoRegistration Reg;
  TReservedPort CallbackPort; // the client listens there; the simulator is told it first
  std::unique_ptr<TGPSimPlatform> Platform;
  std::unique_ptr<TGPSimServer> Sim;
};

} // namespace

TEST_F(AutoActivationTest, TheBusStartsTheRegisteredProgramWhichEndsAfterItsLastObject) {
  const QString iniArg = QString::fromStdString("-I:" + Ini);
  std::string err;
  ASSERT_EQ(RunHost({"/regserver", iniArg}, &err), 0) << err;
  ASSERT_TRUE(std::filesystem::exists(ServiceFilePath(Reg)));
  ASSERT_FALSE(NameHasOwner(Reg.BusName));

  THolder first, second;
  const std::string a = first.Create(Reg.BusName);
  ASSERT_EQ(a.rfind(AutoObjectPathPrefix, 0), 0u) << a;
  const pid_t pid = OwnerPid(Reg.BusName);
  ASSERT_GT(pid, 0);
  // The program connects on its own within a tick of the creation.
  EXPECT_TRUE(autotest::WaitFor([&] { return GetProperty(Reg.BusName, a, "Active").Out == "(<true>,)\n"; }));
  // Still the process the bus started (gdbus would have the bus start another one).
  EXPECT_EQ(OwnerPid(Reg.BusName), pid);
  const std::string b = second.Create(Reg.BusName);
  ASSERT_EQ(b.rfind(AutoObjectPathPrefix, 0), 0u) << b;
  EXPECT_EQ(OwnerPid(Reg.BusName), pid) << "one process serves every client";

  EXPECT_EQ(first.Release(a, Reg.BusName), "ok");
  EXPECT_TRUE(NameHasOwner(Reg.BusName)) << "the program ended with an object left";
  // The last client crashes: that ends the program too.
  second.Kill();
  EXPECT_TRUE(autotest::WaitFor([&] { return !NameHasOwner(Reg.BusName); }));
  EXPECT_TRUE(autotest::WaitFor([&] { return ::kill(pid, 0) != 0; })) << "the program is still running";

  ASSERT_EQ(RunHost({"-UnRegServer", iniArg}, &err), 0) << err;
  EXPECT_FALSE(std::filesystem::exists(ServiceFilePath(Reg)));
  EXPECT_FALSE(std::filesystem::exists(InterfaceFilePath(Reg)));
}

TEST_F(AutoActivationTest, RegserverThatCannotWriteFailsWithAMessage) {
  // XDG_DATA_HOME under a plain file: nothing can be written there.
  const std::string blocker = Dir.path().toStdString() + "/file";
  std::ofstream(blocker) << "x";
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_DATA_HOME", QString::fromStdString(blocker));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(LORK_AUTO_HOST_PATH), {"-REGSERVER"});
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitCode(), 1);
  const std::string err = p.readAllStandardError().toStdString();
  EXPECT_EQ(err.rfind("Cannot register the automation server: Cannot write " + blocker + "/dbus-1/", 0), 0u) << err;
  EXPECT_EQ(p.readAllStandardOutput().toStdString(), "") << "the program went on after the failure";
}
