// The window tests need one QApplication for the whole run (offscreen by ctest's setting).
// The window writes a message journal where the user's data lives: the run gets a data
// folder of its own, so that no test writes into the real home.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/QtTestMain.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string data = (std::filesystem::temp_directory_path() / "lork-desktop-tests-XXXXXX").string();
  const bool own = mkdtemp(data.data()) != nullptr;
  if (own) setenv("XDG_DATA_HOME", data.c_str(), 1);
  const int result = lork::RunQtTests(argc, argv);
  if (own) {
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
  }
  return result;
}
