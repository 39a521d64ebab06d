#pragma once
// lork-client's command line as main checks it before anything of Qt exists, so that
// --help, --version and a mistyped switch work without a display (the installed-tree check
// and a user at a console), and the usage text.

#include <string>
#include <vector>

namespace lork {

inline constexpr const char* SClientUsage =
    "Usage: lork-client [-I:FILE] [-CONNECT]\n"
    "       lork-client [-I:FILE] -AUTOMATION|-EMBEDDING\n"
    "       lork-client [-I:FILE] -REGSERVER|-UNREGSERVER\n"
    "       lork-client --help|--version\n"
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
    "  --help         print this text, then end\n"
    "  --version      print the program's version, then end\n"
    "\n"
    "Qt's own options (-platform NAME, -style NAME, ...) are passed on to Qt.\n"
    "\n"
    "Exit status: 0 the window was closed or the registration done, 1 the settings file\n"
    "could not be read or the registration failed, 2 a switch the program does not know.\n";

// What the command line asks for before the program starts.
struct TClientArgs {
  enum TRequest { Run, Help, Version, Bad };
  TRequest Request = Run;
  std::string Argument; // the first argument that is neither the program's nor Qt's
};

// aArgs: the arguments after the program itself. Read in order: the first of --help (also
// -h and /?), --version and an unknown argument decides. Known are the program's switches
// ("-" or "/", any letter case: I:FILE, CONNECT, REGSERVER, UNREGSERVER, AUTOMATION,
// EMBEDDING) and the options Qt takes for itself, with their values.
TClientArgs CheckClientArgs(const std::vector<std::string>& aArgs);

} // namespace lork
