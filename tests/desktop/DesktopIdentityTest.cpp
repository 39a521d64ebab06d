// The program's windows carry the desktop entry's icon and name, so a task bar or a dock
// shows the icon and matches the windows to the entry, installed or run from a build tree.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <string>

#include "DesktopTestSupport.h"
#include "desktop/LORKClnt.h"
#include "support/TempDir.h"

using namespace lork;

namespace {

const std::string DistDir = std::string(LORK_SOURCE_DIR) + "/dist/";

// The value of aKey in the desktop entry's main group.
QString EntryValue(const std::string& aEntry, const QString& aKey) {
  for (const QString& line : QString::fromUtf8(aEntry).split(QLatin1Char('\n')))
    if (line.startsWith(aKey + QLatin1Char('='))) return line.mid(aKey.size() + 1).trimmed();
  return QString();
}

// Whether the picture holds anything but transparent pixels.
bool Painted(const QPixmap& aPixmap) {
  const QImage image = aPixmap.toImage();
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) > 0) return true;
  return false;
}

class DesktopIdentityTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { EnsureApplication(); }
};

TEST_F(DesktopIdentityTest, WindowsCarryTheDesktopEntrysIconAndName) {
  SetDesktopIdentity();
  const std::string entry = TTempDir::Read(DistDir + "lork-client.desktop");
  ASSERT_FALSE(entry.empty());
  EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("lork-client"));
  EXPECT_EQ(QString::fromLatin1(SDesktopEntryName), EntryValue(entry, QStringLiteral("Icon")));
  EXPECT_EQ(QString::fromLatin1(SDesktopEntryName), EntryValue(entry, QStringLiteral("StartupWMClass")));

  const QIcon icon = QApplication::windowIcon();
  ASSERT_FALSE(icon.isNull());
  // From the icon theme when it has the entry's icon, else the program's own.
  if (!icon.name().isEmpty()) {
    EXPECT_EQ(icon.name(), QString::fromLatin1(SDesktopEntryName));
  }
  for (const int size : {16, 48, 256}) {
    const QPixmap pixmap = icon.pixmap(size, size);
    ASSERT_FALSE(pixmap.isNull()) << size;
    EXPECT_EQ(pixmap.width(), size);
    EXPECT_TRUE(Painted(pixmap)) << size;
  }
  QWidget window;
  EXPECT_EQ(window.windowIcon().cacheKey(), icon.cacheKey());
}

TEST_F(DesktopIdentityTest, TheBuiltInIconIsTheShippedSvgAndRendersAt48Pixels) {
  SetDesktopIdentity();
  QFile builtIn(QStringLiteral(":/icons/lork-client.svg"));
  ASSERT_TRUE(builtIn.open(QIODevice::ReadOnly));
  const QByteArray svg = builtIn.readAll();
  const std::string shipped = TTempDir::Read(DistDir + "lork-client.svg");
  EXPECT_EQ(std::string(svg.constData(), static_cast<std::size_t>(svg.size())), shipped);

  // The fallback alone, as where no theme has the icon: drawn by the SVG plugin.
  const QIcon fallback(QStringLiteral(":/icons/lork-client.svg"));
  const QPixmap pixmap = fallback.pixmap(48, 48);
  ASSERT_FALSE(pixmap.isNull()) << "no SVG icon engine: install libqt6svg6";
  EXPECT_EQ(pixmap.size(), QSize(48, 48));
  EXPECT_TRUE(Painted(pixmap));
  // A theme without the icon gives the fallback.
  const QIcon missing = QIcon::fromTheme(QStringLiteral("lork-client-no-such-icon"), fallback);
  EXPECT_TRUE(Painted(missing.pixmap(48, 48)));
}

} // namespace
