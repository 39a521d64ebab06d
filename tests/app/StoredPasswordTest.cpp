#include "app/StoredPassword.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace lork;

namespace {

TEST(StoredPasswordTest, KeyIsTheFullPathOfTheFileAndTheUser) {
  char dir[] = "/tmp/lorkkeyXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string root = std::filesystem::canonical(dir).string();
  std::filesystem::create_directory(root + "/conf");
  std::filesystem::create_directory_symlink(root + "/conf", root + "/link");
  const std::string full = root + "/conf/lork-client.INI";

  EXPECT_EQ(lork::SecretKey(full, "demo"), full + ":demo");
  // The same file by another name gives the same key: relative, with dots, through a link.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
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

} // namespace
