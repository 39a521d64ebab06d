// lork-gpsim: a simulated Game platform for demos and integration tests.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

#include "tools/GPSimCommandLine.h"
#include "tools/GPSimPlatform.h"
#include "tools/GPSimServer.h"
#include "tools/ToolsConsts.h"

using namespace lork;

namespace {

// Print is also handed to the server, so this lock keeps lines written from different threads from
// interleaving.
std::mutex OutputLock;

void Print(const std::string& aText) {
  std::lock_guard<std::mutex> guard(OutputLock);
  std::fwrite(aText.data(), 1, aText.size(), stdout);
  std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
  // The signals are taken by sigwait below; every thread started later inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // The mask is set before any thread exists so that SIGINT and SIGTERM stay pending for sigwait
  // instead of ending the process. SIGPIPE is ignored so that a peer that closes its connection
  // makes a write fail rather than kill the program.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  TGPSimArgs args;
  try {
    const char* envPassword = std::getenv("LORK_GPSIM_PASSWORD");
    args = ParseGPSimArgs(std::vector<std::string>(argv + 1, argv + argc), envPassword ? envPassword : "");
  } catch (const EGPSimUsage& e) {
    std::fprintf(stderr, "lork-gpsim: %s\n\n%s", e.Message().c_str(), GPSimUsage().c_str());
    // A command line that cannot run exits with 2, printing the message followed by the usage
    // text.
    return 2;
  }
  if (args.Help) {
    Print(GPSimUsage());
    return 0;
  }
  if (args.Version) {
    Print(Format(SToolVersion, "lork-gpsim", LORK_VERSION));
    return 0;
  }

  TGPSimPlatform platform(args.Platform);
  TGPSimServer server(platform, args.Server, Print);
  try {
    server.Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lork-gpsim: %s\n", e.what());
    return 1;
  }
  Print(Format(SSimListening, args.Server.ListenHost, server.Port(), args.Server.Path, args.Server.CallbackHost,
               args.Server.CallbackPort, args.Server.CallbackPath));

  int signal = 0;
  // The main thread sleeps here until SIGINT or SIGTERM arrives, then stops the server before
  // printing its last line.
  sigwait(&stopSignals, &signal);
  server.Stop();
  Print(SSimStopped);
  return 0;
}
