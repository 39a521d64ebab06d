/*
 * Draws the journal's sent, delivered and failed counts per local hour or day as three lines over
 * a count axis and a time axis. SetCounts fills every bucket of the range, with zero where the
 * journal has no count, and drops the cached pixmap only when the lines, title or mode change.
 * paintEvent draws the whole chart into that pixmap at the device pixel ratio, but only when it is
 * missing or its size or ratio changed. Resize, font, palette and style changes clear the pixmap.
 * HistoryCountScale picks the round top and step of the count axis.
 */
#include "desktop/HistoryChart.h"

#include <QDateTime>
#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <span>

#include "desktop/HistoryConsts.h"

namespace lork {

namespace {

// Indexed like FLines and as the casts to THistorySeries assume: 0 sent, 1 delivered, 2 failed.
constexpr std::array<const char*, 3> SeriesNames = {"sent", "delivered", "failed"};
constexpr qreal Margin = 8;
constexpr qreal TickLength = 4;
constexpr qreal LineWidth = 2;
// Markers on the points only while they stand this far apart (device-independent pixels).
constexpr qreal MarkerSpacing = 12;

enum class TMarker { Circle, Square, Diamond };

// Besides its colour, each line has its own marker, and the failed one is dashed, so that the
// lines are told apart in grey too.
constexpr std::array<TMarker, 3> Markers = {TMarker::Circle, TMarker::Square, TMarker::Diamond};

// The series' colour at LineWidth, with round joins so that the polyline's corners stay smooth and
// flat caps; Failed is dashed 3 on, 2 off, in pen widths.
QPen SeriesPen(int aSeries) {
  QPen pen(THistoryChart::Colour(static_cast<THistorySeries>(aSeries)), LineWidth);
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setCapStyle(Qt::FlatCap);
  if (static_cast<THistorySeries>(aSeries) == THistorySeries::Failed) pen.setDashPattern({3, 2});
  return pen;
}

void DrawMarker(QPainter& aPainter, TMarker aMarker, const QPointF& aAt, const QColor& aColour) {
  aPainter.setPen(Qt::NoPen);
  aPainter.setBrush(aColour);
  const qreal r = 3;
  switch (aMarker) {
  case TMarker::Circle: aPainter.drawEllipse(aAt, r, r); break;
  case TMarker::Square: aPainter.drawRect(QRectF(aAt.x() - r, aAt.y() - r, 2 * r, 2 * r)); break;
  case TMarker::Diamond: {
    const qreal d = r * 1.3;
    const QPointF p[] = {{aAt.x(), aAt.y() - d}, {aAt.x() + d, aAt.y()}, {aAt.x(), aAt.y() + d}, {aAt.x() - d, aAt.y()}};
    aPainter.drawPolygon(p, 4);
    break;
  }
  }
}

// The buckets between ticks: the smallest of these whose labels do not run into each other.
constexpr int HourSteps[] = {1, 2, 3, 4, 6, 12, 24, 48, 72, 168};
// The day steps from 7 on are whole weeks: 91, 182 and 364 are 13, 26 and 52 weeks.
constexpr int DaySteps[] = {1, 2, 7, 14, 28, 56, 91, 182, 364};

// A copy of the colour with the alpha replaced, on a 0 to 255 scale: 40 for grid lines and 160 for
// axes.
QColor Faded(QColor aColour, int aAlpha) {
  aColour.setAlpha(aAlpha);
  return aColour;
}

} // namespace

// Tries steps 1, 2, 5, 10, 20, 50 and so on, takes the first that splits max into at most five
// intervals, then rounds max up to a multiple of it. Example: for aMax 37, steps 1, 2 and 5 give
// 37, 19 and 8 intervals; 10 gives 4, so the step is 10 and the top 40. An aMax below 4 counts as
// 4, giving step 1 and top 4.
THistoryCountScale HistoryCountScale(int aMax) {
  constexpr std::int64_t MaxIntervals = 5;
  const std::int64_t max = std::max(aMax, 4);
  std::int64_t step = 1;
  for (std::int64_t decade = 1;; decade *= 10) {
    bool found = false;
    for (const std::int64_t m : {1, 2, 5}) {
      step = m * decade;
      if ((max + step - 1) / step <= MaxIntervals) {
        found = true;
        break;
      }
    }
    if (found) break;
  }
  // Worked out in 64 bits and clamped, so rounding a max near the int limit up cannot overflow
  // int.
  const std::int64_t top = (max + step - 1) / step * step;
  return {static_cast<int>(std::min<std::int64_t>(top, std::numeric_limits<int>::max())), static_cast<int>(step)};
}

QColor THistoryChart::Colour(THistorySeries aSeries) {
  // The table's hues for delivered (green) and failed (red), moved apart in blue and
  // lightness (Okabe and Ito's palette) so that red-green colour blindness still tells them apart.
  switch (aSeries) {
  case THistorySeries::Sent: return QColor(0x00, 0x72, 0xb2);
  case THistorySeries::Delivered: return QColor(0x00, 0x9e, 0x73);
  case THistorySeries::Failed: return QColor(0xd5, 0x5e, 0x00);
  }
  // Reached only for a value outside the three enumerators; it gives an invalid QColor.
  return QColor();
}

THistoryChart::THistoryChart(QWidget* aParent) : QWidget(aParent) {
  // paintEvent covers every pixel with the pixmap, whose Draw fills the background, so Qt need not
  // erase the widget first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize THistoryChart::sizeHint() const { return {640, 240}; }

QSize THistoryChart::minimumSizeHint() const { return {260, 140}; }

// byStart finds each count by its start time. Buckets with no count get zeros, so each line has
// one point per hour or day, from the bucket holding aSince up to, but not including, aUntil.
void THistoryChart::SetCounts(const std::vector<TJournalCount>& aCounts, std::int64_t aSince, std::int64_t aUntil,
                              bool aDays) {
  std::map<std::int64_t, const TJournalCount*> byStart;
  for (const TJournalCount& c : aCounts) byStart[c.Start] = &c;
  std::array<std::vector<THistoryChartPoint>, 3> lines;
  // Local hours and days, as the journal counts them (a day of a clock change has 23 or 25 hours).
  QDateTime bucket = QDateTime::fromMSecsSinceEpoch(aSince);
  // aSince is floored to the start of its local day or hour, so that bucket starts match the
  // journal's Start values.
  if (aDays) bucket = QDateTime(bucket.date(), QTime(0, 0));
  else bucket = QDateTime(bucket.date(), QTime(bucket.time().hour(), 0));
  while (bucket.toMSecsSinceEpoch() < aUntil) {
    const std::int64_t start = bucket.toMSecsSinceEpoch();
    const auto it = byStart.find(start);
    const TJournalCount zero;
    const TJournalCount& c = it == byStart.end() ? zero : *it->second;
    lines[0].push_back({start, c.Sent});
    lines[1].push_back({start, c.Delivered});
    lines[2].push_back({start, c.Failed});
    // addDays steps calendar days, so a day with a clock change is still one bucket; addSecs(3600)
    // steps real hours.
    bucket = aDays ? bucket.addDays(1) : bucket.addSecs(3600);
  }
  const QString title = QString::fromLatin1(aDays ? SHistoryChartDays : SHistoryChartHours);
  // The same counts again keep the cached pixmap and cause no repaint.
  if (lines == FLines && title == FTitle && aDays == FDays) return;
  FLines = std::move(lines);
  FTitle = title;
  FDays = aDays;
  FCache = QPixmap();
  update();
}

void THistoryChart::resizeEvent(QResizeEvent* aEvent) {
  // Dropped so that the next paint draws at the new size.
  FCache = QPixmap();
  QWidget::resizeEvent(aEvent);
}

void THistoryChart::changeEvent(QEvent* aEvent) {
  const QEvent::Type t = aEvent->type();
  // These change the colours and text metrics the pixmap was drawn with, which paintEvent's size
  // check would not notice.
  if (t == QEvent::FontChange || t == QEvent::PaletteChange || t == QEvent::StyleChange) {
    FCache = QPixmap();
    update();
  }
  QWidget::changeEvent(aEvent);
}

void THistoryChart::paintEvent(QPaintEvent* /*aEvent*/) {
  QPainter painter(this);
  // Drawn at the device's own resolution, so that lines and text stay sharp on a high-DPI screen.
  const qreal dpr = std::max<qreal>(1, painter.device()->devicePixelRatioF());
  // Example: a 640 by 240 widget at ratio 1.5 gives a 960 by 360 pixmap; ceil keeps a fractional
  // size fully covered.
  const QSize pixels(static_cast<int>(std::ceil(width() * dpr)), static_cast<int>(std::ceil(height() * dpr)));
  if (FCache.isNull() || FCache.size() != pixels || FCache.devicePixelRatio() != dpr) {
    FCache = QPixmap(pixels);
    FCache.setDevicePixelRatio(dpr);
    QPainter p(&FCache);
    // Draw works in device-independent coordinates, and the pixmap's ratio scales them to its
    // pixels.
    Draw(p, QRectF(0, 0, width(), height()));
  }
  painter.drawPixmap(0, 0, FCache);
}

// Lays the chart out from the top down: title, legend, then the plot. The plot's left edge leaves
// room for the widest count label, and its bottom leaves room for the tick labels, two lines high
// in hour mode for the dates.
void THistoryChart::Draw(QPainter& aPainter, const QRectF& aArea) const {
  const QPalette& pal = palette();
  const QColor text = pal.color(QPalette::Text);
  aPainter.fillRect(aArea, pal.color(QPalette::Base));
  aPainter.setFont(font());
  const QFontMetricsF fm(font());
  QFont bold = font();
  bold.setBold(true);
  const QFontMetricsF fmBold(bold);

  // The title, and under it the legend: each line's sample, marker and name.
  qreal y = aArea.top() + Margin;
  aPainter.setFont(bold);
  aPainter.setPen(text);
  aPainter.drawText(QRectF(aArea.left(), y, aArea.width(), fmBold.height()), Qt::AlignHCenter | Qt::AlignVCenter,
                    FTitle);
  aPainter.setFont(font());
  y += fmBold.height() + 4;
  {
    constexpr qreal Sample = 24, Gap = 6, Between = 18;
    qreal total = 0;
    // The legend is centred: its width is each entry's sample, gap and name, plus 18 pixels
    // between entries.
    for (const char* name : SeriesNames) total += Sample + Gap + fm.horizontalAdvance(QString::fromLatin1(name));
    total += Between * static_cast<qreal>(SeriesNames.size() - 1);
    qreal x = std::round(aArea.center().x() - total / 2);
    const qreal mid = std::round(y + fm.height() / 2);
    aPainter.setRenderHint(QPainter::Antialiasing, true);
    for (std::size_t i = 0; i < SeriesNames.size(); ++i) {
      const QColor colour = Colour(static_cast<THistorySeries>(i));
      aPainter.setPen(SeriesPen(static_cast<int>(i)));
      aPainter.drawLine(QPointF(x, mid), QPointF(x + Sample, mid));
      DrawMarker(aPainter, Markers[i], QPointF(x + Sample / 2, mid), colour);
      x += Sample + Gap;
      const QString name = QString::fromLatin1(SeriesNames[i]);
      aPainter.setPen(text);
      aPainter.drawText(QRectF(x, y, fm.horizontalAdvance(name) + 2, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        name);
      x += fm.horizontalAdvance(name) + Between;
    }
    aPainter.setRenderHint(QPainter::Antialiasing, false);
  }
  y += fm.height() + 8;

  // The count axis.
  int max = 0;
  for (const auto& line : FLines)
    for (const THistoryChartPoint& p : line) max = std::max(max, p.Value);
  const THistoryCountScale scale = HistoryCountScale(max);
  // The top value is taken as the widest count label.
  const qreal yLabels = fm.horizontalAdvance(QString::number(scale.Top));

  // The time axis's labels: hours with the date under the first of each day, or dates.
  const QString hourFormat = QStringLiteral("HH:00");
  const QString dateFormat = QStringLiteral("MM-dd");
  const qreal xLabel = fm.horizontalAdvance(FDays ? QStringLiteral("00-00") : QStringLiteral("00:00"));
  const qreal xLabelsHeight = TickLength + 2 + fm.height() * (FDays ? 1 : 2);

  QRectF plot(aArea.left() + Margin + yLabels + 6, y, 0, 0);
  // The right margin leaves half a label's width, so that a label centred on the last tick is not
  // cut off.
  plot.setRight(aArea.right() - Margin - std::max<qreal>(xLabel / 2, fm.horizontalAdvance(dateFormat) / 2));
  plot.setBottom(aArea.bottom() - Margin - xLabelsHeight);
  // A widget too small for a 10-pixel plot gets only the title and the legend.
  if (plot.width() < 10 || plot.height() < 10) return;
  plot = QRectF(std::round(plot.left()), std::round(plot.top()), std::round(plot.width()), std::round(plot.height()));

  const QColor grid = Faded(text, 40);
  const QColor axis = Faded(text, 160);
  // Maps 0 to the plot's bottom and scale.Top to its top.
  auto yOf = [&](int aValue) { return plot.bottom() - plot.height() * aValue / scale.Top; };
  // Count ticks only as close as the labels allow.
  int yStep = scale.Step;
  while (yStep < scale.Top && plot.height() * yStep / scale.Top < fm.height()) yStep += scale.Step;
  // yStep has grown in multiples of scale.Step until ticks are a text line apart. Example: a
  // 40-pixel plot with top 40, step 10 and 16-pixel text gives 10 pixels per step, so yStep
  // becomes 20, which gives 20 pixels.
  for (int v = 0; v <= scale.Top; v += yStep) {
    const qreal ty = std::round(yOf(v));
    aPainter.setPen(v == 0 ? axis : grid);
    aPainter.drawLine(QPointF(plot.left(), ty), QPointF(plot.right(), ty));
    aPainter.setPen(text);
    aPainter.drawText(QRectF(aArea.left() + Margin, ty - fm.height() / 2, yLabels, fm.height()),
                      Qt::AlignRight | Qt::AlignVCenter, QString::number(v));
    // Stops before v += yStep could pass scale.Top, which near the int limit would overflow.
    if (scale.Top - v < yStep) break;
  }
  aPainter.setPen(axis);
  aPainter.drawLine(QPointF(plot.left(), plot.top()), QPointF(plot.left(), plot.bottom()));

  // All three lines share the same bucket starts, so the first line gives the time axis.
  const std::vector<THistoryChartPoint>& buckets = FLines[0];
  if (buckets.empty()) return;
  const std::int64_t first = buckets.front().Start;
  const std::int64_t last = buckets.back().Start;
  auto xOf = [&](std::int64_t aStart) {
    // A single bucket sits in the middle of the plot.
    if (last == first) return plot.center().x();
    return plot.left() + plot.width() * static_cast<double>(aStart - first) / static_cast<double>(last - first);
  };
  // The pixels between neighbouring buckets; they decide the tick spacing and whether markers fit.
  const qreal perBucket = buckets.size() > 1 ? plot.width() / static_cast<qreal>(buckets.size() - 1) : plot.width();

  // Ticks on whole hours or days, as many as their labels leave room for.
  const qreal labelRoom = std::max(xLabel, FDays ? 0 : fm.horizontalAdvance(dateFormat)) + 12;
  // The largest step is kept when even it leaves less than labelRoom. Example: 168 hourly buckets
  // over 600 pixels are about 3.6 pixels apart; with a labelRoom of 40, 12 hours (about 43 pixels)
  // is the first step that fits.
  int step = FDays ? DaySteps[std::size(DaySteps) - 1] : HourSteps[std::size(HourSteps) - 1];
  for (const int s : FDays ? std::span<const int>(DaySteps) : std::span<const int>(HourSteps)) {
    if (perBucket * s >= labelRoom) {
      step = s;
      break;
    }
  }
  QDate lastDate;
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(buckets[i].Start);
    bool tick;
    // Days tick by bucket index from the first bucket, and hours by the hour of day (00:00, 06:00,
    // and so on). Steps over 24 hours tick at midnight on days whose Julian day number is a
    // multiple of the step in days, which ties ticks to the calendar rather than to the range's
    // start.
    if (FDays) tick = i % static_cast<std::size_t>(step) == 0;
    else if (step <= 24) tick = at.time().hour() % step == 0;
    else tick = at.time().hour() == 0 && at.date().toJulianDay() % (step / 24) == 0;
    if (!tick) continue;
    const qreal tx = std::round(xOf(buckets[i].Start));
    aPainter.setPen(grid);
    // No grid line is drawn over the count axis at the plot's left edge.
    if (tx > plot.left()) aPainter.drawLine(QPointF(tx, plot.top()), QPointF(tx, plot.bottom()));
    aPainter.setPen(axis);
    aPainter.drawLine(QPointF(tx, plot.bottom()), QPointF(tx, plot.bottom() + TickLength));
    aPainter.setPen(text);
    const qreal ly = plot.bottom() + TickLength + 2;
    const QString label = at.toString(FDays ? dateFormat : hourFormat);
    const qreal lw = fm.horizontalAdvance(label) + 2;
    aPainter.drawText(QRectF(tx - lw / 2, ly, lw, fm.height()), Qt::AlignCenter, label);
    // In hour mode the date goes under the first tick of each day; lastDate starts null, so the
    // first tick always gets one.
    if (!FDays && at.date() != lastDate) {
      const QString date = at.toString(dateFormat);
      const qreal dw = fm.horizontalAdvance(date) + 2;
      aPainter.drawText(QRectF(tx - dw / 2, ly + fm.height(), dw, fm.height()), Qt::AlignCenter, date);
      lastDate = at.date();
    }
  }

  // The lines: sent under delivered under failed.
  aPainter.setRenderHint(QPainter::Antialiasing, true);
  // The clip reaches past the plot by the line width plus 4 on the left, top and right, so edge
  // markers and thick lines are not cut, but only by the line width below.
  aPainter.setClipRect(plot.adjusted(-LineWidth - 4, -LineWidth - 4, LineWidth + 4, LineWidth));
  for (std::size_t s = 0; s < FLines.size(); ++s) {
    QPolygonF points;
    points.reserve(static_cast<qsizetype>(FLines[s].size()));
    for (const THistoryChartPoint& p : FLines[s]) points.append(QPointF(xOf(p.Start), yOf(p.Value)));
    aPainter.setPen(SeriesPen(static_cast<int>(s)));
    aPainter.setBrush(Qt::NoBrush);
    if (points.size() > 1) aPainter.drawPolyline(points);
    // Markers are drawn only when buckets are at least 12 pixels apart, or for a single point,
    // which has no line to show it.
    if (perBucket >= MarkerSpacing || points.size() == 1)
      for (const QPointF& p : points) DrawMarker(aPainter, Markers[s], p, Colour(static_cast<THistorySeries>(s)));
  }
  aPainter.setClipping(false);
}

} // namespace lork
