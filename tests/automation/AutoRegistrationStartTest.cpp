// What a plain start does with the service files the bus reads: it leaves a file that
// already starts this program alone (the user's or a system-wide one, as a package ships
// it), writes nothing from a build tree, and removes the user's files whose program is gone.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "automation/AutoRegistration.h"
#include "automation/AutoStartup.h"
#include "common/EnvVar.h"

using namespace lork;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& aName) {
  std::ifstream in(aName, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& aName, const std::string& aText) {
  fs::create_directories(fs::path(aName).parent_path());
  std::ofstream(aName, std::ios::binary) << aText;
}

// The temporary directory's name holds a blank: paths in an Exec line go in quotes.
std::string Quoted(const std::string& aPath) { return "'" + aPath + "'"; }

std::string ServiceText(const std::string& aBusName, const std::string& aExec) {
  return "[D-BUS Service]\nName=" + aBusName + "\nExec=" + aExec + "\n";
}

// A user's and a system-wide data directory of their own, given to the code through the
// environment as the bus gets them; the program and another one exist, a third does not.
class AutoRegistrationStartTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Root.isValid());
    const std::string root = Root.path().toStdString();
    UserData = root + "/user";
    SysData = root + "/sys";
    Program = root + "/bin/lork-client";
    Other = root + "/bin/other-client";
    Missing = root + "/gone/lork-client";
    WriteFile(Program, "#!/bin/sh\n");
    WriteFile(Other, "#!/bin/sh\n");
    DataHome.emplace("XDG_DATA_HOME", UserData.c_str());
    DataDirs.emplace("XDG_DATA_DIRS", SysData.c_str());
    Reg.BusName = "org.lork.Client";
    Reg.ProgramPath = Program;
  }
  std::string UserService(const std::string& aBus = "org.lork.Client") const {
    return UserData + "/dbus-1/services/" + aBus + ".service";
  }
  std::string SysService() const { return SysData + "/dbus-1/services/org.lork.Client.service"; }
  std::string UserInterface() const { return UserData + "/dbus-1/interfaces/org.lork.Client.IAutoLORK.xml"; }

  QTemporaryDir Root;
  std::string UserData, SysData, Program, Other, Missing;
  std::optional<TEnvVar> DataHome, DataDirs;
  TAutoRegistration Reg;
};

} // namespace

