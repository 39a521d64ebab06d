#pragma once
// THistoryChart: outbound messages sent, delivered and failed per hour or per day, as
// three lines over time, under the history page's table. Buckets without messages are
// drawn as zero, so that a quiet hour shows as a dip rather than a gap. Drawn here with
// QPainter (Qt Charts is GPL-3 only in Debian, which this program's licence cannot take).

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

#include "app/Journal.h"

namespace lork {

// One bucket of a line: its first millisecond and its count.
struct THistoryChartPoint {
  std::int64_t Start = 0;
  int Value = 0;
  bool operator==(const THistoryChartPoint&) const = default;
};

enum class THistorySeries { Sent, Delivered, Failed };

// The count axis: 0 to Top in ticks of Step, Step 1, 2 or 5 times a power of ten, Top a
// whole number of steps at or above aMax (at least 4, so that an empty chart has a scale).
struct THistoryCountScale {
  int Top = 0;
  int Step = 0;
};
THistoryCountScale HistoryCountScale(int aMax);

class THistoryChart : public QWidget {
  Q_OBJECT
public:
  explicit THistoryChart(QWidget* aParent = nullptr);

  // Per hour (aDays false) or day from aSince to aUntil (ms).
  void SetCounts(const std::vector<TJournalCount>& aCounts, std::int64_t aSince, std::int64_t aUntil, bool aDays);

  // What each line shows now: the bucket's start and its value, in time order.
  const std::vector<THistoryChartPoint>& Sent() const { return FLines[0]; }
  const std::vector<THistoryChartPoint>& Delivered() const { return FLines[1]; }
  const std::vector<THistoryChartPoint>& Failed() const { return FLines[2]; }
  const QString& Title() const { return FTitle; }
  bool Days() const { return FDays; }
  // The line's colour (a blue, a bluish green and a vermilion: told apart with any colour vision).
  static QColor Colour(THistorySeries aSeries);

  // A range up to this long is shown per hour, a longer one per day.
  static constexpr std::int64_t HourlyUpTo = 3LL * 24 * 3600 * 1000;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  void changeEvent(QEvent* aEvent) override;

private:
  void Draw(QPainter& aPainter, const QRectF& aArea) const;

  std::array<std::vector<THistoryChartPoint>, 3> FLines;
  QString FTitle;
  bool FDays = false;
  // The picture as last drawn; drawn anew only when the data, size, scale or style change.
  QPixmap FCache;
};

} // namespace lork
