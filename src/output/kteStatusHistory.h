#ifndef KTESTATUSHISTORY_H
#define KTESTATUSHISTORY_H

#include <QList>
#include <QtGlobal>
#include <vector>

#include "kteOutputCounters.h"
#include "kteStreamStatus.h"

// The last hour of every stream and of the whole, for the status page's plots: one sample per
// interval (30 s by default) in rings of fixed size, so that memory does not grow with the run.
// A stream costs sampleCount × sizeof(StreamSample) = 120 × 12 bytes (1.4 KB) plus a counter;
// 10,000 streams about 15 MB.
//
// Streams are kept by their position in the list the pipeline hands over, which never changes
// while it runs. Lives in the main thread with the status endpoint that samples it.
class kteStatusHistory {
 public:
  struct StreamSample {
    float bytesPerSecond = 0.0f;
    float latencySeconds = -1.0f;  // negative: no latency known
    quint16 satellites = 0;
  };
  struct WholeSample {
    quint32 streamsUp = 0;       // streams in state streaming
    quint32 epochsReleased = 0;  // since the sample before
    float releaseDelaySeconds = -1.0f;
  };

  static constexpr int defaultIntervalMs = 30000;
  static constexpr int hourMs = 3600 * 1000;
  explicit kteStatusHistory(int intervalMs = defaultIntervalMs);

  int intervalMs() const { return interval; }
  int capacity() const { return ringSize; }

  void add(qint64 atMs, const QList<kteStreamStatus::Snapshot>& streams, const kteOutputCounters& counters);

  // Oldest first; the times of the samples in ms since the epoch.
  std::vector<qint64> times() const;
  std::vector<StreamSample> stream(int position) const;
  std::vector<WholeSample> whole() const;
  // Records per second of a stream since the latest sample, or over the interval before it when
  // that sample is under 5 s old (0 before any).
  double recordsPerSecond(int position, qint64 records, qint64 nowMs) const;

  static StreamSample sampleOf(const kteStreamStatus::Snapshot& s);

 private:
  template <typename T>
  std::vector<T> ordered(const std::vector<T>& ring) const;

  int interval;
  int ringSize;
  int count = 0;  // samples kept, up to ringSize
  int next = 0;   // slot of the next sample
  std::vector<qint64> sampleTimes;
  std::vector<std::vector<StreamSample>> streams;
  std::vector<qint64> recordsAtLast;
  std::vector<float> ratesAtLast;
  static constexpr qint64 minRateSpanMs = 5000;
  std::vector<WholeSample> wholeRing;
  qint64 lastEpochsReleased = 0;
};

#endif
