#include "desktop/HistoryChart.h"

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QPen>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "desktop/HistoryConsts.h"

namespace lork {

namespace {

QLineSeries* NewSeries(const char* aName, const QColor& aColour) {
  auto* s = new QLineSeries;
  s->setName(QString::fromLatin1(aName));
  QPen pen(aColour);
  pen.setWidth(2);
  s->setPen(pen);
  return s;
}

} // namespace

THistoryChart::THistoryChart(QWidget* aParent)
    : QWidget(aParent), FChart(new QChart), FSent(NewSeries("sent", QColor(0x2b, 0x5c, 0xb8))),
      FDelivered(NewSeries("delivered", QColor(0x1b, 0x7a, 0x2e))),
      FFailed(NewSeries("failed", QColor(0xb0, 0x1c, 0x1c))), FTime(new QDateTimeAxis), FCount(new QValueAxis) {
  FChart->addSeries(FSent);
  FChart->addSeries(FDelivered);
  FChart->addSeries(FFailed);
  FChart->addAxis(FTime, Qt::AlignBottom);
  FChart->addAxis(FCount, Qt::AlignLeft);
  for (QLineSeries* s : {FSent, FDelivered, FFailed}) {
    s->attachAxis(FTime);
    s->attachAxis(FCount);
  }
  FCount->setLabelFormat(QStringLiteral("%d"));
  FCount->setMin(0);
  FTime->setTickCount(7);
  FChart->legend()->setAlignment(Qt::AlignRight);
  FChart->setMargins(QMargins(4, 4, 4, 4));
  FChart->setBackgroundRoundness(0);
  QFont title = FChart->titleFont();
  title.setBold(true);
  FChart->setTitleFont(title);
  FView = new QChartView(FChart, this);
  FView->setRenderHint(QPainter::Antialiasing);
  FView->setObjectName(QStringLiteral("HistoryChartView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FView);
}

void THistoryChart::SetCounts(const std::vector<TJournalCount>& aCounts, std::int64_t aSince, std::int64_t aUntil,
                              bool aDays) {
  std::map<std::int64_t, const TJournalCount*> byStart;
  for (const TJournalCount& c : aCounts) byStart[c.Start] = &c;
  QList<QPointF> sent, delivered, failed;
  // Local hours and days, as the journal counts them (a day of a clock change has 23 or 25 hours).
  QDateTime bucket = QDateTime::fromMSecsSinceEpoch(aSince);
  if (aDays) bucket = QDateTime(bucket.date(), QTime(0, 0));
  else bucket = QDateTime(bucket.date(), QTime(bucket.time().hour(), 0));
  int top = 0;
  while (bucket.toMSecsSinceEpoch() < aUntil) {
    const std::int64_t start = bucket.toMSecsSinceEpoch();
    const auto it = byStart.find(start);
    const TJournalCount zero;
    const TJournalCount& c = it == byStart.end() ? zero : *it->second;
    const double x = static_cast<double>(start);
    sent.append(QPointF(x, c.Sent));
    delivered.append(QPointF(x, c.Delivered));
    failed.append(QPointF(x, c.Failed));
    top = std::max(top, c.Sent);
    bucket = aDays ? bucket.addDays(1) : bucket.addSecs(3600);
  }
  FSent->replace(sent);
  FDelivered->replace(delivered);
  FFailed->replace(failed);
  FChart->setTitle(QString::fromLatin1(aDays ? SHistoryChartDays : SHistoryChartHours));
  FTime->setFormat(aDays ? QStringLiteral("MM-dd") : QStringLiteral("MM-dd HH:00"));
  // Ticks on whole hours or days: a step of buckets that gives at most 8 intervals, and the
  // axis drawn to a whole number of steps.
  const int buckets = std::max<int>(1, static_cast<int>(sent.size()) - 1);
  static const int hourSteps[] = {1, 2, 3, 4, 6, 12, 24, 48, 72};
  static const int daySteps[] = {1, 2, 7, 14, 28, 56, 91, 182, 364};
  int step = aDays ? daySteps[std::size(daySteps) - 1] : hourSteps[std::size(hourSteps) - 1];
  for (int s : aDays ? daySteps : hourSteps) {
    if ((buckets + s - 1) / s <= 8) {
      step = s;
      break;
    }
  }
  const int intervals = std::max(1, (buckets + step - 1) / step);
  const QDateTime first = QDateTime::fromMSecsSinceEpoch(sent.isEmpty() ? aSince : static_cast<qint64>(sent.first().x()));
  const QDateTime last = aDays ? first.addDays(static_cast<qint64>(intervals) * step)
                               : first.addSecs(static_cast<qint64>(intervals) * step * 3600);
  FTime->setRange(first, last);
  FTime->setTickCount(intervals + 1);
  // Whole numbers on the count axis: a top that divides into the ticks.
  const int ticks = 5;
  int max = std::max(top, 4);
  max = (max + ticks - 2) / (ticks - 1) * (ticks - 1);
  FCount->setRange(0, max);
  FCount->setTickCount(ticks);
}

} // namespace lork
