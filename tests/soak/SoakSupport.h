#pragma once
// What the soak and the peer-fault tests share: a listening lorkctl and a lork-gpsim that
// can be killed and started again on the same port, the events the platform saw answered
// with 200 and those the client's event log holds, the listener's resident memory, and
// raw peers for the callback server.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tools/ChildProcess.h"
#include "tools/LoopbackSupport.h"

namespace lork {

namespace soak {

using TClock = std::chrono::steady_clock;

// What is left, in ms, of a run's time budget (never below 0): every wait of a run takes
// at most that, so a step that would need more fails instead of the run overstaying.
class TBudget {
public:
  explicit TBudget(int aMs) : FStarted(TClock::now()), FMs(aMs) {}
  int operator()() const {
    const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - FStarted).count();
    return static_cast<int>(std::max<long long>(0, FMs - used));
  }
  double Seconds() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - FStarted).count() / 1000.0;
  }

private:
  TClock::time_point FStarted;
  int FMs;
};

inline std::string ReadFile(const std::string& aName) {
  std::ifstream f(aName, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline std::vector<std::string> SplitLines(const std::string& aText) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl = aText.find('\n'); nl != std::string::npos; nl = aText.find('\n', start)) {
    size_t end = nl;
    if (end > start && aText[end - 1] == '\r') --end;
    lines.push_back(aText.substr(start, end - start));
    start = nl + 1;
  }
  if (start < aText.size()) lines.push_back(aText.substr(start));
  return lines;
}

// Ids of the inbound SMS that the simulator printed as answered "200 OK" by the client.
inline std::set<std::string> ConfirmedReceives(const std::string& aSimOutput) {
  std::set<std::string> ids;
  const std::vector<std::string> lines = SplitLines(aSimOutput);
  for (size_t i = 0; i + 3 < lines.size(); ++i) {
    if (lines[i] != "<= 200 OK" || lines[i + 2] != "<message command=\"rcv_rsp\" type=\"sms\">") continue;
    const std::string& id = lines[i + 3];
    if (id.rfind("<id>", 0) == 0 && id.size() > 9 && id.compare(id.size() - 5, 5, "</id>") == 0)
      ids.insert(id.substr(4, id.size() - 9));
  }
  return ids;
}

// The "Received-" lines of an event log: number -> (id -> text), and how many lines.
struct TLoggedReceives {
  std::map<std::string, std::map<std::string, std::string>> ByNumber;
  int Lines = 0;
};

inline TLoggedReceives LoggedReceives(const std::string& aLog) {
  TLoggedReceives r;
  static const std::string Head = ")Received- Id:";
  for (const std::string& line : SplitLines(aLog)) {
    const size_t h = line.find(Head);
    if (h == std::string::npos) continue;
    const size_t idStart = h + Head.size();
    const size_t idEnd = line.find(' ', idStart);
    const size_t numStart = line.find("Msisdn:", idStart);
    if (idEnd == std::string::npos || numStart == std::string::npos) continue;
    const size_t numEnd = line.find(' ', numStart);
    // the text is the last quoted part
    if (line.size() < 2 || line.back() != '"') continue;
    const size_t open = line.rfind('"', line.size() - 2);
    if (open == std::string::npos || numEnd == std::string::npos) continue;
    const std::string number = line.substr(numStart + 7, numEnd - numStart - 7);
    r.ByNumber[number][line.substr(idStart, idEnd - idStart)] = line.substr(open + 1, line.size() - open - 2);
    ++r.Lines;
  }
  return r;
}

// VmHWM and VmRSS of a process, in kB (-1 when not found).
struct TMemory {
  long HWM = -1;
  long RSS = -1;
};

