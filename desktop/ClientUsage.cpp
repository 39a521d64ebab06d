#include "desktop/ClientUsage.h"

#include <algorithm>
#include <string_view>

#include "support/AuxStr.h"

namespace lork {

namespace {

bool ProgramSwitch(const std::string& aArg) {
  if (aArg.size() < 2 || (aArg[0] != '-' && aArg[0] != '/')) return false;
  const std::string name = UpCaseStr(std::string_view(aArg).substr(1));
  // "I:" and "CONNECT" are read as prefixes, as the program reads them.
  if (name.rfind("I:", 0) == 0 || name.rfind("CONNECT", 0) == 0) return true;
  for (const char* s : {"REGSERVER", "UNREGSERVER", "AUTOMATION", "EMBEDDING"})
    if (name == s) return true;
  return false;
}

// The options QGuiApplication, QApplication and the X11 platform plugin take out of the
// arguments (Qt reads "--name" as "-name"); a session manager restarts the program with
// "-session ID".
constexpr std::string_view QtWithValue[] = {"platform",   "platformpluginpath", "platformtheme", "plugin",
                                            "qwindowgeometry", "qwindowtitle", "qwindowicon",  "geometry",
                                            "title",      "icon",               "display",       "name",
                                            "session",    "style",              "stylesheet",    "visual"};
constexpr std::string_view QtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};
constexpr std::string_view QtWithEquals[] = {"qmljsdebugger=", "style=", "stylesheet="};

// How many arguments a Qt option at aArgs[aIndex] takes up, 0 when it is none.
size_t QtOption(const std::vector<std::string>& aArgs, size_t aIndex) {
  std::string_view a = aArgs[aIndex];
  if (a.size() < 2 || a[0] != '-') return 0;
  a.remove_prefix(a.size() > 2 && a[1] == '-' ? 2 : 1);
  const auto is = [&](std::string_view s) { return a == s; };
  if (std::any_of(std::begin(QtWithValue), std::end(QtWithValue), is)) return aIndex + 1 < aArgs.size() ? 2 : 1;
  if (std::any_of(std::begin(QtFlags), std::end(QtFlags), is)) return 1;
  const auto starts = [&](std::string_view s) { return a.substr(0, s.size()) == s; };
  if (std::any_of(std::begin(QtWithEquals), std::end(QtWithEquals), starts)) return 1;
  return 0;
}

} // namespace

TClientArgs CheckClientArgs(const std::vector<std::string>& aArgs) {
  TClientArgs r;
  for (size_t i = 0; i < aArgs.size();) {
    const std::string& a = aArgs[i];
    if (a == "--help" || a == "-h" || a == "/?") {
      r.Request = TClientArgs::Help;
      return r;
    }
    if (a == "--version") {
      r.Request = TClientArgs::Version;
      return r;
    }
    if (ProgramSwitch(a)) {
      ++i;
      continue;
    }
    if (const size_t taken = QtOption(aArgs, i)) {
      i += taken;
      continue;
    }
    r.Request = TClientArgs::Bad;
    r.Argument = a;
    return r;
  }
  return r;
}

} // namespace lork