TEST(AutoServiceFileTest, TheProgramIsTheExecLinesFirstWordUnquoted) {
  struct TCase {
    std::string Text;
    std::string Program;
  };
  const std::vector<TCase> cases = {
      {"[D-BUS Service]\nName=org.lork.Client\nExec=/usr/bin/lork-client -AUTOMATION\n", "/usr/bin/lork-client"},
      {"[D-BUS Service]\r\nName=a.b\r\nExec=/usr/bin/lork-client\r\n", "/usr/bin/lork-client"},
      {"Exec = \t/opt/p -x\n", "/opt/p"},
      {"Exec='/home/a b/lork-client' -AUTOMATION\n", "/home/a b/lork-client"},
      {"Exec='/home/it'\"'\"'s/lork-client' -AUTOMATION\n", "/home/it's/lork-client"},
      {"Exec=\"/opt/a \\\"b\\\"/p\" -x\n", "/opt/a \"b\"/p"},
      {"Exec=\"/opt/a\\b/p\"\n", "/opt/a\\b/p"}, // a backslash before an ordinary character stays
      {"Exec=/opt/a\\ b/p -x\n", "/opt/a b/p"},
      {"Exec='/opt/unterminated -x\n", ""},
      {"ExecX=/opt/p\n", ""},
      {"Name=org.lork.Client\n", ""},
      {"Exec=\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ServiceFileProgram(c.Text), c.Program) << c.Text;

  // Whatever path registration writes, the program read back is that path.
  for (const char* path : {"/usr/bin/lork-client", "/home/a b/lork-client", "/home/it's/x", "/o/\"q\"/$x"}) {
    TAutoRegistration r;
    r.BusName = "org.lork.Client";
    r.ProgramPath = path;
    r.IniSwitch = "/srv/my lork.ini";
    EXPECT_EQ(ServiceFileProgram(ServiceFileText(r)), path);
    EXPECT_EQ(ServiceFileBusName(ServiceFileText(r)), "org.lork.Client");
  }
}

TEST(AutoServiceFileTest, TheClientsBusNamesAndNoOthers) {
  struct TCase {
    std::string Name;
    bool Ours;
  };
  const std::vector<TCase> cases = {
      {"org.lork.Client", true},
      {AutomationBusName("/etc/lork/a.ini"), true},
      {"org.lork.Client.I0123456789ABCDEF", true},
      {"org.lork.Client.I0123456789abcdef", false}, // never written in lower case
      {"org.lork.Client.I0123456789ABCDE", false},
      {"org.lork.Client.I0123456789ABCDEF0", false},
      {"org.lork.Client.X0123456789ABCDEF", false},
      {"org.lork.ClientX", false},
      {"org.example.Other", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsClientBusName(c.Name), c.Ours) << c.Name;
}

TEST(AutoServiceFileTest, SystemDataDirsFollowTheEnvironmentAndEndWithUsrShare) {
  struct TCase {
    const char* Env;
    std::vector<std::string> Dirs;
  };
  const std::vector<TCase> cases = {
      {nullptr, {"/usr/local/share", "/usr/share"}},
      {"", {"/usr/local/share", "/usr/share"}},
      {"/a:/b/", {"/a", "/b", "/usr/share"}},
      {"/a::relative:/usr/share/", {"/a", "/usr/share"}},
      {"/usr/share:/a", {"/usr/share", "/a"}},
  };
  for (const auto& c : cases) {
    TEnvVar env("XDG_DATA_DIRS", c.Env);
    EXPECT_EQ(DBusDataDirs(), c.Dirs) << (c.Env ? c.Env : "(unset)");
  }
}

TEST(AutoServiceFileTest, BuildTreeComesFromTheEnvironment) {
  struct TCase {
    const char* Env;
    bool BuildTree;
  };
  const std::vector<TCase> cases = {{nullptr, false}, {"", false}, {"1", true}, {"yes", true}};
  for (const auto& c : cases) {
    TEnvVar env("LORK_BUILD_TREE", c.Env);
    EXPECT_EQ(RunFromBuildTree(), c.BuildTree) << (c.Env ? c.Env : "(unset)");
    const TAutomation automation({}, "/usr/bin/lork-client", "");
    EXPECT_EQ(automation.Registration().BuildTree, c.BuildTree) << (c.Env ? c.Env : "(unset)");
  }
}

TEST_F(AutoRegistrationStartTest, APlainStartWritesOnlyWhereTheBusWouldNotStartThisProgram) {
  enum TUser { None, Ours, Written };
  struct TCase {
    const char* What;
    std::string UserExec; // the user's file before the start; empty: none
    std::string SysExec;  // the system-wide file; empty: none
    bool BuildTree;
    TUser After;   // the user's file after: none, the one that was there, or written anew
  };
  const std::vector<TCase> cases = {
      {"no file", "", "", false, Written},
      {"the user's file names this program", "\"" + Program + "\" -AUTOMATION", "", false, Ours},
      {"the user's file names another program", Quoted(Other) + " -AUTOMATION", "", false, Written},
      {"the user's file names a missing program", Quoted(Missing) + " -AUTOMATION", "", false, Written},
      {"a system file names this program", "", Quoted(Program) + " -AUTOMATION", false, None},
      {"a system file names another program", "", Quoted(Other) + " -AUTOMATION", false, Written},
      {"a stale user's file over a system file naming this program", Quoted(Missing), Quoted(Program), false, None},
      {"the user's file naming another program shadows the system's", Quoted(Other), Quoted(Program), false, Written},
      {"a build tree, no file", "", "", true, None},
      {"a build tree, the user's file names another program", Quoted(Other) + " -AUTOMATION", "", true, Ours},
      {"a build tree, the user's file names a missing program", Quoted(Missing) + " -AUTOMATION", "", true, None},
  };
  for (const auto& c : cases) {
    fs::remove_all(UserData);
    fs::remove_all(SysData);
    const std::string before = ServiceText(Reg.BusName, c.UserExec);
    if (!c.UserExec.empty()) WriteFile(UserService(), before);
    if (!c.SysExec.empty()) WriteFile(SysService(), ServiceText(Reg.BusName, c.SysExec));
    TAutoRegistration reg = Reg;
    reg.BuildTree = c.BuildTree;

    std::ostringstream err;
    EXPECT_EQ(AutomationRegistrationStep(ParseAutoSwitches({}), reg, err), std::nullopt) << c.What;
    EXPECT_EQ(err.str(), "") << c.What;
    switch (c.After) {
    case None:
      EXPECT_FALSE(fs::exists(UserService())) << c.What;
      break;
    case Ours:
      EXPECT_EQ(ReadFile(UserService()), before) << c.What;
      break;
    case Written:
      EXPECT_EQ(ReadFile(UserService()), ServiceFileText(reg)) << c.What;
      break;
    }
    // The interface description goes with a written service file only.
    EXPECT_EQ(fs::exists(UserInterface()), c.After == Written) << c.What;
    if (!c.SysExec.empty()) {
      EXPECT_EQ(ReadFile(SysService()), ServiceText(Reg.BusName, c.SysExec)) << c.What;
    }
  }
}

TEST_F(AutoRegistrationStartTest, AnyInstanceRemovesTheClientsStaleFilesAndNoOneElses) {
  const std::string mine = AutomationBusName("/srv/a.ini");
  const std::string stale = AutomationBusName("/srv/b.ini");
  const std::string live = AutomationBusName("/srv/c.ini");
  struct TFile {
    std::string File;     // under the user's services directory
    std::string Contents; // written there
    bool Kept;
  };
  const std::vector<TFile> files = {
      {"org.lork.Client.service", ServiceText("org.lork.Client", Quoted(Missing) + " -AUTOMATION"), false},
      {stale + ".service", ServiceText(stale, Quoted(Missing) + " '-I:/srv/b.ini' -AUTOMATION"), false},
      {live + ".service", ServiceText(live, Quoted(Other) + " -I:/srv/c.ini -AUTOMATION"), true},
      {"org.example.Other.service", ServiceText("org.example.Other", Quoted(Missing)), true},
      {"org.lork.Client.Ixyz.service", ServiceText("org.lork.Client.Ixyz", Quoted(Missing)), true},
      // a file of ours by its name that serves another name is not ours to judge
      {"org.lork.Client.I0123456789ABCDEF.service", ServiceText("org.example.Other", Quoted(Missing)), true},
      // a bare program name is looked up by the bus: it cannot be known to be gone
      {"org.lork.Client.IFEDCBA9876543210.service", ServiceText("org.lork.Client.IFEDCBA9876543210", "lork-client"),
       true},
  };
  for (const auto& f : files) WriteFile(UserData + "/dbus-1/services/" + f.File, f.Contents);
  WriteFile(UserInterface(), AutoInterfaceXml());

  // An instance of another INI file, from a build tree: it writes nothing of its own.
  TAutoRegistration reg = Reg;
  reg.BusName = mine;
  reg.IniSwitch = "/srv/a.ini";
  reg.BuildTree = true;
  std::ostringstream err;
  EXPECT_EQ(AutomationRegistrationStep(ParseAutoSwitches({"-Embedding"}), reg, err), std::nullopt);
  EXPECT_EQ(err.str(), "");
  for (const auto& f : files) {
    const std::string path = UserData + "/dbus-1/services/" + f.File;
    EXPECT_EQ(fs::exists(path), f.Kept) << f.File;
    if (f.Kept) {
      EXPECT_EQ(ReadFile(path), f.Contents) << f.File;
    }
  }
  EXPECT_FALSE(fs::exists(UserService(mine)));
  EXPECT_TRUE(fs::exists(UserInterface())) << "a live registration of the client still needs it";

  // Once the last of the client's files goes, the interface description goes with it.
  fs::remove(UserService("org.lork.Client.IFEDCBA9876543210"));
  fs::remove(Other);
  EXPECT_EQ(AutomationRegistrationStep(ParseAutoSwitches({}), reg, err), std::nullopt);
  EXPECT_FALSE(fs::exists(UserService(live)));
  EXPECT_FALSE(fs::exists(UserInterface()));
  EXPECT_TRUE(fs::exists(UserData + "/dbus-1/services/org.example.Other.service"));
  EXPECT_EQ(err.str(), "");
}

TEST_F(AutoRegistrationStartTest, RegserverAndUnregserverDoAsBefore) {
  // A system file naming the program, a build tree and a stale file of another instance
  // change nothing for the two switches.
  WriteFile(SysService(), ServiceText(Reg.BusName, Quoted(Program) + " -AUTOMATION"));
  const std::string other = AutomationBusName("/srv/b.ini");
  WriteFile(UserService(other), ServiceText(other, Quoted(Missing) + " -AUTOMATION"));
  TAutoRegistration reg = Reg;
  reg.BuildTree = true;

  std::ostringstream err;
  EXPECT_EQ(AutomationRegistrationStep(ParseAutoSwitches({"/RegServer"}), reg, err), 0);
  EXPECT_EQ(ReadFile(UserService()), ServiceFileText(reg));
  EXPECT_EQ(ReadFile(UserInterface()), AutoInterfaceXml());
  EXPECT_TRUE(fs::exists(UserService(other)));

  EXPECT_EQ(AutomationRegistrationStep(ParseAutoSwitches({"-unregserver"}), reg, err), 0);
  EXPECT_FALSE(fs::exists(UserService()));
  EXPECT_FALSE(fs::exists(UserInterface()));
  EXPECT_TRUE(fs::exists(UserService(other)));
  EXPECT_TRUE(fs::exists(SysService()));
  EXPECT_EQ(err.str(), "");
}