inline TMemory ReadMemory(pid_t aPid) {
  TMemory m;
  std::ifstream f("/proc/" + std::to_string(aPid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmHWM:", 0) == 0) m.HWM = std::atol(line.c_str() + 6);
    if (line.rfind("VmRSS:", 0) == 0) m.RSS = std::atol(line.c_str() + 6);
  }
  return m;
}

// The sanitizer options of a child: those of the test run, with leak checking on and,
// for the listener whose memory is measured, without the quarantine of freed blocks that
// would otherwise fill resident memory for the first 256 MiB of frees.
inline std::string SanitizerEnv(bool aNoQuarantine) {
  const char* current = std::getenv("ASAN_OPTIONS");
  std::string options = current ? current : "";
  if (!options.empty()) options += ":";
  options += "detect_leaks=1";
  if (aNoQuarantine) options += ":quarantine_size_mb=0";
  return "ASAN_OPTIONS=" + options;
}

// A temporary folder, the platform's port (given to its first start) and the callback
// port, the INI file of the listener (written once the platform's port is known), and
// the programs.
class TSoakRig {
public:
  TSoakRig() {
    char dir[] = "/tmp/lorksoakXXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp");
    Dir = dir;
    // The simulator takes port 0 at its first start and keeps the port it was given; the
    // callback port must be named to the simulator before the listener listens on it, so it
    // is held for the listener.
    CallbackPort = CallbackReservation.Port();
  }
  ~TSoakRig() {
    Listener.reset();
    Sim.reset();
    std::system(("rm -rf " + Dir).c_str());
  }

  std::string AppLog() const { return Dir + "/app.log"; }
  std::string Journal() const { return Dir + "/journal.db"; }

  // aJournal: the message journal in the folder; off ("NUL") otherwise, so that a run
  // measuring memory does not count SQLite's page cache filling up.
  void WriteIni(int aInquireLinkTimeout, int aReadTimeout, bool aJournal = false) {
    Ini = Dir + "/lork.ini";
    std::ofstream f(Ini, std::ios::binary);
    f << "[LORK-Client]\r\nLogFile=" << AppLog() << "\r\nHttpLogFile=NUL\r\nReconnectTimeout=1\r\nInquireLinkTimeout="
      << aInquireLinkTimeout << "\r\nGPHTTPConnectionTimeout=5000\r\nHTTPReadTimeout=" << aReadTimeout
      << "\r\nHTTPConnectTimeout=3000\r\nJournalFile=" << (aJournal ? Journal() : "NUL") << "\r\n\r\n[LORK]\r\nUser=soak\r\nPassword=pw-soak\r\nAPP_ADDR=1234\r\n"
      << "GP_IP_XA_GP=127.0.0.1:" << SimPort << "\r\nGP_PATH=/lork\r\nXA_IP_GP_XA=127.0.0.1:" << CallbackPort
      << "\r\nXA_PATH=/xa\r\n";
  }

  // Starts the simulator on SimPort (the first time on port 0, and SimPort becomes the
  // port it was given); it sends "life N" from Number(N) every aEveryMs
  // while a session is open. False (with the reason in aWhy) when it does not come up.
  bool StartSim(int aLife, int aEveryMs, std::string& aWhy) {
    Sim = std::make_unique<TChildProcess>(
        "/usr/bin/env", std::vector<std::string>{SanitizerEnv(false), LORK_GPSIM_PATH, "--listen",
                                                 "127.0.0.1:" + std::to_string(SimPort), "--user", "soak",
                                                 "--password", "pw-soak", "--callback",
                                                 "http://127.0.0.1:" + std::to_string(CallbackPort) + "/xa",
                                                 "--timeout", "3000", "--mo", Number(aLife) + ":" + Text(aLife),
                                                 "--mo-every", std::to_string(aEveryMs)});
    const std::string listening = "lork-gpsim listening on http://127.0.0.1:";
    if (!Sim->WaitForOutput(listening, 30000)) {
      aWhy = Sim->Out() + Sim->Err();
      return false;
    }
    const std::string out = Sim->Out();
    const int given = std::atoi(out.c_str() + out.find(listening) + listening.size());
    if (SimPort == 0) SimPort = given;
    if (given == SimPort) return true;
    aWhy = "the simulator listens on port " + std::to_string(given) + ", not " + std::to_string(SimPort);
    return false;
  }

  void StartListener(int aSeconds) {
    Listener = std::make_unique<TChildProcess>(
        "/usr/bin/env", std::vector<std::string>{SanitizerEnv(true), LORKCTL_PATH, "-I:" + Ini, "listen",
                                                 "--seconds", std::to_string(aSeconds)});
  }

  // Events of life aLife that the listener has printed.
  int Printed(int aLife) { return Listener->CountInOutput("\"" + Text(aLife) + "\"\n"); }

  static std::string Number(int aLife) { return "6010000" + std::to_string(10 + aLife); }
  static std::string Text(int aLife) { return "life " + std::to_string(aLife); }

  std::string Dir;
  std::string Ini;
  int SimPort = 0;
  TReservedPort CallbackReservation;
  int CallbackPort = 0;
  std::unique_ptr<TChildProcess> Sim;
  std::unique_ptr<TChildProcess> Listener;
};

