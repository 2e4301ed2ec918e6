#ifndef KTESTREAMPLOT_H
#define KTESTREAMPLOT_H

#include <QString>
#include <QWidget>
#include <utility>
#include <vector>

// One line over the last hour, drawn with the toolkit's painter: x from an hour ago (left) to
// now (right), y from 0 to the highest value, a caption with the highest and the latest value.
// Points without a value (a latency before any epoch) are left out.
class kteStreamPlot : public QWidget {
  Q_OBJECT

 public:
  explicit kteStreamPlot(const QString& caption, QWidget* parent = nullptr);

  // (seconds before now, value) pairs, oldest first; a negative value is no value.
  void setPoints(std::vector<std::pair<double, double>> points);
  int pointCount() const;
  // The latest value, or -1 without any.
  double lastValue() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption;
  std::vector<std::pair<double, double>> points;
};

#endif
