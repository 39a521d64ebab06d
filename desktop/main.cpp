/*
 * Checks the command line before the client starts: help, version and bad arguments are answered
 * here with exit codes 0 or 2, and only a run request passes the untouched argc and argv on to
 * LORKClntMain.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/ClientUsage.h"
#include "desktop/LORKClnt.h"

int main(int argc, char** argv) {
  // Before the application object: these need no display.
  const lork::TClientArgs args = lork::CheckClientArgs(std::vector<std::string>(argv + 1, argv + argc));
  switch (args.Request) {
  case lork::TClientArgs::Help:
    std::fputs(lork::SClientUsage, stdout);
    return 0;
  case lork::TClientArgs::Version:
    std::printf("lork-client %s\n", LORK_VERSION);
    return 0;
  case lork::TClientArgs::Bad:
    // An argument starting with "-" or "/" is reported as an unknown switch, anything else as an
    // unexpected argument.
    std::fprintf(stderr, "lork-client: %s \"%s\"\nTry \"lork-client --help\".\n",
                 !args.Argument.empty() && (args.Argument[0] == '-' || args.Argument[0] == '/') ? "unknown switch" : "unexpected argument",
                 args.Argument.c_str());
    return 2;
  case lork::TClientArgs::Run:
    break;
  }
  return lork::LORKClntMain(argc, argv);
}
