#pragma once
// The shared body of the Qt test executables' main: one QApplication for the whole run,
// offscreen unless the caller chose a platform, named as the program is.

#include <gtest/gtest.h>

#include <QApplication>

namespace lork {

namespace detail {
inline QtMessageHandler PreviousQtHandler = nullptr;
// The offscreen platform warns about every window it cannot size; that says nothing here.
inline void QuietQtHandler(QtMsgType aType, const QMessageLogContext& aContext, const QString& aText) {
  if (aText.contains(QLatin1String("propagateSizeHints"))) return;
  if (PreviousQtHandler) PreviousQtHandler(aType, aContext, aText);
}
} // namespace detail

// Call after ::testing::InitGoogleTest.
inline int RunQtTests(int& argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  detail::PreviousQtHandler = qInstallMessageHandler(detail::QuietQtHandler);
  QApplication::setApplicationName(QStringLiteral("LORK Client"));
  return RUN_ALL_TESTS();
}

} // namespace lork
