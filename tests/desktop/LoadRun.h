#pragma once
// The window under inbound load: the platform simulator (in process, on 127.0.0.1) sends
// inbound SMS at a set rate to a connected main window whose event log goes to a file. The
// result says which callbacks the client answered with 200 and which of those reached the
// log file, how long the GUI thread went at most between two ticks of a timer (5 ms unless
// asked otherwise), and the resident memory after warm-up and at the end. Shared by the soak
// test and the benchmarks.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <ctime>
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

// The GUI thread's stalls: a timer on the GUI thread ticking every aTickMs, the longest gap
// between two ticks (wall clock) and how much of it the GUI thread itself spent on the CPU.
// A long gap with little CPU in it is the machine not running the thread; one with much CPU
// is work done on the GUI thread. Gaps before Arm() do not count.
class TStallProbe {
public:
  explicit TStallProbe(int aTickMs) {
    FTicker.setTimerType(Qt::PreciseTimer);
    FTicker.setInterval(aTickMs);
    QObject::connect(&FTicker, &QTimer::timeout, [this] { Tick(); });
  }
  void Start() {
    FSinceTick.start();
    FCpuAtTick = ThreadCpuMs();
    FTicker.start();
  }
  void Stop() { FTicker.stop(); }
  void Arm() { FArmed = true; }
  double MaxGapMs = 0;      // longest wall-clock gap between two ticks
  double CpuInMaxGapMs = 0; // the GUI thread's CPU time within that gap
  double MaxCpuGapMs = 0;   // most GUI-thread CPU time between two ticks
  int Ticks = 0;

  static double ThreadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }

private:
  void Tick() {
    const double gap = static_cast<double>(FSinceTick.nsecsElapsed()) / 1e6;
    FSinceTick.restart();
    const double cpu = ThreadCpuMs();
    const double cpuGap = cpu - FCpuAtTick;
    FCpuAtTick = cpu;
    if (!FArmed) return;
    ++Ticks;
    if (gap > MaxGapMs) {
      MaxGapMs = gap;
      CpuInMaxGapMs = cpuGap;
    }
    if (cpuGap > MaxCpuGapMs) MaxCpuGapMs = cpuGap;
  }

  QTimer FTicker;
  QElapsedTimer FSinceTick;
  double FCpuAtTick = 0;
  bool FArmed = false;
};

struct TLoadResult {
  std::set<std::string> Answered; // ids of inbound SMS the client answered with 200
  std::set<std::string> Logged;   // ids in the event log file
  bool Overflow = false;          // more answers than the run had room for
  double MaxStallMs = 0;          // longest gap between two timer ticks
  double CpuInMaxStallMs = 0;     // the GUI thread's CPU time within that gap
  double MaxCpuStallMs = 0;       // most GUI-thread CPU time between two ticks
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
inline TLoadResult RunLoad(const std::string& aDir, int aCallbackPort, int aRate, int aSeconds, int aWarmSeconds,
                           int aTickMs = 5) {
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
      QElapsedTimer clock;
      clock.start();
      TStallProbe probe(aTickMs);
      QTimer::singleShot(aWarmSeconds * 1000, [&] {
        r.RssWarmKB = ResidentKB();
        probe.Arm();
      });
      QEventLoop loop;
      QTimer::singleShot(aSeconds * 1000, &loop, &QEventLoop::quit);
      probe.Start();
      loop.exec();
      probe.Stop();
      r.MaxStallMs = probe.MaxGapMs;
      r.CpuInMaxStallMs = probe.CpuInMaxGapMs;
      r.MaxCpuStallMs = probe.MaxCpuGapMs;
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
