#pragma once
// A program started by a test: its standard output and error are collected as they come,
// it can be signalled and waited for with a deadline, and it is killed when the object
// goes, so that a failing test never leaves it behind.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/WaitFor.h"

namespace lork {

class TChildProcess {
public:
  // aUnset: variables of this process's environment that the program does not get; aInput:
  // the file the program reads as its standard input.
  TChildProcess(const std::string& aProgram, const std::vector<std::string>& aArgs,
                const std::vector<std::string>& aUnset = {}, const std::string& aInput = "/dev/null") {
    // Built before the fork: the child only calls what is safe after it.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (std::find(aUnset.begin(), aUnset.end(), name) == aUnset.end()) env.push_back(entry);
    }
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv = {aProgram};
    argv.insert(argv.end(), aArgs.begin(), aArgs.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    FPid = ::fork();
    if (FPid < 0) throw std::runtime_error("fork");
    if (FPid == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      const int input = ::open(aInput.c_str(), O_RDONLY);
      if (input >= 0) ::dup2(input, 0);
      ::execve(aProgram.c_str(), cargv.data(), cenv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    FOutReader = std::thread([this, fd = out[0]] { Drain(fd, FOut); });
    FErrReader = std::thread([this, fd = err[0]] { Drain(fd, FErr); });
  }

  ~TChildProcess() {
    if (Running()) {
      ::kill(FPid, SIGKILL);
      Wait(10000);
    }
    if (FOutReader.joinable()) FOutReader.join();
    if (FErrReader.joinable()) FErrReader.join();
  }

  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  void Signal(int aSignal) {
    if (Running()) ::kill(FPid, aSignal);
  }

  bool Running() {
    if (FExited) return false;
    int status = 0;
    const pid_t r = ::waitpid(FPid, &status, WNOHANG);
    if (r == FPid) Finish(status);
    return !FExited;
  }

  // The exit code (128 + signal when killed), or -1 when it did not end within aTimeoutMs.
  int Wait(int aTimeoutMs) {
    if (!WaitFor([&] { return !Running(); }, aTimeoutMs)) return -1;
    // the pipes close with the process; the readers end right after
    if (FOutReader.joinable()) FOutReader.join();
    if (FErrReader.joinable()) FErrReader.join();
    return FExitCode;
  }

  std::string Out() {
    std::lock_guard<std::mutex> guard(FLock);
    return FOut;
  }
  std::string Err() {
    std::lock_guard<std::mutex> guard(FLock);
    return FErr;
  }
  // Standard output split into lines.
  std::vector<std::string> OutLines() {
    std::vector<std::string> lines;
    const std::string out = Out();
    size_t start = 0;
    for (size_t nl = out.find('\n'); nl != std::string::npos; nl = out.find('\n', start)) {
      lines.push_back(out.substr(start, nl - start));
      start = nl + 1;
    }
    if (start < out.size()) lines.push_back(out.substr(start));
    return lines;
  }
  // Waits until standard output holds aText at least aCount times.
  bool WaitForOutput(const std::string& aText, int aTimeoutMs, int aCount = 1) {
    // a process that has ended prints nothing more: no use waiting out the deadline
    WaitFor([&] { return CountInOutput(aText) >= aCount || !Running(); }, aTimeoutMs);
    return CountInOutput(aText) >= aCount;
  }
  int CountInOutput(const std::string& aText) {
    const std::string out = Out();
    int n = 0;
    for (size_t p = out.find(aText); p != std::string::npos; p = out.find(aText, p + aText.size())) ++n;
    return n;
  }

private:
  void Drain(int aFd, std::string& aTarget) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(aFd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard<std::mutex> guard(FLock);
      aTarget.append(buf, static_cast<size_t>(n));
    }
    ::close(aFd);
  }
  void Finish(int aStatus) {
    FExited = true;
    FExitCode = WIFEXITED(aStatus) ? WEXITSTATUS(aStatus) : 128 + WTERMSIG(aStatus);
  }

  pid_t FPid = -1;
  bool FExited = false;
  int FExitCode = -1;
  std::mutex FLock;
  std::string FOut;
  std::string FErr;
  std::thread FOutReader;
  std::thread FErrReader;
};

} // namespace lork
