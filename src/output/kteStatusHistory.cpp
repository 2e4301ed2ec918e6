/*
 * Keeps a bounded history of status samples, per stream and for the whole program, in rings that
 * overwrite their oldest slot. add() writes at the shared index next and then moves it on, so that
 * positions in times(), whole() and stream() line up. These readers get copies, oldest first,
 * through ordered(); recordsPerSecond() instead measures from the last sample to now.
 */
#include "kteStatusHistory.h"

#include <algorithm>
#include <limits>

kteStatusHistory::kteStatusHistory(int intervalMs)
    : interval(std::max(1, intervalMs)),
      ringSize(std::max(2, hourMs / interval)),
      sampleTimes(size_t(ringSize), 0),
      wholeRing(size_t(ringSize)) {}

kteStatusHistory::StreamSample kteStatusHistory::sampleOf(const kteStreamStatus::Snapshot& s) {
  StreamSample sample;
  sample.bytesPerSecond = float(s.bytesPerSecond);
  // A negative latency becomes 0, so -1 can only mean that there is none.
  sample.latencySeconds = s.hasLatency ? float(std::max(0.0, s.latencySeconds)) : -1.0f;
  sample.satellites = quint16(std::clamp(s.satellites, 0, int(std::numeric_limits<quint16>::max())));
  return sample;
}

void kteStatusHistory::add(qint64 atMs, const QList<kteStreamStatus::Snapshot>& list,
                           const kteOutputCounters& counters) {
  if (streams.size() < size_t(list.size())) {
    streams.resize(size_t(list.size()), std::vector<StreamSample>(size_t(ringSize)));
    recordsAtLast.resize(size_t(list.size()), 0);
    ratesAtLast.resize(size_t(list.size()), 0.0f);
  }
  // Adding ringSize keeps the index from going negative: with next at 0 in a ring of 720, the last
  // sample is in slot 719.
  const qint64 span = count > 0 ? atMs - sampleTimes[size_t((next - 1 + ringSize) % ringSize)] : 0;
  quint32 up = 0;
  for (int i = 0; i < list.size(); ++i) {
    streams[size_t(i)][size_t(next)] = sampleOf(list[i]);
    if (span > 0) {
      // Must come before recordsAtLast is overwritten: 100 more records over 5000 ms give 20 a
      // second.
      ratesAtLast[size_t(i)] = float(double(list[i].records - recordsAtLast[size_t(i)]) * 1000.0 / double(span));
    }
    recordsAtLast[size_t(i)] = list[i].records;
    up += list[i].state == kteStreamStatus::State::streaming ? 1 : 0;
  }
  WholeSample& whole = wholeRing[size_t(next)];
  whole.streamsUp = up;
  // A counter that went backwards counts as 0 instead of wrapping to a huge unsigned number.
  whole.epochsReleased = quint32(std::max<qint64>(0, counters.epochsReleased - lastEpochsReleased));
  whole.releaseDelaySeconds = counters.hasReleaseDelay ? float(counters.lastReleaseDelaySeconds) : -1.0f;
  lastEpochsReleased = counters.epochsReleased;
  sampleTimes[size_t(next)] = atMs;
  next = (next + 1) % ringSize;
  count = std::min(count + 1, ringSize);
}

template <typename T>
std::vector<T> kteStatusHistory::ordered(const std::vector<T>& ring) const {
  std::vector<T> out;
  out.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    // Until the ring is full this starts at slot 0; in a full ring of 720 with next at 5 it starts
    // at 5, the oldest.
    out.push_back(ring[size_t((next - count + i + ringSize) % ringSize)]);
  }
  return out;
}

std::vector<qint64> kteStatusHistory::times() const { return ordered(sampleTimes); }

std::vector<kteStatusHistory::StreamSample> kteStatusHistory::stream(int position) const {
  if (position < 0 || size_t(position) >= streams.size()) {
    return {};
  }
  return ordered(streams[size_t(position)]);
}

std::vector<kteStatusHistory::WholeSample> kteStatusHistory::whole() const { return ordered(wholeRing); }

double kteStatusHistory::recordsPerSecond(int position, qint64 records, qint64 nowMs) const {
  if (count == 0 || position < 0 || size_t(position) >= recordsAtLast.size()) {
    return 0.0;
  }
  const qint64 last = sampleTimes[size_t((next - 1 + ringSize) % ringSize)];
  const qint64 span = nowMs - last;
  // Right after a sample the count since would say little: the rate of the interval before.
  if (span < minRateSpanMs) {
    return ratesAtLast[size_t(position)];
  }
  return double(records - recordsAtLast[size_t(position)]) * 1000.0 / double(span);
}
