// The window tests need one QApplication for the whole run (offscreen by ctest's setting).
#include <gtest/gtest.h>

#include <QApplication>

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
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Previous = qInstallMessageHandler(QuietHandler);
  QApplication::setApplicationName(QStringLiteral("LORK Client"));
  return RUN_ALL_TESTS();
}
