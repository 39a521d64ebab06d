// The automation tests need an application object (the bus connections are Qt's, and the
// window tests show the main window offscreen) and a session bus of their own:
// run-on-private-bus.sh starts one.

#include <cstdlib>
#include <iostream>

#include "common/QtTestMain.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::cerr << "No session bus: run these tests through run-on-private-bus.sh" << std::endl;
    return 1;
  }
  return lork::RunQtTests(argc, argv);
}
