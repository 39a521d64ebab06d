// The automation switches and the registration files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "automation/AutoRegistration.h"
#include "support/SysUtils.h"

using namespace lork;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a file that cannot be opened inserts no characters, so it reads
// as an empty string.
std::string ReadFile(const std::string& aName) {
  std::ifstream in(aName, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own temporary data home, passed to the registration through DataHome rather
// than the environment, so the written files land only inside it.
class AutoRegistrationTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Home.isValid());
    Reg.BusName = "org.lork.Client";
    Reg.ProgramPath = "/opt/lork/bin/lork-client";
    Reg.DataHome = Home.path().toStdString();
  }
  // The service file is named after the bus name, here the base name with no INI file, under
  // dbus-1/services of the data home.
  std::string Service() const { return Reg.DataHome + "/dbus-1/services/org.lork.Client.service"; }
  std::string Interface() const { return Reg.DataHome + "/dbus-1/interfaces/org.lork.Client.IAutoLORK.xml"; }

  QTemporaryDir Home;
  TAutoRegistration Reg;
};

} // namespace

// A switch counts only as a whole parameter: one leading "-" or "/", then the exact name in any
// case. It may be at any position among the parameters, and an "-I:" value never counts as a
// switch.
TEST(AutoSwitchesTest, SwitchesAfterDashOrSlashInAnyCase) {
  struct TCase {
    std::vector<std::string> Params;
    bool Reg, Unreg, Automation;
  };
  const std::vector<TCase> cases = {
      {{"/regserver"}, true, false, false},
      {{"-RegServer"}, true, false, false},
      {{"-UNREGSERVER"}, false, true, false},
      {{"/unRegServer"}, false, true, false},
      {{"-Automation"}, false, false, true},
      {{"/EMBEDDING"}, false, false, true},
      {{"-I:x.ini", "-embedding"}, false, false, true},
      {{"-I:x.ini"}, false, false, false},
      {{"REGSERVER"}, false, false, false},      // no switch character
      {{"--regserver"}, false, false, false},    // not the switch's name
      {{"-regserverx"}, false, false, false},    // nor a longer one
      {{"-reg"}, false, false, false},           // nor a prefix
      {{"-I:automation"}, false, false, false},  // a value that reads like a switch
      {{}, false, false, false},
  };
  // The parameters are joined with blanks so that a failed expectation shows which case it came
  // from.
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& p : c.Params) shown += p + " ";
    const TAutoSwitches s = ParseAutoSwitches(c.Params);
    EXPECT_EQ(s.RegServer, c.Reg) << shown;
    EXPECT_EQ(s.UnregServer, c.Unreg) << shown;
    EXPECT_EQ(s.Automation, c.Automation) << shown;
  }
}

// An empty INI path gives the base name. Any other path is first made absolute and normalized, so
// "." and ".." steps and a relative path against the current directory give the same name as the
// plain absolute spelling.
TEST(AutoBusNameTest, OneNamePerIniFile) {
  EXPECT_EQ(AutomationBusName(""), "org.lork.Client");
  const std::string a = AutomationBusName("/etc/lork/a.ini");
  const std::string b = AutomationBusName("/etc/lork/b.ini");
  EXPECT_NE(a, b);
  EXPECT_EQ(a, AutomationBusName("/etc/lork/../lork/./a.ini")); // the same file by another spelling
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(AutomationBusName("rel.ini"), AutomationBusName(cwd + "/rel.ini"));
  for (const std::string& name : {a, b}) {
    // A valid bus name: elements of letters, digits and "_", none starting with a digit.
    ASSERT_EQ(name.rfind("org.lork.Client.I", 0), 0u) << name;
    // The base prefix "org.lork.Client.I" has 17 characters, so every per-INI name is 33
    // characters long.
    EXPECT_EQ(name.size(), std::string("org.lork.Client.I").size() + 16) << name;
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._"),
              std::string::npos)
        << name;
  }
}

// Exec holds the program path, then "-I:" with the INI path as one word when an INI file is set,
// then -AUTOMATION. A word with a blank or quote is put in single quotes, and each quote inside it
// is written as '"'"'.
TEST_F(AutoRegistrationTest, ServiceFileStartsTheProgramForAutomation) {
  struct TCase {
    std::string Program;
    std::string Ini;
    std::string Exec;
  };
  const std::vector<TCase> cases = {
      {"/opt/lork/bin/lork-client", "", "/opt/lork/bin/lork-client -AUTOMATION"},
      {"/home/a b/lork-client", "", "'/home/a b/lork-client' -AUTOMATION"},
      {"/home/it's/lork-client", "", "'/home/it'\"'\"'s/lork-client' -AUTOMATION"},
      {"/opt/lork-client", "/srv/my lork.ini", "/opt/lork-client '-I:/srv/my lork.ini' -AUTOMATION"},
  };
  for (const auto& c : cases) {
    TAutoRegistration r = Reg;
    r.ProgramPath = c.Program;
    r.IniSwitch = c.Ini;
    r.BusName = AutomationBusName(c.Ini);
    EXPECT_EQ(ServiceFileText(r), "[D-BUS Service]\nName=" + r.BusName + "\nExec=" + c.Exec + "\n") << c.Program;
  }
  // A path with a newline cannot stay on the single Exec line, so building the text throws instead
  // of writing a broken file.
  TAutoRegistration bad = Reg;
  bad.ProgramPath = "/opt/lork\n[X]/lork-client";
  EXPECT_THROW(ServiceFileText(bad), Exception);
}

