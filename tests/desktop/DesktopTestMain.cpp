// The window tests need one QApplication for the whole run (offscreen by ctest's setting).
#include "common/QtTestMain.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return lork::RunQtTests(argc, argv);
}
