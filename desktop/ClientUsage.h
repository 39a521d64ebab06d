#pragma once
// lork-client's usage text, printed for --help before any window exists, so that it works
// without a display (the installed-tree check and a user at a console).

#include <cstdio>
#include <cstring>

namespace lork {

inline constexpr const char* SClientUsage =
    "Usage: lork-client [-I:FILE] [-CONNECT]\n"
    "       lork-client [-I:FILE] -AUTOMATION|-EMBEDDING\n"
    "       lork-client [-I:FILE] -REGSERVER|-UNREGSERVER\n"
    "\n"
    "The LORK Client desktop program: sends SMS and MMS, manages nicks and scores and asks\n"
    "for credit through the operator's Game platform; shows what the platform sends.\n"
    "Switches begin with \"-\" or \"/\"; their letter case does not matter.\n"
    "\n"
    "  -I:FILE        read and save the settings in FILE instead of lork-client.INI beside\n"
    "                 the program, or else $XDG_CONFIG_HOME/lork/lork-client.INI\n"
    "                 (~/.config/lork/lork-client.INI)\n"
    "  -CONNECT       press Connect as soon as the window is up\n"
    "  -AUTOMATION, -EMBEDDING\n"
    "                 started for an automation client: end when its last object is released\n"
    "  -REGSERVER     register the automation server on the D-Bus session bus, then end\n"
    "  -UNREGSERVER   remove that registration, then end\n"
    "\n"
    "Exit status: 0 the window was closed or the registration done, 1 the settings file\n"
    "could not be read or the registration failed.\n";

// True when the command line asks for the usage (--help, -h or /?); prints it then.
inline bool PrintUsageIfAsked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "/?") == 0) {
      std::fputs(SClientUsage, stdout);
      return true;
    }
  }
  return false;
}

} // namespace lork
