#pragma once
// The window under inbound load: the platform simulator (in process, on 127.0.0.1) sends
// inbound SMS at a set rate to a connected main window whose event log goes to a file. The
// result says which callbacks the client answered with 200 and which of those reached the
// log file, how long the GUI thread went at most between two ticks of a 5 ms timer, and the
// resident memory after warm-up and at the end. Shared by the soak test and the benchmark.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "desktop/LORKDM.h"
#include "desktop/LORKForm.h"
#include "support/IniFile.h"
#include "support/SysUtils.h"
#include "tools/GPSimPlatform.h"
#include "tools/GPSimServer.h"
#include "ui_LORKForm.h"

namespace lork {

namespace lorkload {

struct TLoadResult {
  std::set<std::string> Answered; // ids of inbound SMS the client answered with 200
  std::set<std::string> Logged;   // ids in the event log file
  bool Overflow = false;          // more answers than the run had room for
  double MaxStallMs = 0;          // longest gap between two 5 ms timer ticks
  long RssWarmKB = 0;             // resident memory once the warm-up is over
  long RssEndKB = 0;
  bool Connected = false;
  double Seconds = 0;
};

inline long ResidentKB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The text between aOpen and aClose after aFrom; empty when missing.
inline std::string Between(const std::string& aText, const std::string& aOpen, const std::string& aClose,
                           size_t aFrom = 0) {
  const size_t b = aText.find(aOpen, aFrom);
  if (b == std::string::npos) return {};
  const size_t e = aText.find(aClose, b + aOpen.size());
  return e == std::string::npos ? std::string() : aText.substr(b + aOpen.size(), e - b - aOpen.size());
}

// aRate inbound SMS per second (a multiple of 100; 0 for none) for aSeconds, the first
// aWarmSeconds of them warm-up. aDir holds the INI and the log files.
inline TLoadResult RunLoad(const std::string& aDir, int aCallbackPort, int aRate, int aSeconds, int aWarmSeconds) {
  TLoadResult r;
  TGPSimOptions so;
  so.User = "demo";
  so.Password = "pw";
  // The simulator sends its MO list, then waits 10 ms: 5% more per round makes up for the
  // time the sending takes, so the rate reached is at least aRate.
  const int perTick = (aRate * 105 + 9999) / 10000;
  for (int i = 0; i < perTick; ++i) so.MO.push_back({"60100000" + std::to_string(i), "Load message " + std::to_string(i)});
  TGPSimPlatform platform(so);
  std::mutex lock;
  TGPSimServerOptions o;
  o.CallbackHost = "127.0.0.1";
  o.CallbackPort = aCallbackPort;
  o.CallbackPath = "/xa";
  o.Timeout = 3000;
  o.MOEvery = perTick > 0 ? 10 : 0;
  // The answered ids go into room made (and touched) before the run, so that keeping them
  // does not count as growth of the resident memory measured.
  std::vector<std::uint64_t> answered(static_cast<size_t>(aRate) * (aSeconds + 2) + 1000, 0);
  size_t answeredCount = 0;
  TGPSimServer server(platform, o, [&](const std::string& aText) {
    if (aText.rfind("<= 200", 0) != 0 || aText.find("command=\"rcv_rsp\"") == std::string::npos) return;
    const std::uint64_t id = std::strtoull(Between(aText, "<id>", "</id>").c_str(), nullptr, 10);
    std::lock_guard<std::mutex> guard(lock);
    if (answeredCount < answered.size())
      answered[answeredCount++] = id;
    else
      r.Overflow = true;
  });
  server.Start();

  const std::string iniFile = aDir + "/load.INI", logFile = aDir + "/load-app.log";
  {
    std::ofstream f(iniFile, std::ios::binary | std::ios::trunc);
    f << "[LORK-Client]\r\nLogFile=" << logFile << "\r\nHttpLogFile=" << aDir << "/load-http.log\r\n"
      << "GPHTTPConnectionTimeout=3000\r\nHttpReadTimeout=3000\r\n[LORK]\r\nUser=demo\r\nPassword=pw\r\n"
      << "APP_ADDR=1234\r\nGP_IP_XA_GP=127.0.0.1:" << server.Port() << "\r\nGP_PATH=/lork\r\nXA_IP_GP_XA=127.0.0.1:"
      << aCallbackPort << "\r\nXA_PATH=/xa\r\n";
  }
  {
    TMemIniFile ini(iniFile);
    lork::TLORKDM dm(ini);
    lork::TLORKForm form(dm);
    form.show();
    form.UI().ConnectButton->click();
    r.Connected = QTest::qWaitFor([&] { return dm.Settled(); }, 30000);
    r.Connected = r.Connected && dm.LORKClient().Active();
    if (r.Connected) {
      QElapsedTimer clock, sinceTick;
      clock.start();
      sinceTick.start();
      QTimer ticker;
      ticker.setInterval(5);
      QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double gap = static_cast<double>(sinceTick.nsecsElapsed()) / 1e6;
        sinceTick.restart();
        if (clock.elapsed() >= aWarmSeconds * 1000LL && gap > r.MaxStallMs) r.MaxStallMs = gap;
      });
      QTimer::singleShot(aWarmSeconds * 1000, [&] { r.RssWarmKB = ResidentKB(); });
      QEventLoop loop;
      QTimer::singleShot(aSeconds * 1000, &loop, &QEventLoop::quit);
      ticker.start();
      loop.exec();
      ticker.stop();
      r.RssEndKB = ResidentKB();
      r.Seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    }
    server.Stop(); // nothing more arrives while the window closes
    form.close();
    if (!QTest::qWaitFor([&] { return !form.isVisible(); }, 30000)) r.Connected = false;
  }
  for (size_t i = 0; i < answeredCount; ++i) r.Answered.insert(std::to_string(answered[i]));
  std::ifstream log(logFile, std::ios::binary);
  std::string line;
  while (std::getline(log, line)) {
    const std::string id = Between(line, "Received- Id:", " ");
    if (!id.empty()) r.Logged.insert(id);
  }
  return r;
}

} // namespace lorkload

} // namespace lork
