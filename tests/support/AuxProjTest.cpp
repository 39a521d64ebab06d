#include "support/AuxProj.h"

#include <array>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "support/CmdLine.h"

using namespace lork;

namespace {

class AuxProjTest : public ::testing::Test {
protected:
  void TearDown() override {
    DoneAppIni();
    SetProgramParams(std::vector<std::string>{"/opt/lork/LORKClnt"});
    SwitchIndex = 1;
  }
  TTempDir FDir;
};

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
  const std::array<TCase, 8> cases{{
      {{"/opt/lork/LORKClnt"}, "/opt/lork/LORKClnt.INI"},
      {{"/opt/lork/LORKClnt", "-EMBEDDING"}, "/opt/lork/LORKClnt.INI"},
      {{"/opt/lork/LORKClnt", "-i:settings.ini"}, "settings.ini"},
      {{"/opt/lork/LORKClnt", "/I:/Data/Client.INI"}, "/Data/Client.INI"},
      {{"/opt/lork/LORKClnt", "-I:/Data/MixedCase.ini"}, "/Data/MixedCase.ini"},
      {{"/opt/lork/LORKClnt", "-Ixyz", "I:x.ini"}, "/opt/lork/LORKClnt.INI"},
      {{"/opt/lork/LORKClnt", "-I:first.ini", "-I:second.ini"}, "first.ini"},
      {{"/opt/lork/LORKClnt", "-I:"}, ""},
  }};
  for (const auto& c : cases) {
    SetProgramParams(c.Params);
    EXPECT_EQ(AppIniFileName(), c.Expected) << c.Params.back();
  }
}

TEST_F(AuxProjTest, LoadsTheNamedFileAndSavesOnlyWhenAsked) {
  std::string name = FDir.File("Client.INI");
  TTempDir::Write(name, "[LORK-Client]\r\nReconnectTimeout=30\r\n; note\r\n");
  SetProgramParams(std::vector<std::string>{"/opt/lork/LORKClnt", "-I:" + name});
  InitAppIni();
  EXPECT_EQ(AppIni().FileName(), name);
  EXPECT_EQ(AppIni().ReadInt("LORK-Client", "reconnecttimeout", 60), 30);

  AppIni().WriteInt("LORK-Client", "ReconnectTimeout", 45);
  DoneAppIni(); // released without being written
  EXPECT_EQ(TTempDir::Read(name), "[LORK-Client]\r\nReconnectTimeout=30\r\n; note\r\n");

  InitAppIni();
  AppIni().WriteInt("LORK-Client", "ReconnectTimeout", 45);
  AppIni().SaveToDisk();
  EXPECT_EQ(TTempDir::Read(name), "[LORK-Client]\r\nReconnectTimeout=45\r\n\r\n");
}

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
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(AppIni().FileName(), "settings.ini");
  EXPECT_EQ(user, "carol");
  EXPECT_EQ(TTempDir::Read(FDir.File("settings.ini")), "[LORK]\r\nUser=erin\r\n\r\n");
  EXPECT_EQ(FDir.EntryCount(), 1);
}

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

} // namespace
