#pragma once
// Support of the automation tests: real bus clients (gdbus, and a holder program that keeps
// its connection and so its objects), and waiting with a deadline while the test's own
// event loop keeps running.

#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/WaitFor.h"
#include "tools/GPSimPlatform.h"
#include "tools/GPSimServer.h"

namespace autotest {

// Polls aDone until it holds or aMs have passed, serving the test thread's events between.
inline bool WaitFor(const std::function<bool()>& aDone, int aMs = 10000) {
  return lork::WaitFor(aDone, std::chrono::milliseconds(aMs), [] {
    QCoreApplication::processEvents();
    QThread::msleep(2);
  });
}

struct TRun {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// One gdbus command on the session bus, e.g. {"call", "--dest", ...}; "--session" is added.
inline TRun Gdbus(const std::vector<std::string>& aArgs) {
  QStringList args;
  args << QString::fromStdString(aArgs.at(0)) << "--session";
  for (size_t i = 1; i < aArgs.size(); ++i) args << QString::fromStdString(aArgs[i]);
  QProcess p;
  p.start("gdbus", args);
  TRun r;
  if (!p.waitForFinished(20000)) {
    p.kill();
    p.waitForFinished();
    r.Err = "gdbus did not finish";
    return r;
  }
  r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.Out = p.readAllStandardOutput().toStdString();
  r.Err = p.readAllStandardError().toStdString();
  return r;
}

inline TRun GetProperty(const std::string& aBusName, const std::string& aPath, const std::string& aProperty) {
  return Gdbus({"call", "--dest", aBusName, "--object-path", aPath, "--method", "org.freedesktop.DBus.Properties.Get",
                "org.lork.Client.IAutoLORK", aProperty});
}

inline TRun SetProperty(const std::string& aBusName, const std::string& aPath, const std::string& aProperty,
                        const std::string& aValue) {
  return Gdbus({"call", "--dest", aBusName, "--object-path", aPath, "--method", "org.freedesktop.DBus.Properties.Set",
                "org.lork.Client.IAutoLORK", aProperty, aValue});
}

// A client program that holds a bus connection and its objects until it is told to end or
// is killed.
class THolder {
public:
  THolder() {
    FProcess.setProgram(QStringLiteral(LORK_AUTO_HOLDER_PATH));
    FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProcess.start();
    const std::string ready = ReadLine();
    if (ready.rfind("ready ", 0) == 0) FUniqueName = ready.substr(6);
  }
  ~THolder() {
    if (FProcess.state() == QProcess::NotRunning) return;
    FProcess.closeWriteChannel();
    if (!FProcess.waitForFinished(5000)) {
      FProcess.kill();
      FProcess.waitForFinished();
    }
  }
  THolder(const THolder&) = delete;
  THolder& operator=(const THolder&) = delete;

  const std::string& UniqueName() const { return FUniqueName; }

  // Sends one command line and returns the answer line ("" when none came in time).
  std::string Command(const std::string& aLine) {
    Send(aLine);
    return ReadLine();
  }
  void Send(const std::string& aLine) {
    FProcess.write(QByteArray::fromStdString(aLine + "\n"));
    FProcess.waitForBytesWritten(5000);
  }
  // The next answer line, waiting up to aMs.
  std::string ReadLine(int aMs = 20000) {
    QElapsedTimer t;
    t.start();
    while (!FProcess.canReadLine()) {
      if (t.elapsed() > aMs || FProcess.state() == QProcess::NotRunning) return std::string();
      FProcess.waitForReadyRead(50);
    }
    return FProcess.readLine().trimmed().toStdString();
  }
  std::string Create(const std::string& aBusName = "org.lork.Client") { return Command("create " + aBusName); }
  std::string Release(const std::string& aPath, const std::string& aBusName = "org.lork.Client") {
    return Command("release " + aPath + " " + aBusName);
  }
  // Dies at once, without a word to the bus: a crashed client.
  void Kill() {
    ::kill(static_cast<pid_t>(FProcess.processId()), SIGKILL);
    FProcess.waitForFinished(5000);
  }

private:
  QProcess FProcess;
  std::string FUniqueName;
};

// Whether a bus name has an owner now.
inline bool NameHasOwner(const std::string& aName) {
  return Gdbus({"call", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                "org.freedesktop.DBus.NameHasOwner", aName})
             .Out == "(true,)\n";
}

// The process that owns a bus name (0 when none).
inline pid_t OwnerPid(const std::string& aName) {
  const auto r = Gdbus({"call", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                        "org.freedesktop.DBus.GetConnectionUnixProcessID", aName});
  const std::string prefix = "(uint32 ";
  return r.Out.rfind(prefix, 0) == 0 ? static_cast<pid_t>(std::stol(r.Out.substr(prefix.size()))) : 0;
}

// The simulated platform of the automation tests: user "demo", password "pw", listening on a
// port of its own and calling back to 127.0.0.1:aCallbackPort/xa.
inline void StartSimulator(int aCallbackPort, std::unique_ptr<lork::TGPSimPlatform>& aPlatform,
                           std::unique_ptr<lork::TGPSimServer>& aSim) {
  lork::TGPSimOptions so;
  so.User = "demo";
  so.Password = "pw";
  aPlatform = std::make_unique<lork::TGPSimPlatform>(so);
  lork::TGPSimServerOptions o;
  o.ListenPort = 0;
  o.CallbackHost = "127.0.0.1";
  o.CallbackPort = aCallbackPort;
  o.CallbackPath = "/xa";
  o.Timeout = 3000;
  aSim = std::make_unique<lork::TGPSimServer>(*aPlatform, o, [](const std::string&) {});
  aSim->Start();
}

} // namespace autotest
