/*
 * Builds a dialog that shows one stream as a text summary above three plots, and refills all of
 * them from data handed in. The constructor only lays out the widgets, so title, text and curves
 * stay empty until refresh() is first called. Each refresh() replaces the plotted points
 * completely; nothing is accumulated here between calls.
 */
#include "kteStreamDetails.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "kteStreamPlot.h"

kteStreamDetails::kteStreamDetails(int entryIndex, QWidget* parent)
    : QDialog(parent),
      entry(entryIndex),
      summary(new QLabel),
      rate(new kteStreamPlot("Data rate (bytes/s)")),
      latency(new kteStreamPlot("Latency (s)")),
      satellites(new kteStreamPlot("Satellites")) {
  setObjectName("streamDetails");
  summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* layout = new QVBoxLayout(this);
  // The widgets were created without a parent; adding them to the layout makes the dialog their
  // owner.
  layout->addWidget(summary);
  layout->addWidget(rate);
  layout->addWidget(latency);
  layout->addWidget(satellites);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

void kteStreamDetails::refresh(const std::vector<qint64>& times,
                               const std::vector<kteStatusHistory::StreamSample>& samples,
                               const kteStreamStatus::Snapshot& now, qint64 nowMs) {
  setWindowTitle("Stream " + QString::fromLatin1(now.staID));
  summary->setText(QString("%1, %2\n%3 bytes, %4 records, %5 reconnections, %6 satellites (%7) in the latest epoch")
                       .arg(now.mountPoint, now.stateText())
                       .arg(now.bytes)
                       .arg(now.records)
                       .arg(now.reconnections)
                       .arg(now.satellites)
                       .arg(now.systems.isEmpty() ? QString("none") : QString::fromLatin1(now.systems)));
  std::vector<std::pair<double, double>> r, l, s;
  const auto add = [&](double ago, const kteStatusHistory::StreamSample& sample) {
    r.emplace_back(ago, sample.bytesPerSecond);
    l.emplace_back(ago, sample.latencySeconds);
    s.emplace_back(ago, sample.satellites);
  };
  // The two vectors are matched by index, and the shorter one ends the loop. Times turn into ages
  // in seconds: a sample taken at nowMs - 90000 lands at 90.0.
  for (size_t i = 0; i < samples.size() && i < times.size(); ++i) {
    add(double(nowMs - times[i]) / 1000.0, samples[i]);
  }
  add(0.0, kteStatusHistory::sampleOf(now));  // the present as the last point
  rate->setPoints(r);
  latency->setPoints(l);
  satellites->setPoints(s);
}
