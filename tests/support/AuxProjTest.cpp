/*
 * Tests how the client finds, loads and saves its settings file. ChangeFileExt swaps a path's
 * extension, and AppIniFileName takes the file from an "I:" switch or from a default place.
 * InitAppIni, AppIni, DoneAppIni and SaveToDisk work on one shared global settings object. The
 * fixture points HOME and XDG_CONFIG_HOME into a fresh temporary folder, so every default path
 * lands there. Edits reach the disk only through an explicit SaveToDisk. The global object and the
 * program parameters are process-wide state, so each test leaves them reset.
 */
#include "support/AuxProj.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "support/CmdLine.h"
#include "common/EnvVar.h"

using namespace lork;

namespace {

// Masks st_mode to the permission and special bits and returns -1 when stat fails, so a test can
// tell an absent path from any real mode.
int ModeOf(const std::string& aPath) {
  struct stat st;
  return stat(aPath.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class AuxProjTest : public ::testing::Test {
protected:
  // The shared INI is released before the parameters are reset, so no later test sees an object
  // built from this test's switches; SwitchIndex goes back to 1 for the same reason.
  void TearDown() override {
    DoneAppIni();
    SetProgramParams(std::vector<std::string>{"/opt/lork/LORKClnt"});
    SwitchIndex = 1;
  }
  // FDir is declared first, so it is built before the two TEnvVar members take paths from it and
  // destroyed only after they have put the environment back.
  TTempDir FDir;
  // The user's settings live under the test's own folder, never the real home.
  TEnvVar FHome{"HOME", FDir.File("home").c_str()};
  TEnvVar FXdg{"XDG_CONFIG_HOME", FDir.File("config").c_str()};
};

// Only the part after the last dot of the final path component is replaced. "/opt/my.dir/prog"
// gets ".INI" appended because its dot is in a folder name, "prog.tar.gz" loses only ".gz", a name
// that starts with a dot counts as having none, and "" becomes ".INI".
TEST(ChangeFileExtTest, ReplacesOrAppendsTheExtension) {
  struct TCase {
    std::string Name, Expected;
  };
  const std::array<TCase, 7> cases{{
      {"/opt/lork/LORKClnt.exe", "/opt/lork/LORKClnt.INI"},
      {"/opt/lork/LORKClnt", "/opt/lork/LORKClnt.INI"},
      {"/opt/my.dir/prog", "/opt/my.dir/prog.INI"},
      {"/opt/prog.tar.gz", "/opt/prog.tar.INI"},
      {"/home/u/.hidden", "/home/u/.hidden.INI"},
      {"prog.", "prog.INI"},
      {"", ".INI"},
  }};
  for (const auto& c : cases) EXPECT_EQ(ChangeFileExt(c.Name, ".INI"), c.Expected) << c.Name;
}

TEST_F(AuxProjTest, FileNameFromProgramPathOrSwitch) {
  struct TCase {
    std::vector<std::string> Params;
    std::string Expected;
  };
  // No file lies beside /opt/lork/LORKClnt, so without "I:" the user's folder counts.
  const std::string userIni = FDir.File("config") + "/lork/LORKClnt.INI";
  // "-i:" matches "I:" in any letter case while the value keeps its own case. "-Ixyz" differs at
  // the third character and "I:x.ini" lacks a "-" or "/", so both fall back to the default. With
  // two switches the first wins, and a bare "-I:" gives an empty name rather than the default.
  const std::array<TCase, 8> cases{{
      {{"/opt/lork/LORKClnt"}, userIni},
      {{"/opt/lork/LORKClnt", "-EMBEDDING"}, userIni},
      {{"/opt/lork/LORKClnt", "-i:settings.ini"}, "settings.ini"},
      {{"/opt/lork/LORKClnt", "/I:/Data/Client.INI"}, "/Data/Client.INI"},
      {{"/opt/lork/LORKClnt", "-I:/Data/MixedCase.ini"}, "/Data/MixedCase.ini"},
      {{"/opt/lork/LORKClnt", "-Ixyz", "I:x.ini"}, userIni},
      {{"/opt/lork/LORKClnt", "-I:first.ini", "-I:second.ini"}, "first.ini"},
      {{"/opt/lork/LORKClnt", "-I:"}, ""},
  }};
  for (const auto& c : cases) {
    // The whole parameter list is replaced for every case, so cases do not depend on one another.
    SetProgramParams(c.Params);
    EXPECT_EQ(AppIniFileName(), c.Expected) << c.Params.back();
  }
}

// WriteInt changes only the copy in memory, so DoneAppIni without a save leaves the file byte for
// byte as it was. After a save, the comment line is gone and each section ends with a blank line.
TEST_F(AuxProjTest, LoadsTheNamedFileAndSavesOnlyWhenAsked) {
  std::string name = FDir.File("Client.INI");
  TTempDir::Write(name, "[LORK-Client]\r\nReconnectTimeout=30\r\n; note\r\n");
  SetProgramParams(std::vector<std::string>{"/opt/lork/LORKClnt", "-I:" + name});
  InitAppIni();
  EXPECT_EQ(AppIni().FileName(), name);
  // Key lookup ignores letter case: "reconnecttimeout" finds the stored "ReconnectTimeout" line.
  EXPECT_EQ(AppIni().ReadInt("LORK-Client", "reconnecttimeout", 60), 30);

  AppIni().WriteInt("LORK-Client", "ReconnectTimeout", 45);
  DoneAppIni(); // released without being written
  EXPECT_EQ(TTempDir::Read(name), "[LORK-Client]\r\nReconnectTimeout=30\r\n; note\r\n");

  InitAppIni();
  AppIni().WriteInt("LORK-Client", "ReconnectTimeout", 45);
  AppIni().SaveToDisk();
  EXPECT_EQ(TTempDir::Read(name), "[LORK-Client]\r\nReconnectTimeout=45\r\n\r\n");
}

// A relative switch value is kept as given and resolved against the working directory at the time
// of load and save. The test moves into FDir for both steps, and EntryCount of 1 shows that
// nothing but the one file was left there.
TEST_F(AuxProjTest, RelativeSwitchValueCountsFromWorkingDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(FDir.Path().c_str()), 0);
  TTempDir::Write("settings.ini", "[LORK]\r\nUser=carol\r\n");
  SetProgramParams(std::vector<std::string>{"/opt/lork/LORKClnt", "-i:settings.ini"});
  InitAppIni();
  std::string user = AppIni().ReadValue("LORK", "User", "");
  AppIni().WriteValue("LORK", "User", "erin");
  AppIni().SaveToDisk();
  // The original directory is restored before the EXPECT checks, so later tests start where they
  // expect.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(AppIni().FileName(), "settings.ini");
  EXPECT_EQ(user, "carol");
  EXPECT_EQ(TTempDir::Read(FDir.File("settings.ini")), "[LORK]\r\nUser=erin\r\n\r\n");
  EXPECT_EQ(FDir.EntryCount(), 1);
}

// After DoneAppIni, AppIni builds the object again on first use. A missing file reads as defaults
// and is created only by a save. An empty name also reads as defaults, but its save throws
// EFileError and the value stays in memory.
TEST_F(AuxProjTest, MissingOrEmptyNameGivesDefaultsAndSaveFails) {
  std::string name = FDir.File("absent.INI");
  SetProgramParams(std::vector<std::string>{"/opt/lork/LORKClnt", "-I:" + name});
  DoneAppIni();
  TMemIniFile& ini = AppIni(); // created on first use
  EXPECT_EQ(ini.FileName(), name);
  EXPECT_EQ(ini.ReadValue("LORK-Client", "LogFile", "NUL"), "NUL");
  EXPECT_EQ(FDir.EntryCount(), 0) << "the file is created only by a save";
  ini.WriteValue("LORK", "User", "dave");
  ini.SaveToDisk();
  EXPECT_EQ(TTempDir::Read(name), "[LORK]\r\nUser=dave\r\n\r\n");

  SetProgramParams(std::vector<std::string>{"/opt/lork/LORKClnt", "-I:"});
  InitAppIni();
  EXPECT_EQ(AppIni().FileName(), "");
  EXPECT_EQ(AppIni().ReadInt("LORK-Client", "InquireLinkTimeout", 60), 60);
  AppIni().WriteInt("LORK-Client", "InquireLinkTimeout", 10);
  EXPECT_THROW(AppIni().SaveToDisk(), EFileError);
  EXPECT_EQ(AppIni().ReadInt("LORK-Client", "InquireLinkTimeout", 60), 10);
}

// A regular file named after the program with ".INI" beside it wins. Otherwise the name goes under
// UserConfigDir plus "/lork", with the program's extension such as ".exe" dropped. A folder with
// that name does not count as the file.
TEST_F(AuxProjTest, DefaultFileBesideTheProgramOrInTheUserFolder) {
  const std::string bin = FDir.File("bin");
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  const std::string program = bin + "/lork-client";
  const std::string config = FDir.File("config");

  // Nothing beside the program: the user's folder, named after the program.
  EXPECT_EQ(lork::DefaultIniFileName(program), config + "/lork/lork-client.INI");
  EXPECT_EQ(lork::DefaultIniFileName(bin + "/lork-client.exe"), config + "/lork/lork-client.INI");
  // A file beside the program wins (portable use); a folder of that name does not count.
  TTempDir::Write(bin + "/lork-client.INI", "[LORK]\r\n");
  EXPECT_EQ(lork::DefaultIniFileName(program), bin + "/lork-client.INI");
  ASSERT_EQ(mkdir((bin + "/other.INI").c_str(), 0755), 0);
  EXPECT_EQ(lork::DefaultIniFileName(bin + "/other"), config + "/lork/other.INI");

  struct TCase {
    const char* Xdg; // nullptr: unset
    std::string Expected;
  };
  // UserConfigDir uses XDG_CONFIG_HOME only when it is set, non-empty and absolute; otherwise it
  // falls back to HOME plus "/.config". "/lork" is appended in every case.
  const std::array<TCase, 4> cases{{
      {nullptr, FDir.File("home") + "/.config/lork"},
      {"", FDir.File("home") + "/.config/lork"},
      {"relative/config", FDir.File("home") + "/.config/lork"}, // not absolute: ignored
      {"/srv/cfg", "/srv/cfg/lork"},
  }};
  for (const auto& c : cases) {
    // This per-iteration TEnvVar overrides the fixture's value and restores it at the end of each
    // loop pass; nullptr leaves the variable unset.
    TEnvVar xdg("XDG_CONFIG_HOME", c.Xdg);
    EXPECT_EQ(lork::UserConfigDir(), c.Expected) << (c.Xdg ? c.Xdg : "(unset)");
  }
}

// Taking the default path creates ~/.config and its lork folder with mode 0700 but does not create
// the file. A second InitAppIni then reloads what was saved.
TEST_F(AuxProjTest, UserFolderIsCreatedPrivateAndTheFileOnlyBySave) {
  SetProgramParams(std::vector<std::string>{FDir.File("absent-bin") + "/lork-client"});
  TEnvVar xdg("XDG_CONFIG_HOME", nullptr); // ~/.config does not exist yet either
  InitAppIni();
  const std::string dir = FDir.File("home") + "/.config/lork";
  EXPECT_EQ(AppIni().FileName(), dir + "/lork-client.INI");
  EXPECT_EQ(ModeOf(FDir.File("home") + "/.config"), 0700);
  EXPECT_EQ(ModeOf(dir), 0700);
  EXPECT_EQ(ModeOf(AppIni().FileName()), -1) << "the file is created only by a save";

  AppIni().WriteValue("LORK", "User", "frank");
  AppIni().SaveToDisk();
  EXPECT_EQ(TTempDir::Read(dir + "/lork-client.INI"), "[LORK]\r\nUser=frank\r\n\r\n");

  // A folder that exists keeps the mode its owner gave it.
  ASSERT_EQ(chmod(dir.c_str(), 0750), 0);
  InitAppIni();
  EXPECT_EQ(ModeOf(dir), 0750);
  EXPECT_EQ(AppIni().ReadValue("LORK", "User", ""), "frank");
}

// With an explicit switch the user's config folder is never made; ModeOf returns -1 for it.
TEST_F(AuxProjTest, SwitchNeverCreatesTheUserFolder) {
  SetProgramParams(std::vector<std::string>{"/opt/lork/LORKClnt", "-I:" + FDir.File("own.ini")});
  InitAppIni();
  EXPECT_EQ(AppIni().FileName(), FDir.File("own.ini"));
  EXPECT_EQ(ModeOf(FDir.File("config")), -1);
}

} // namespace
