/*
 * Keeps the running figures of one stream under a single mutex and turns them into a snapshot that
 * can be read without it. The update methods record each event as it happens: an attempt, an
 * accepted answer, bytes read, records handed on, a pause or a failure. Figures that depend on the
 * present moment, such as silence, byte rate and median latency, are worked out only in
 * snapshot(), from the stored times and samples. The text methods work on that copy alone, so
 * formatting a log line never holds up an update.
 */
#include "kteStreamStatus.h"

#include <QMutexLocker>
#include <algorithm>
#include <vector>

#include "kteClock.h"

namespace {
qint64 nowMs() { return kteClock::nowMs(); }

// A log message without its "STATION: " and with only its first line: what a status shows.
QByteArray messageText(const QByteArray& msg) {
  QByteArray text = msg;
  const qsizetype colon = text.indexOf(": ");
  if (colon >= 0) {
    text = text.mid(colon + 2);
  }
  const qsizetype end = text.indexOf('\n');
  if (end >= 0) {
    text.truncate(end);
  }
  return text.trimmed();
}
}  // namespace

const char* kteStreamStatus::Snapshot::stateName(State state) {
  switch (state) {
    case State::notStarted:
      return "not_started";
    case State::connecting:
      return "connecting";
    case State::streaming:
      return "streaming";
    case State::connected:
      return "connected";
    case State::waiting:
      return "waiting";
    case State::failed:
      return "failed";
    case State::waitingForResources:
      return "waiting_for_resources";
  }
  return "unknown";
}

QString kteStreamStatus::Snapshot::stateText() const {
  switch (state) {
    case State::waiting:
      return QString("waiting %1 s before reconnecting").arg(waitSeconds);
    case State::connected:
      return QString("connected, no data for %1 s").arg(silentSeconds);
    case State::failed:
      return reason.isEmpty() ? QString("failed") : "failed: " + QString::fromLatin1(reason);
    case State::notStarted:
      return "not started";
    case State::waitingForResources:
      return "waiting for resources: " + QString::fromLatin1(reason);
    // Connecting and streaming have no figure to add, so their plain names serve.
    default:
      return QString::fromLatin1(stateName(state));
  }
}

QByteArray kteStreamStatus::Snapshot::logLine() const {
  QByteArray line = staID + ": status " + stateText().toLatin1();
  line += ", " + QByteArray::number(bytes) + " bytes received";
  // Adding 0.5 before the cast rounds to the nearest whole number: 1234.6 becomes 1235.
  line += " (" + QByteArray::number(qint64(bytesPerSecond + 0.5)) + " B/s)";
  line += ", " + QByteArray::number(records) + " records";
  if (lastData.isValid()) {
    // Held at 0 so that a clock set back between the data and the snapshot shows no negative age.
    line += ", last data " + QByteArray::number(std::max<qint64>(lastData.secsTo(taken), 0)) + " s ago";
  } else {
    line += ", no data yet";
  }
  if (hasLatency) {
    line += ", latency " + QByteArray::number(latencySeconds, 'f', 1) + " s";
  }
  line += ", " + QByteArray::number(reconnections) + " reconnections";
  if (!ephemerides.isEmpty()) {
    line += ", ephemerides";
    for (auto it = ephemerides.cbegin(); it != ephemerides.cend(); ++it) {
      line += " " + QByteArray(1, it.key()) + ":" + QByteArray::number(it.value());
    }
  }
  if (!messageTypes.isEmpty()) {
    line += ", messages";
    for (auto it = messageTypes.cbegin(); it != messageTypes.cend(); ++it) {
      line += " " + QByteArray::number(it.key()) + ":" + QByteArray::number(it.value());
    }
  }
  return line;
}

void kteStreamStatus::setIdentity(int entryIndex, const QByteArray& staID, const QString& mountPoint,
                                  const QByteArray& format) {
  QMutexLocker lock(&mutex);
  current.entryIndex = entryIndex;
  current.staID = staID;
  current.mountPoint = mountPoint;
  current.format = format;
}

