/*
 * Checks the key under which a password is stored: SecretKey joins the settings file's resolved
 * full path and the user with a colon, and SecretKeyName turns a name into UTF-8, keeping valid
 * UTF-8 and reading anything else as Latin-1. The filesystem tests each make a fresh directory
 * under /tmp and resolve it with canonical first, so the expected path holds no link of its own,
 * and they remove it at the end.
 */
#include "app/StoredPassword.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace lork;

namespace {

TEST(StoredPasswordTest, KeyIsTheFullPathOfTheFileAndTheUser) {
  // mkdtemp fills in the six X's in place, so the template must be a writable array.
  char dir[] = "/tmp/lorkkeyXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string root = std::filesystem::canonical(dir).string();
  std::filesystem::create_directory(root + "/conf");
  std::filesystem::create_directory_symlink(root + "/conf", root + "/link");
  // The file itself is never created, yet the key is still its full path.
  const std::string full = root + "/conf/lork-client.INI";

  EXPECT_EQ(lork::SecretKey(full, "demo"), full + ":demo");
  // The same file by another name gives the same key: relative, with dots, through a link.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // chdir changes the working directory of the whole process, so the relative keys are all taken
  // first and the directory is put back before any check can fail.
  ASSERT_EQ(chdir(root.c_str()), 0);
  const std::string relative = lork::SecretKey("conf/lork-client.INI", "demo");
  const std::string dotted = lork::SecretKey("./conf/../conf/lork-client.INI", "demo");
  const std::string linked = lork::SecretKey("link/lork-client.INI", "demo");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(relative, full + ":demo");
  EXPECT_EQ(dotted, full + ":demo");
  EXPECT_EQ(linked, full + ":demo");
  // Another user or another file is another item.
  EXPECT_NE(lork::SecretKey(full, "other"), lork::SecretKey(full, "demo"));
  EXPECT_NE(lork::SecretKey(root + "/conf/second.INI", "demo"), lork::SecretKey(full, "demo"));
  std::filesystem::remove_all(root);
}

// The store takes UTF-8 only: a name that is UTF-8 goes in as it is, any other as its
// Latin-1 characters (what the settings dialog shows for it).
TEST(StoredPasswordTest, KeyNamesAreUtf8WhateverTheirBytes) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::string Key;
  };
  // A name with any byte that breaks UTF-8 is converted whole, byte by byte: in the Latin-1 case
  // 0xE9 becomes C3 A9, and a byte from 0x80 to 0xBF becomes C2 followed by itself.
  const std::array<TCase, 8> cases{{
      {"ASCII", "demo", "demo"},
      {"UTF-8", "J\xC3\xA9r\xC3\xB4me", "J\xC3\xA9r\xC3\xB4me"},
      {"UTF-8 beyond U+FFFF", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"Latin-1", "J\xE9r\xF4me", "J\xC3\xA9r\xC3\xB4me"},
      {"UTF-8 and a stray byte: all of it Latin-1", "\xC5\xBE\xFF", "\xC3\x85\xC2\xBE\xC3\xBF"},
      {"overlong form", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"encoded surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
      {"cut sequence", "ab\xE2\x82", "ab\xC3\xA2\xC2\x82"},
  }};
  for (const TCase& c : cases) EXPECT_EQ(lork::SecretKeyName(c.Bytes), c.Key) << c.Name;
}

TEST(StoredPasswordTest, KeyOfAFileInAFolderNamedInAnotherCharacterSet) {
  char dir[] = "/tmp/lorkkeyXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string root = std::filesystem::canonical(dir).string();
  const std::string folder = root + "/d\xE9p\xF4t"; // "dépôt" in Latin-1
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  std::filesystem::create_directory_symlink(folder, root + "/link");
  const std::string expected = root + "/d\xC3\xA9p\xC3\xB4t/lork-client.INI:J\xC3\xA9r\xC3\xB4me";
  struct TCase {
    std::string Path;
    std::string User;
  };
  const std::array<TCase, 3> cases{{
      {folder + "/lork-client.INI", "J\xE9r\xF4me"},
      {folder + "/lork-client.INI", "J\xC3\xA9r\xC3\xB4me"},
      {root + "/link/lork-client.INI", "J\xE9r\xF4me"},
  }};
  for (const TCase& c : cases) EXPECT_EQ(lork::SecretKey(c.Path, c.User), expected) << c.Path << " " << c.User;
  std::filesystem::remove_all(root);
}

} // namespace