// Every event that the simulator of life aLife saw answered with 200 is logged with its text.
inline void ExpectAllLogged(const std::set<std::string>& aConfirmed, const TLoggedReceives& aLogged, int aLife) {
  const auto entry = aLogged.ByNumber.find(TSoakRig::Number(aLife));
  std::vector<std::string> missing;
  std::vector<std::string> wrongText;
  for (const std::string& id : aConfirmed) {
    if (entry == aLogged.ByNumber.end() || entry->second.count(id) == 0)
      missing.push_back(id);
    else if (entry->second.at(id) != TSoakRig::Text(aLife))
      wrongText.push_back(id);
  }
  EXPECT_TRUE(missing.empty()) << "life " << aLife << ": " << missing.size() << " of " << aConfirmed.size()
                               << " answered events are not in the event log, the first with id "
                               << (missing.empty() ? "" : missing.front());
  EXPECT_TRUE(wrongText.empty()) << "life " << aLife << ": " << wrongText.size() << " events logged with another text";
}

// --- raw peers of the callback server -----------------------------------------------------

// A blocking TCP connection to 127.0.0.1:aPort; -1 when refused.
inline int ConnectLoopback(int aPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(aPort));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits up to aTimeoutMs for the other side to end the connection (end of stream or reset);
// bytes that arrive meanwhile are appended to aReceived.
inline bool ClosedWithin(int aFd, int aTimeoutMs, std::string* aReceived = nullptr) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(aTimeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0) return false;
    pollfd p{aFd, POLLIN | POLLRDHUP, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(aFd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    if (n > 0 && aReceived) aReceived->append(buf, static_cast<size_t>(n));
  }
}

// A connection that the server has taken into service rather than turned away at once
// (it turns away connections beyond its limit): retried until aTimeoutMs; -1 if never.
inline int ConnectServed(int aPort, int aTimeoutMs) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(aTimeoutMs);
  while (TClock::now() < deadline) {
    const int fd = ConnectLoopback(aPort);
    if (fd >= 0 && !ClosedWithin(fd, 700)) return fd;
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// Sends request headers one byte a second, at most aMaxBytes of them (they never get to
// their end), until the server ends the connection. Returns the number of bytes sent
// before the server ended it, or -1 when all went out and the connection still stood.
inline int SendHeadersSlowly(int aFd, size_t aMaxBytes) {
  const std::string head =
      "POST /xa HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: 10\r\n\r\n";
  for (size_t i = 0; i < std::min(aMaxBytes, head.size() - 1); ++i) {
    if (::send(aFd, head.data() + i, 1, MSG_NOSIGNAL) != 1) return static_cast<int>(i);
    if (ClosedWithin(aFd, 1000)) return static_cast<int>(i + 1);
  }
  return -1;
}

// Sends a request announcing and carrying aBodySize bytes, reading whatever the server
// answers meanwhile; ends when the server has ended the connection or aTimeoutMs passed.
// Returns the bytes the server sent back; aSent gets the body bytes that went out.
inline std::string SendHugeBody(int aFd, size_t aBodySize, int aTimeoutMs, size_t& aSent) {
  const std::string head = "POST /xa HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: " +
                           std::to_string(aBodySize) + "\r\n\r\n";
  const std::string chunk(64 * 1024, 'x');
  const size_t total = head.size() + aBodySize;
  size_t pos = 0; // of the request: headers, then body
  std::string answer;
  ::fcntl(aFd, F_SETFL, ::fcntl(aFd, F_GETFL) | O_NONBLOCK);
  const auto deadline = TClock::now() + std::chrono::milliseconds(aTimeoutMs);
  while (TClock::now() < deadline) {
    const bool sending = pos < total;
    pollfd p{aFd, static_cast<short>(POLLIN | POLLRDHUP | (sending ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    if (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) {
      char buf[4096];
      const ssize_t n = ::recv(aFd, buf, sizeof buf, 0);
      if (n > 0) {
        answer.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
    }
    if (sending && (p.revents & POLLOUT)) {
      const char* data = pos < head.size() ? head.data() + pos : chunk.data();
      const size_t len = pos < head.size() ? head.size() - pos : std::min(chunk.size(), total - pos);
      const ssize_t n = ::send(aFd, data, len, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        // the server stopped reading; its answer may still be on its way
        ClosedWithin(aFd, 2000, &answer);
        break;
      }
      if (n > 0) pos += static_cast<size_t>(n);
    }
  }
  aSent = pos > head.size() ? pos - head.size() : 0;
  return answer;
}

} // namespace soak

} // namespace lork