kteStreamStatus::Snapshot kteStreamStatus::snapshot() const {
  // Read before the lock is taken, so an update that gets in first may carry a slightly later
  // time; the silence below is therefore held at 0 or more.
  const qint64 now = nowMs();
  QMutexLocker lock(&mutex);
  Snapshot s = current;
  s.taken = QDateTime::fromMSecsSinceEpoch(now, Qt::UTC);
  if (s.state == State::streaming || s.state == State::connected) {
    // Silence counts from the later of the answer and the last data, so bytes of an earlier
    // connection don't make a new one look silent for longer than it has existed.
    const qint64 since = std::max(acceptedMs, s.lastData.isValid() ? s.lastData.toMSecsSinceEpoch() : 0);
    const qint64 silentMs = std::max<qint64>(now - since, 0);
    s.silentSeconds = int(std::min<qint64>(silentMs / 1000, INT32_MAX));
    // Streaming is a present fact: bytes since the answer, and not long ago.
    const bool dataSinceAnswer = s.lastData.isValid() && s.lastData.toMSecsSinceEpoch() >= acceptedMs;
    s.state = dataSinceAnswer && silentMs < quietSeconds * 1000LL ? State::streaming : State::connected;
  }

  const qint64 second = now / 1000;
  qint64 inWindow = 0;
  // A slot is overwritten only when its second comes round again, so after a gap it may still hold
  // old bytes; the comparison leaves those out.
  for (const auto& [at, n] : perSecond) {
    if (at > second - rateWindowSeconds) {
      inWindow += n;
    }
  }
  if (firstDataSecond >= 0) {
    // Early on, the divisor is the seconds since the first data, the current one included: 4000
    // bytes with the first data 3 seconds ago give 4000 / 4 = 1000 B/s, provided the window is at
    // least 4 s long.
    const qint64 span = std::clamp<qint64>(second - firstDataSecond + 1, 1, rateWindowSeconds);
    s.bytesPerSecond = double(inWindow) / double(span);
  }

  trimLatencies(now);
  if (latencyFront < latencies.size()) {
    std::vector<double> values;
    values.reserve(latencies.size() - latencyFront);
    for (size_t i = latencyFront; i < latencies.size(); ++i) {
      values.push_back(latencies[i].latency);
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.hasLatency = true;
    // The median, so that a single late epoch hardly moves it. An even count takes the mean of the
    // middle two: 0.8, 1.0, 1.2 and 3.0 give 1.1.
    s.latencySeconds = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
  }
  return s;
}

void kteStreamStatus::connecting() {
  QMutexLocker lock(&mutex);
  // The first attempt is no reconnection: three calls leave the count at 2.
  if (attempted) {
    ++current.reconnections;
  }
  attempted = true;
  current.state = State::connecting;
  current.waitSeconds = 0;
  current.reason.clear();  // what its start waited for is over
}

void kteStreamStatus::accepted() {
  const qint64 now = nowMs();
  QMutexLocker lock(&mutex);
  acceptedMs = now;
  current.state = State::connected;
}

void kteStreamStatus::received(qint64 bytes) {
  if (bytes <= 0) {
    return;
  }
  const qint64 now = nowMs();
  const qint64 second = now / 1000;
  QMutexLocker lock(&mutex);
  current.bytes += bytes;
  // Only an accepted connection moves on to streaming; bytes noted in another state are counted
  // but leave that state as it is.
  if (current.state == State::connected) {
    current.state = State::streaming;
  }
  current.lastData = QDateTime::fromMSecsSinceEpoch(now, Qt::UTC);
  if (firstDataSecond < 0) {
    firstDataSecond = second;
  }
  // A ring with one slot per second of the window; a slot that still carries another second is
  // emptied before it is used again.
  auto& slot = perSecond[size_t(second % rateWindowSeconds)];
  if (slot.first != second) {
    slot = {second, 0};
  }
  slot.second += bytes;
}

void kteStreamStatus::recordsHandedOn(int count, double epochSeconds, double clockSeconds, const QByteArray& systems) {
  const qint64 now = nowMs();
  QMutexLocker lock(&mutex);
  current.records += count;
  // One sample per epoch: the satellites of one epoch arrive together and would only repeat it.
  if (latencyFront < latencies.size() && latencies.back().epochSeconds == epochSeconds) {
    current.satellites += count;
    for (char system : systems) {
      if (!current.systems.contains(system)) {
        current.systems += system;
      }
    }
    return;
  }
  current.satellites = count;
  current.systems = systems;
  // Both in GPS time: the clock's seconds of week come from the GPS time of the clock.
  latencies.push_back({now, epochSeconds, clockSeconds - epochSeconds});
  // One sample is added per call, so dropping one is enough to keep the limit.
  if (latencies.size() - latencyFront > size_t(maxLatencySamples)) {
    ++latencyFront;
  }
  trimLatencies(now);
}

// The caller must hold the mutex. Expired samples are first skipped by moving the front index and
// erased only once they fill more than half of the vector, so the rest isn't shifted for each one.
// With 10 samples and the front at 6, six are erased and four remain.
void kteStreamStatus::trimLatencies(qint64 now) const {
  while (latencyFront < latencies.size() && latencies[latencyFront].atMs < now - latencyWindowSeconds * 1000LL) {
    ++latencyFront;
  }
  if (latencyFront > latencies.size() / 2) {
    latencies.erase(latencies.begin(), latencies.begin() + std::ptrdiff_t(latencyFront));
    latencyFront = 0;
  }
}

// Replaces the earlier counts, so the caller passes totals, whereas ephemeridesReceived() adds to
// what is there.
void kteStreamStatus::setMessageTypes(const QMap<int, qint64>& counts) {
  QMutexLocker lock(&mutex);
  current.messageTypes = counts;
}

void kteStreamStatus::ephemeridesReceived(const QList<kteEphemeris>& sets) {
  QMutexLocker lock(&mutex);
  for (const kteEphemeris& eph : sets) {
    // A system seen for the first time starts from 0, which the map inserts.
    ++current.ephemerides[eph.system];
  }
}

void kteStreamStatus::waiting(int seconds) {
  QMutexLocker lock(&mutex);
  current.state = State::waiting;
  current.waitSeconds = seconds;
}

void kteStreamStatus::failed() {
  QMutexLocker lock(&mutex);
  current.state = State::failed;
  // The reason is the last message noted, so noteMessage() must have been called with the
  // failure's text before this.
  current.reason = current.lastMessage;
}

void kteStreamStatus::waitingForResources(const QByteArray& lack) {
  QMutexLocker lock(&mutex);
  current.state = State::waitingForResources;
  current.reason = lack;
}

void kteStreamStatus::noteMessage(const QByteArray& msg) {
  // The text is cut before the lock is taken, which keeps the locked part to one assignment.
  const QByteArray text = messageText(msg);
  QMutexLocker lock(&mutex);
  current.lastMessage = text;
}
