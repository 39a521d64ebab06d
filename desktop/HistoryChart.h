#pragma once
// THistoryChart: outbound messages sent, delivered and failed per hour or per day, as
// three lines over time, under the history page's table. Buckets without messages are
// drawn as zero, so that a quiet hour shows as a dip rather than a gap.

#include <QWidget>
#include <cstdint>
#include <vector>

#include "app/Journal.h"

class QChart;
class QChartView;
class QDateTimeAxis;
class QValueAxis;
class QLineSeries;

namespace lork {

class THistoryChart : public QWidget {
  Q_OBJECT
public:
  explicit THistoryChart(QWidget* aParent = nullptr);

  // Per hour (aDays false) or day from aSince to aUntil (ms).
  void SetCounts(const std::vector<TJournalCount>& aCounts, std::int64_t aSince, std::int64_t aUntil, bool aDays);

  // What each line shows now: the bucket's start and its value, in time order.
  const QLineSeries* Sent() const { return FSent; }
  const QLineSeries* Delivered() const { return FDelivered; }
  const QLineSeries* Failed() const { return FFailed; }
  QChart* Chart() const { return FChart; }

  // A range up to this long is shown per hour, a longer one per day.
  static constexpr std::int64_t HourlyUpTo = 3LL * 24 * 3600 * 1000;

private:
  QChart* FChart;
  QChartView* FView;
  QLineSeries* FSent;
  QLineSeries* FDelivered;
  QLineSeries* FFailed;
  QDateTimeAxis* FTime;
  QValueAxis* FCount;
};

} // namespace lork
