// The history chart on its own: its buckets (empty ones as zero), the count axis's scale,
// and what it draws, rendered offscreen at two sizes and at twice the pixel density.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <array>
#include <cstdlib>
#include <limits>
#include <set>

#include "desktop/HistoryChart.h"

using namespace lork;

namespace {

// Milliseconds since the epoch of local time aHour:00 on the day aDay days after a fixed base day,
// so At(1, 0) is the midnight that ends day 0 and At(0, 22) + 25 min lies inside the 22:00 hour.
std::int64_t At(int aDay, int aHour) {
  return QDateTime(QDate(2024, 5, 10).addDays(aDay), QTime(aHour, 0)).toMSecsSinceEpoch();
}

// One SetCounts input (journal counts as time, sent, delivered, failed, the range Since to Until,
// and Days choosing day or hour buckets) with the three series expected back.
struct TBucketCase {
  const char* Name;
  bool Days;
  std::int64_t Since, Until;
  std::vector<TJournalCount> Counts;
  std::vector<THistoryChartPoint> Sent, Delivered, Failed;
};

TEST(HistoryChartTest, EveryBucketOfTheRangeIsALinePointAndAnEmptyOneIsZero) {
  // Until is excluded: 10:00 to 13:00 gives the buckets 10, 11 and 12, and 11, having no count, is
  // zero in all three series. A Since of 22:25 starts at the 22:00 bucket, a day range from 15:00
  // starts at that day's midnight, the count of day 5 falls past Until and is dropped, and Since
  // equal to Until gives no points.
  const std::array cases = {
      TBucketCase{"hours, the middle one empty",
                  false,
                  At(0, 10),
                  At(0, 13),
                  {{At(0, 10), 3, 2, 1}, {At(0, 12), 5, 0, 4}},
                  {{At(0, 10), 3}, {At(0, 11), 0}, {At(0, 12), 5}},
                  {{At(0, 10), 2}, {At(0, 11), 0}, {At(0, 12), 0}},
                  {{At(0, 10), 1}, {At(0, 11), 0}, {At(0, 12), 4}}},
      TBucketCase{"hours from a time inside an hour, to the next day",
                  false,
                  At(0, 22) + 25 * 60 * 1000,
                  At(1, 1),
                  {{At(1, 0), 7, 7, 0}},
                  {{At(0, 22), 0}, {At(0, 23), 0}, {At(1, 0), 7}},
                  {{At(0, 22), 0}, {At(0, 23), 0}, {At(1, 0), 7}},
                  {{At(0, 22), 0}, {At(0, 23), 0}, {At(1, 0), 0}}},
      TBucketCase{"days, counts outside the range ignored",
                  true,
                  At(0, 15),
                  At(3, 0),
                  {{At(1, 0), 9, 4, 2}, {At(5, 0), 100, 100, 100}},
                  {{At(0, 0), 0}, {At(1, 0), 9}, {At(2, 0), 0}},
                  {{At(0, 0), 0}, {At(1, 0), 4}, {At(2, 0), 0}},
                  {{At(0, 0), 0}, {At(1, 0), 2}, {At(2, 0), 0}}},
      TBucketCase{"an empty range", true, At(2, 0), At(2, 0), {}, {}, {}, {}},
  };
  // A fresh chart for each case, so that nothing of an earlier case's buckets carries over.
  for (const TBucketCase& c : cases) {
    THistoryChart chart;
    chart.SetCounts(c.Counts, c.Since, c.Until, c.Days);
    EXPECT_EQ(chart.Sent(), c.Sent) << c.Name;
    EXPECT_EQ(chart.Delivered(), c.Delivered) << c.Name;
    EXPECT_EQ(chart.Failed(), c.Failed) << c.Name;
    EXPECT_EQ(chart.Days(), c.Days) << c.Name;
    // The title names the bucket kind.
    EXPECT_TRUE(chart.Title().contains(c.Days ? QStringLiteral("day") : QStringLiteral("hour"))) << c.Name;
  }
}

TEST(HistoryChartTest, TheCountAxisEndsAtAWholeNumberOfRoundSteps) {
  struct TCase {
    int Max, Top, Step;
  };
  // Top is at least Max and a whole number of steps of at most five. 7 gives step 2 and top 8. 11
  // gives step 5, since step 2 would need six steps to reach 12. 101 gives step 50 and top 150.
  // Max 0 and 3 both give a top of 4 with step 1.
  const std::array cases = {
      TCase{0, 4, 1},     TCase{3, 4, 1},     TCase{5, 5, 1},       TCase{6, 6, 2},
      TCase{7, 8, 2},     TCase{11, 15, 5},   TCase{23, 25, 5},     TCase{26, 30, 10},
      TCase{100, 100, 20}, TCase{101, 150, 50}, TCase{999, 1000, 200}, TCase{123456, 150000, 50000},
  };
  for (const TCase& c : cases) {
    const THistoryCountScale s = HistoryCountScale(c.Max);
    EXPECT_EQ(s.Top, c.Top) << c.Max;
    EXPECT_EQ(s.Step, c.Step) << c.Max;
    EXPECT_GE(s.Top, c.Max) << c.Max;
    EXPECT_EQ(s.Top % s.Step, 0) << c.Max;
    EXPECT_LE(s.Top / s.Step, 5) << c.Max;
  }
  // The largest int must still give a positive step and top, not overflow to zero or below.
  const THistoryCountScale huge = HistoryCountScale(std::numeric_limits<int>::max());
  EXPECT_GT(huge.Step, 0);
  EXPECT_GT(huge.Top, 0);
}

// The pixels near a colour (antialiased edges blend into the background).
int PixelsLike(const QImage& aImage, const QColor& aColour) {
  // Counts the pixels whose red, green and blue differences sum to at most 24, which also catches
  // antialiased edges close to the colour.
  int n = 0;
  for (int y = 0; y < aImage.height(); ++y) {
    // Reading the scan line as QRgb holds because Render makes a Format_RGB32 image.
    const auto* line = reinterpret_cast<const QRgb*>(aImage.constScanLine(y));
    for (int x = 0; x < aImage.width(); ++x) {
      const QRgb p = line[x];
      if (std::abs(qRed(p) - aColour.red()) + std::abs(qGreen(p) - aColour.green()) +
              std::abs(qBlue(p) - aColour.blue()) <=
          24)
        ++n;
    }
  }
  return n;
}

QImage Render(THistoryChart& aChart, QSize aSize, qreal aScale) {
  aChart.resize(aSize);
  // The image is sized in device pixels and carries the ratio, so the chart lays out at aSize but
  // paints aScale times as many pixels. The magenta fill shows any pixel left unpainted.
  QImage image(aSize * aScale, QImage::Format_RGB32);
  image.setDevicePixelRatio(aScale);
  image.fill(QColor(255, 0, 255)); // a colour the chart never uses
  aChart.render(&image);
  return image;
}

TEST(HistoryChartTest, DrawsTheThreeLinesInTheirOwnColoursAtAnySize) {
  // Two days per hour: a busy afternoon each day, some delivered and some failed.
  std::vector<TJournalCount> counts;
  // Hours 12 to 17 of two days: hour 12 gives 22 sent, 12 delivered and 3 failed.
  for (int day = 0; day < 2; ++day)
    for (int hour = 12; hour < 18; ++hour) counts.push_back({At(day, hour), 10 + hour, 6 + hour / 2, 3});
  THistoryChart chart;
  THistoryChart empty;
  chart.SetCounts(counts, At(0, 0), At(2, 0), false);
  // The same widget with an empty range draws everything but the lines, so its pixel counts
  // measure the legend alone.
  empty.SetCounts({}, At(0, 0), At(0, 0), false);
  const std::array<THistorySeries, 3> series = {THistorySeries::Sent, THistorySeries::Delivered,
                                                THistorySeries::Failed};
  struct TCase {
    QSize Size;
    qreal Scale;
  };
  // A wide chart, a small one, and one at twice the pixel density.
  for (const TCase& c : {TCase{{900, 280}, 1}, TCase{{320, 160}, 1}, TCase{{600, 220}, 2}}) {
    const QImage drawn = Render(chart, c.Size, c.Scale);
    const QImage bare = Render(empty, c.Size, c.Scale);
    ASSERT_EQ(drawn.size(), c.Size * c.Scale);
    std::set<QRgb> colours;
    int background = 0;
    // Only exact matches of the palette's base colour count as background.
    const QRgb base = chart.palette().color(QPalette::Base).rgb();
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x) {
        const QRgb p = drawn.pixel(x, y);
        colours.insert(p);
        background += p == base;
      }
    // Antialiased lines, text and grid give far more distinct colours than flat fills.
    EXPECT_GT(colours.size(), 20u) << c.Size.width() << "x" << c.Size.height() << " @" << c.Scale;
    EXPECT_GT(background, drawn.width() * drawn.height() / 2) << "the whole widget painted, mostly background";
    EXPECT_EQ(PixelsLike(drawn, QColor(255, 0, 255)), 0) << "nothing left unpainted";
    for (const THistorySeries s : series) {
      // The legend shows each colour even without data; the lines add far more of it.
      const int withLines = PixelsLike(drawn, THistoryChart::Colour(s));
      const int legendOnly = PixelsLike(bare, THistoryChart::Colour(s));
      EXPECT_GT(legendOnly, 0) << static_cast<int>(s) << " at " << c.Size.width() << " @" << c.Scale;
      // The margin grows with Scale because at twice the density each line covers more pixels.
      EXPECT_GT(withLines, legendOnly + 40 * c.Scale) << static_cast<int>(s) << " at " << c.Size.width() << " @"
                                                     << c.Scale;
    }
  }
}

} // namespace
