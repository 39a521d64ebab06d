#pragma once
// What the tests that run lorkctl against lork-gpsim share: the two programs started on
// loopback ports, a settings file that points them at each other, and a run's output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tools/ChildProcess.h"
#include "tools/LoopbackSupport.h"

namespace lork::e2etest {

inline constexpr int ProgramTimeout = 60000; // ms; every run ends long before, killed if not

inline std::string ReadFile(const std::string& aName) {
  std::ifstream f(aName, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool Contains(const std::vector<std::string>& aLines, const std::string& aLine) {
  return std::find(aLines.begin(), aLines.end(), aLine) != aLines.end();
}

inline int CountOf(const std::string& aText, const std::string& aPart) {
  int n = 0;
  for (size_t p = aText.find(aPart); p != std::string::npos; p = aText.find(aPart, p + aPart.size())) ++n;
  return n;
}

struct TRun {
  int Code = -1;
  std::vector<std::string> Lines;
  std::string Err;
};

// How often aLine stands in a run's output: as a line of standard output, or as a line of
// standard error after lorkctl's "lorkctl: " in front of it.
inline int LineCount(const TRun& aRun, const std::string& aLine) {
  int n = static_cast<int>(std::count(aRun.Lines.begin(), aRun.Lines.end(), aLine));
  std::istringstream err(aRun.Err);
  for (std::string line; std::getline(err, line);)
    if (line == aLine || line == "lorkctl: " + aLine) ++n;
  return n;
}

class EndToEndTest : public ::testing::Test {
protected:
  void SetUp() override {
    char dir[] = "/tmp/lorke2eXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    Dir = dir;
    CallbackPort = CallbackReservation.Port();
  }

  void TearDown() override {
    Sim.reset();
    std::system(("rm -rf " + Dir).c_str());
  }

  // Starts the simulator (on aPort, 0 for a free one) and learns its port.
  void StartSim(const std::vector<std::string>& aExtra = {}, int aPort = 0) {
    std::vector<std::string> args = {"--listen",   "127.0.0.1:" + std::to_string(aPort),
                                     "--user",     "demo",
                                     "--password", "pw-e2e",
                                     "--callback", "http://127.0.0.1:" + std::to_string(CallbackPort) + "/xa",
                                     "--timeout",  "3000"};
    args.insert(args.end(), aExtra.begin(), aExtra.end());
    Sim = std::make_unique<TChildProcess>(LORK_GPSIM_PATH, args);
    ASSERT_TRUE(Sim->WaitForOutput("lork-gpsim listening on http://127.0.0.1:", 30000)) << Sim->Err();
    std::smatch m;
    const std::string out = Sim->Out();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("listening on http://127\\.0\\.0\\.1:(\\d+)/lork")));
    SimPort = std::stoi(m[1]);
    if (aPort != 0) {
      EXPECT_EQ(SimPort, aPort);
    }
  }

  void WriteIni(const std::string& aClientExtra = std::string(), const std::string& aPassword = "pw-e2e") {
    Ini = Dir + "/lork.ini";
    std::ofstream f(Ini, std::ios::binary);
    f << "[LORK-Client]\r\nLogFile=" << (AppLog.empty() ? Dir + "/app.log" : AppLog)
      << "\r\nHttpLogFile=" << (HttpLog.empty() ? Dir + "/http.log" : HttpLog) << "\r\nGPHTTPConnectionTimeout=5000\r\nHTTPReadTimeout=5000\r\nHTTPConnectTimeout=3000\r\nJournalFile="
      << Journal() << "\r\n" << aClientExtra << "\r\n[LORK]\r\nUser=demo\r\nPassword=" << aPassword
      << "\r\nAPP_ADDR=1234\r\nGP_IP_XA_GP=127.0.0.1:" << SimPort
      << "\r\nGP_PATH=/lork\r\nXA_IP_GP_XA=127.0.0.1:" << CallbackPort << "\r\nXA_PATH=/xa\r\n";
  }

  // aInput: the file lorkctl reads as its standard input.
  TRun Ctl(std::vector<std::string> aArgs, bool aWithIni = true, const std::string& aInput = "/dev/null") {
    if (aWithIni) aArgs.insert(aArgs.begin(), "-I:" + Ini);
    TChildProcess p(LORKCTL_PATH, aArgs, {}, aInput);
    TRun r;
    r.Code = p.Wait(ProgramTimeout);
    r.Lines = p.OutLines();
    r.Err = p.Err();
    return r;
  }

  std::vector<std::string> Session(const std::vector<std::string>& aCommandLines) {
    std::vector<std::string> lines = {"Connecting to LORK 127.0.0.1:" + std::to_string(SimPort), "Connected",
                                      "Protocol version: 1.0"};
    lines.insert(lines.end(), aCommandLines.begin(), aCommandLines.end());
    lines.push_back("Disconnected");
    return lines;
  }

  std::string Journal() const { return Dir + "/journal.db"; }

  std::string Dir;
  std::string Ini;
  std::string AppLog, HttpLog; // the two log files; empty: app.log and http.log in Dir
  TReservedPort CallbackReservation; // lorkctl listens there; the simulator is told it first
  int CallbackPort = 0;
  int SimPort = 0;
  std::unique_ptr<TChildProcess> Sim;
};

} // namespace lork::e2etest
