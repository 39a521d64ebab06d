// The automation tests need an application object (the bus connections are Qt's, and the
// window tests show the main window offscreen) and a session bus of their own:
// run-on-private-bus.sh starts one.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <iostream>

namespace {
QtMessageHandler Previous = nullptr;
// The offscreen platform warns about every window it cannot size; that says nothing here.
void QuietHandler(QtMsgType aType, const QMessageLogContext& aContext, const QString& aText) {
  if (aText.contains(QLatin1String("propagateSizeHints"))) return;
  if (Previous) Previous(aType, aContext, aText);
}
} // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::cerr << "No session bus: run these tests through run-on-private-bus.sh" << std::endl;
    return 1;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Previous = qInstallMessageHandler(QuietHandler);
  QApplication::setApplicationName(QStringLiteral("LORK Client"));
  return RUN_ALL_TESTS();
}
