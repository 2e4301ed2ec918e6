/*
 * Keeps a list of (age, value) points and paints it as a captioned line with a dot on the last
 * point. setPoints() filters and stores the points and schedules a repaint; paintEvent() works out
 * the scale anew from the stored points each time, so a resize needs no extra step.
 */
#include "kteStreamPlot.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {
constexpr double spanSeconds = 3600.0;
}

kteStreamPlot::kteStreamPlot(const QString& caption, QWidget* parent) : QWidget(parent), caption(caption) {
  setMinimumSize(200, 90);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void kteStreamPlot::setPoints(std::vector<std::pair<double, double>> newPoints) {
  points.clear();
  for (const auto& p : newPoints) {
    // NaN fails this test too, so neither it nor a negative value reaches the scaling.
    if (p.second >= 0) {
      points.push_back(p);
    }
  }
  update();
}

int kteStreamPlot::pointCount() const { return int(points.size()); }

double kteStreamPlot::lastValue() const { return points.empty() ? -1.0 : points.back().second; }

QSize kteStreamPlot::sizeHint() const { return {320, 110}; }

void kteStreamPlot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), palette().base());
  const QFontMetrics metrics = painter.fontMetrics();
  const int top = metrics.height() + 4;
  const QRectF area(4, top, width() - 8, height() - top - 4);

  double highest = 0.0;
  for (const auto& p : points) {
    highest = std::max(highest, p.second);
  }
  painter.setPen(palette().text().color());
  const QString latest = points.empty() ? QString("–") : QString::number(points.back().second, 'f', 2);
  painter.drawText(QPointF(4, metrics.ascent() + 2),
                   caption + QString(": max %1, now %2").arg(highest, 0, 'f', 2).arg(latest));
  painter.setPen(QPen(palette().mid().color(), 1));
  painter.drawRect(area);
  painter.drawText(area.adjusted(2, 0, -2, -2), Qt::AlignRight | Qt::AlignBottom, "1 h ago \u2192 now");

  const auto at = [&](const std::pair<double, double>& p) {
    // An age of 900 s lies a quarter of the width from the right edge; ages beyond the hour stick
    // to the left edge. With a highest value of 40, a value of 30 is drawn three quarters up. If
    // all values are 0 the line runs along the bottom instead of dividing by zero.
    const double x = area.right() - std::min(p.first, spanSeconds) / spanSeconds * area.width();
    const double y = area.bottom() - (highest > 0 ? p.second / highest * area.height() : 0.0);
    return QPointF(x, y);
  };
  QPainterPath path;
  for (size_t i = 0; i < points.size(); ++i) {
    i == 0 ? path.moveTo(at(points[i])) : path.lineTo(at(points[i]));
  }
  const QColor line(0x15, 0x65, 0xc0);
  painter.setPen(QPen(line, 1.5));
  painter.drawPath(path);
  // A path with a single point draws nothing, so the dot is what makes a lone sample visible.
  if (!points.empty()) {
    painter.setBrush(line);
    painter.drawEllipse(at(points.back()), 2.5, 2.5);
  }
}
