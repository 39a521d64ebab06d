// lork-client's command line as main checks it before the application object exists, and
// the built program run without a display: --help, --version and a mistyped switch must
// answer and end, never open a window.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/ArgList.h"
#include "desktop/ClientUsage.h"
#include "tools/ChildProcess.h"

using namespace lork;

TEST(ClientCommandLine, TheProgramsSwitchesAndQtsOptionsRunOthersAreRefused) {
  using R = TClientArgs;
  struct TCase {
    std::vector<std::string> Args;
    R::TRequest Request;
    const char* Bad;
  };
  const TCase cases[] = {
      {{}, R::Run, ""},
      {{"-I:/srv/lork/demo.ini"}, R::Run, ""},
      {{"/i:demo.ini", "-connect"}, R::Run, ""},
      {{"-I:"}, R::Run, ""},
      {{"/regserver"}, R::Run, ""},
      {{"-UnRegServer"}, R::Run, ""},
      {{"-I:a.ini", "-AUTOMATION"}, R::Run, ""},
      {{"/Embedding"}, R::Run, ""},
      {{"-CONNECT"}, R::Run, ""},
      // Qt's own options, with their values, in either dash form
      {{"-platform", "offscreen", "-CONNECT"}, R::Run, ""},
      {{"--platform", "xcb:nograb"}, R::Run, ""},
      {{"-style", "fusion", "-stylesheet=a.qss", "-reverse"}, R::Run, ""},
      {{"-session", "10abc", "-name", "lork"}, R::Run, ""},
      {{"-qmljsdebugger=port:1234", "-display", ":1", "-geometry", "800x600"}, R::Run, ""},
      {{"-platform"}, R::Run, ""}, // no value: Qt ignores it too
      // what the program does not know
      {{"--bogus"}, R::Bad, "--bogus"},
      {{"-I:a.ini", "-x"}, R::Bad, "-x"},
      {{"/srv/lork/demo.ini"}, R::Bad, "/srv/lork/demo.ini"},
      {{"demo.ini"}, R::Bad, "demo.ini"},
      {{"-AUTOMATIONS"}, R::Bad, "-AUTOMATIONS"},
      {{"-Platform", "offscreen"}, R::Bad, "-Platform"},
      {{"-platform", "offscreen", "offscreen"}, R::Bad, "offscreen"},
      {{"-"}, R::Bad, "-"},
      {{""}, R::Bad, ""},
      {{"--Version"}, R::Bad, "--Version"},
      // help and version: the first of them and an unknown argument decides
      {{"--help"}, R::Help, ""},
      {{"-h"}, R::Help, ""},
      {{"/?"}, R::Help, ""},
      {{"-I:a.ini", "--version"}, R::Version, ""},
      {{"--version", "--help"}, R::Version, ""},
      {{"--help", "--bogus"}, R::Help, ""},
      {{"--bogus", "--version"}, R::Bad, "--bogus"},
      {{"-REGSERVER", "--version"}, R::Version, ""},
  };
  for (const TCase& c : cases) {
    const TClientArgs r = CheckClientArgs(c.Args);
    EXPECT_EQ(r.Request, c.Request) << JoinArgs(c.Args);
    EXPECT_EQ(r.Argument, c.Bad) << JoinArgs(c.Args);
  }
}

namespace {

struct TRun {
  bool Exited = false; // ended by itself, not by a signal
  int Code = -1;
  std::string Out, Err;
};

// The built program with no display at all: neither DISPLAY nor WAYLAND_DISPLAY nor
// QT_QPA_PLATFORM, so that anything that made a window would abort. Started by a fork of
// our own rather than QProcess: a fork inside Qt, which ThreadSanitizer does not see into,
// leaves it with a wrong picture of this process's locks.
TRun RunClient(const std::vector<std::string>& aArgs) {
  TChildProcess p(LORK_CLIENT_PATH, aArgs, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  TRun r;
  const int code = p.Wait(30000);
  if (code < 0) return r;
  r.Exited = code < 128;
  r.Code = code;
  r.Out = p.Out();
  r.Err = p.Err();
  return r;
}

} // namespace

TEST(ClientCommandLine, TheProgramAnswersHelpVersionAndUnknownSwitchesWithoutADisplay) {
  const std::string version = std::string("lork-client ") + LORK_VERSION + "\n";
  EXPECT_TRUE(std::regex_match(version, std::regex("lork-client [0-9]+(\\.[0-9]+)+\n"))) << version;
  struct TCase {
    std::vector<std::string> Args;
    int Code;
    std::string Out, Err;
  };
  const TCase cases[] = {
      {{"--version"}, 0, version, ""},
      {{"-I:/nonexistent/lork.ini", "--version"}, 0, version, ""},
      {{"--help"}, 0, SClientUsage, ""},
      {{"-h"}, 0, SClientUsage, ""},
      {{"--bogus"}, 2, "", "lork-client: unknown switch \"--bogus\"\nTry \"lork-client --help\".\n"},
      {{"-platform", "offscreen", "/nowhere"}, 2, "",
       "lork-client: unknown switch \"/nowhere\"\nTry \"lork-client --help\".\n"},
      {{"demo.ini"}, 2, "", "lork-client: unexpected argument \"demo.ini\"\nTry \"lork-client --help\".\n"},
  };
  for (const TCase& c : cases) {
    const TRun r = RunClient(c.Args);
    ASSERT_TRUE(r.Exited) << JoinArgs(c.Args) << " did not end by itself: " << r.Err;
    EXPECT_EQ(r.Code, c.Code) << JoinArgs(c.Args) << "\n" << r.Err;
    EXPECT_EQ(r.Out, c.Out) << JoinArgs(c.Args);
    EXPECT_EQ(r.Err, c.Err) << JoinArgs(c.Args);
  }
}
