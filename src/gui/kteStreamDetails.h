#ifndef KTESTREAMDETAILS_H
#define KTESTREAMDETAILS_H

#include <QDialog>

#include "kteStatusHistory.h"
#include "kteStreamStatus.h"

class QLabel;
class kteStreamPlot;

// A stream's details in the window: its state and counts as the table shows them, and the
// status page's three plots of the last hour (data rate, latency, satellites). The window keeps
// it up to date while it is open.
class kteStreamDetails : public QDialog {
  Q_OBJECT

 public:
  explicit kteStreamDetails(int entryIndex, QWidget* parent = nullptr);

  int entryIndex() const { return entry; }
  // The stream's samples (oldest first, with their times) and its snapshot now.
  void refresh(const std::vector<qint64>& times, const std::vector<kteStatusHistory::StreamSample>& samples,
               const kteStreamStatus::Snapshot& now, qint64 nowMs);

  kteStreamPlot* ratePlot() const { return rate; }
  kteStreamPlot* latencyPlot() const { return latency; }
  kteStreamPlot* satellitesPlot() const { return satellites; }

 private:
  int entry;
  QLabel* summary;
  kteStreamPlot* rate;
  kteStreamPlot* latency;
  kteStreamPlot* satellites;
};

#endif
