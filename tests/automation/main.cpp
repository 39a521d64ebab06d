// The automation tests need a QCoreApplication (the bus connections are Qt's) and a
// session bus of their own: run-on-private-bus.sh starts one.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::cerr << "No session bus: run these tests through run-on-private-bus.sh" << std::endl;
    return 1;
  }
  return RUN_ALL_TESTS();
}