// /regserver must return 0, meaning the program exits at once with that code, after writing the
// service file and the interface description.
TEST_F(AutoRegistrationTest, RegserverWritesBothFilesAndUnregserverRemovesThem) {
  std::ostringstream err;
  EXPECT_EQ(AutomationRegistrationStep(ParseAutoSwitches({"/regserver"}), Reg, err), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(ReadFile(Service()), "[D-BUS Service]\nName=org.lork.Client\nExec=/opt/lork/bin/lork-client -AUTOMATION\n");
  EXPECT_EQ(ReadFile(Interface()), AutoInterfaceXml());
  // Nothing but the two files is left behind.
  int files = 0;
  // Counting every regular file under the data home shows that no temporary or extra file is left
  // behind.
  for (const auto& e : fs::recursive_directory_iterator(Reg.DataHome)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2);

  EXPECT_EQ(AutomationRegistrationStep(ParseAutoSwitches({"-UnRegServer"}), Reg, err), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_FALSE(fs::exists(Service()));
  EXPECT_FALSE(fs::exists(Interface()));
  // Unregistering what is not registered is no failure.
  EXPECT_EQ(AutomationRegistrationStep(ParseAutoSwitches({"-UNREGSERVER"}), Reg, err), 0);
  EXPECT_EQ(err.str(), "");
}

// A start without a registration switch returns nullopt, meaning the program goes on. It writes
// the files again each time, here after the dbus-1 tree was removed.
TEST_F(AutoRegistrationTest, EveryOtherStartRegistersAnewAndGoesOn) {
  std::ostringstream err;
  for (const std::vector<std::string>& params : {std::vector<std::string>{}, {"-Embedding"}}) {
    fs::remove_all(Reg.DataHome + "/dbus-1");
    EXPECT_EQ(AutomationRegistrationStep(ParseAutoSwitches(params), Reg, err), std::nullopt);
    EXPECT_TRUE(fs::exists(Service()));
    EXPECT_EQ(ReadFile(Interface()), AutoInterfaceXml());
  }
  EXPECT_EQ(err.str(), "");
}

TEST_F(AutoRegistrationTest, AFailedRegistrationFailsRegserverOnly) {
  // A data directory under a plain file cannot be made, whoever runs the test.
  const std::string blocker = Reg.DataHome + "/file";
  // A plain file where a directory must go makes every create_directories under it fail,
  // independent of permissions.
  std::ofstream(blocker) << "x";
  Reg.DataHome = blocker;

  std::ostringstream err;
  // Only /regserver reports the failure: exit code 1 and a message naming the path that could not
  // be written.
  EXPECT_EQ(AutomationRegistrationStep(ParseAutoSwitches({"-REGSERVER"}), Reg, err), 1);
  EXPECT_EQ(err.str().rfind("Cannot register the automation server: Cannot write " + blocker + "/dbus-1/", 0), 0u)
      << err.str();

  std::ostringstream quiet;
  // A failed registration on an ordinary or automation start is silent and does not stop the
  // program.
  EXPECT_EQ(AutomationRegistrationStep(ParseAutoSwitches({"-automation"}), Reg, quiet), std::nullopt);
  EXPECT_EQ(AutomationRegistrationStep(ParseAutoSwitches({}), Reg, quiet), std::nullopt);
  EXPECT_EQ(quiet.str(), "");
}

TEST_F(AutoRegistrationTest, AFailedRemovalFailsUnregserver) {
  // A directory where the service file should be cannot be unlinked as a file.
  fs::create_directories(Service());
  std::ostringstream err;
  EXPECT_EQ(AutomationRegistrationStep(ParseAutoSwitches({"/unregserver"}), Reg, err), 1);
  EXPECT_EQ(err.str().rfind("Cannot unregister the automation server: Cannot remove " + Service(), 0), 0u)
      << err.str();
}

TEST_F(AutoRegistrationTest, WithoutADataHomeTheEnvironmentDecides) {
  // run-on-private-bus.sh gives the tests a data directory of their own.
  const char* env = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(env, nullptr);
  // With no argument the user directory comes from XDG_DATA_HOME. An explicit data home gets
  // /dbus-1 appended.
  EXPECT_EQ(DBusUserDir(), std::string(env) + "/dbus-1");
  EXPECT_EQ(DBusUserDir("/x/y"), "/x/y/dbus-1");
}
