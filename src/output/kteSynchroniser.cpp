#include "kteSynchroniser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kteClock.h"
#include "kteEpoch.h"
#include "kteGpsTime.h"

namespace {

constexpr qint64 msPerSecond = kteEpochKeyMsPerSecond;

// The record's epoch to the millisecond (kteEpochKeyMs). False for a record whose seconds are
// not a usable number at all.
bool epochKey(const Observation& obs, qint64& key) {
  if (!std::isfinite(obs.gpsSeconds) || std::fabs(obs.gpsSeconds) > 1e12) {
    return false;
  }
  key = kteEpochKeyMs(obs.gpsWeek, obs.gpsSeconds);
  return true;
}

// The seconds of week of an epoch for the log: whole seconds as ever, others to the millisecond
// without trailing zeros ("102.5").
QByteArray secondsText(double secondsOfWeek) {
  const qint64 ms = qint64(std::floor(secondsOfWeek * double(msPerSecond) + 0.5));
  if (ms % msPerSecond == 0) {
    return QByteArray::number(ms / msPerSecond);
  }
  QByteArray text = QByteArray::number(double(ms) / double(msPerSecond), 'f', 3);
  while (text.endsWith('0')) {
    text.chop(1);
  }
  return text;
}

}  // namespace

kteSynchroniser::kteSynchroniser(const kteOptions& options) : lastInTimeMs(clockMs()) {
  fallbackTimer.setSingleShot(true);
  connect(&fallbackTimer, &QTimer::timeout, this, &kteSynchroniser::releaseHeld);
  sampleInterval = options.rnxSampl;
  waitSeconds = std::max(1, options.waitTime);
  syncSystems = options.syncSystems.toLatin1();
}

kteSynchroniser::~kteSynchroniser() {
  closing = true;
  fallbackTimer.stop();
  pendingEpochs.clear();
  for (Output& o : outputs) {
    o.output->stop();
  }
  outputs.clear();
}

void kteSynchroniser::takeOutput(std::unique_ptr<kteEpochOutput> output) {
  output->setReporting(
      [this](const QByteArray& msg) {
        if (!closing) {
          emit newMessage(msg);
        }
      },
      [this](const QByteArray& key, double value, const QByteArray& msg, const kteMessageLimiter::Describe& describe) {
        report(key, value, msg, describe);
      });
  for (const QByteArray& line : output->openingMessages()) {
    reportLater(line);
  }
  const bool on = output->isOn();
  anyOutputOn = anyOutputOn || on;
  outputs.push_back({std::move(output), on});
}

QByteArray kteSynchroniser::outputError() const {
  for (const Output& o : outputs) {
    if (!o.output->openingError().isEmpty()) {
      return o.output->openingError();
    }
  }
  return {};
}

void kteSynchroniser::reportLater(const QByteArray& msg) {
  QMetaObject::invokeMethod(
      this,
      [this, msg] {
        if (!closing) {
          emit newMessage(msg);
        }
      },
      Qt::QueuedConnection);
}

qint64 kteSynchroniser::clockMs() { return kteClock::nowMs(); }

void kteSynchroniser::report(const QByteArray& key, double value, const QByteArray& msg,
                             const kteMessageLimiter::Describe& describe) {
  if (limiter.admit(key, value, describe)) {
    emit newMessage(msg);
  }
  reportDue();
}

void kteSynchroniser::reportDue() {
  for (const QByteArray& line : limiter.due()) {
    emit newMessage(line);
  }
}

kteSynchroniser::Arrival kteSynchroniser::arrival() const {
  Arrival at;
  at.clockMs = clockMs();
  if (clockRule) {
    int week = 0;
    double seconds = 0.0;
    kteGpsTime::now(week, seconds);
    at.gpsKey = kteEpochKey(week, seconds);
  }
  return at;
}

void kteSynchroniser::newRecords(QByteArray staID, kteRecordBatch records) {
  std::vector<Observation> list = records.take();
  if (closing || list.empty()) {
    return;
  }
  // Once a batch, not once a record: at 20,000 streams the main thread takes 200,000 records a
  // second, and the records of one read arrived together.
  reportDue();
  const Arrival at = arrival();
  bool first = true;
  for (Observation& obs : list) {
    take(staID, first, obs, at);
    first = false;
  }
}

void kteSynchroniser::newObs(QByteArray staID, bool firstObs, Observation obs) {
  if (closing) {
    return;
  }
  reportDue();
  take(staID, firstObs, obs, arrival());
}

void kteSynchroniser::take(const QByteArray& staID, bool firstObs, Observation& record, const Arrival& at) {
  Observation* obs = &record;
  // Systems the outputs do not carry are left out here, before they could hold a second open.
  if (closing || !syncSystems.contains(obs->satSys)) {
    return;
  }
  qint64 key = 0;
  if (!epochKey(*obs, key)) {
    return;
  }
  std::memset(obs->stationId, 0, sizeof(obs->stationId));
  std::memcpy(obs->stationId, staID.constData(), std::min<size_t>(staID.size(), sizeof(obs->stationId) - 1));

  // By whole seconds, as the allowances are.
  const qint64 ahead = clockRule ? kteEpochKey(obs->gpsWeek, obs->gpsSeconds) - at.gpsKey : 0;
  const bool farAhead = ahead > waitSeconds + aheadAllowanceSeconds;
  const qint64 now = at.clockMs;
  if (farAhead && firstObs) {
    const QByteArray offset = QByteArray::number(ahead);
    report(staID + "/ahead", double(ahead),
           staID + ": record " + offset + " s ahead of the clock" +
               (ahead > maxAheadSeconds
                    ? QByteArray(", left out of the synchronised output")
                    : QByteArray("; records ahead wait for the stations near the clock to reach their second, or " +
                                 QByteArray::number(aheadFallbackMs / 1000) + " s without any")),
           [staID](const kteMessageLimiter::Summary& s) {
             return staID + ": " + QByteArray::number(s.count) + " more records ahead of the clock in the last " +
                    QByteArray::number(s.seconds) + " s, " + kteMessageLimiter::rangeText(s) + " s ahead";
           });
  }
  if (farAhead && ahead > maxAheadSeconds) {
    return;
  }
  // Any record near the clock, old or not, says that the clock is right: an ahead station that
  // released seconds while the others were away stops doing so when they are back.
  if (!farAhead) {
    lastInTimeMs = now;
  }
  const bool releases = !farAhead || now - lastInTimeMs > aheadFallbackMs || now < lastInTimeMs;

  if (key > lastOutputKey) {
    auto it = pendingEpochs.find(key);
    if (it == pendingEpochs.end()) {
      it = pendingEpochs.emplace(key, PendingEpoch()).first;
      if (keptBySampling(key) && anyOutputOn) {
        it->second.records.resize(outputs.size());
        for (size_t i = 0; i < outputs.size(); ++i) {
          if (outputs[i].on) {
            outputs[i].output->reserve(it->second.records[i], outputs[i].lastBytes, outputs[i].lastStarts);
          }
        }
      }
    }
    // Formatted now, between releases, so that a release only writes; an epoch the sampling
    // leaves out is held empty (it still marks where the first release starts).
    if (keptBySampling(key)) {
      holdRecord(it->second, *obs);
    }
    if (releases) {
      releaseUpTo(key);
    } else if (!fallbackTimer.isActive()) {
      fallbackTimer.start(int(std::clamp<qint64>(aheadFallbackMs - (now - lastInTimeMs), 0, aheadFallbackMs) + 100));
    }
    return;
  }

  // The second is out already. One line per decoder batch at most, and only for a user who
  // has an output that misses the record; a station that keeps sending old records is
  // summarised once a minute.
  ++counters.recordsDroppedLate;
  if (firstObs && !outputs.empty()) {
    const double second = std::floor(obs->gpsSeconds * double(msPerSecond) + 0.5) / double(msPerSecond);
    report(staID + "/old", second, staID + ": old epoch " + secondsText(obs->gpsSeconds) + " thrown away",
           [staID](const kteMessageLimiter::Summary& s) {
             return staID + ": " + QByteArray::number(s.count) + " more old epochs thrown away in the last " +
                    QByteArray::number(s.seconds) + " s, seconds " + kteMessageLimiter::rangeText(s) +
                    " of the GPS week";
           });
  }
}

kteOutputCounters kteSynchroniser::outputCounters() const {
  kteOutputCounters c = counters;
  c.epochsHeld = int(pendingEpochs.size());
  c.waitTime = waitSeconds;
  for (const Output& o : outputs) {
    o.output->addCounters(c);
  }
  return c;
}

void kteSynchroniser::releaseAll() {
  if (pendingEpochs.empty()) {
    return;
  }
  const qint64 newest = pendingEpochs.rbegin()->first;
  dumpEpochs(lastOutputKey + 1, newest);
  lastOutputKey = newest;
}

void kteSynchroniser::releaseUpTo(qint64 key) {
  // The first record that releases epochs starts the clock, at the oldest epoch held so far;
  // it is never released at once.
  if (lastOutputKey == 0) {
    lastOutputKey = std::min(key, pendingEpochs.empty() ? key : pendingEpochs.begin()->first) - 1;
  }
  const qint64 upTo = key - qint64(waitSeconds) * msPerSecond;
  if (upTo > lastOutputKey) {
    dumpEpochs(lastOutputKey + 1, upTo);
    lastOutputKey = upTo;
  }
}

void kteSynchroniser::releaseHeld() {
  // Records ahead of the clock and nothing near it for a while: they release seconds as they
  // would have on arrival.
  const qint64 now = clockMs();
  if (closing || pendingEpochs.empty()) {
    return;
  }
  if (now - lastInTimeMs <= aheadFallbackMs && now >= lastInTimeMs) {
    fallbackTimer.start(int(aheadFallbackMs - (now - lastInTimeMs)) + 100);
    return;
  }
  releaseUpTo(pendingEpochs.rbegin()->first);
}

bool kteSynchroniser::keptBySampling(qint64 key) const {
  // Whole seconds divisible by the sampling; an epoch between whole seconds is never one.
  return sampleInterval == 0 || (key % msPerSecond == 0 && (key / msPerSecond) % sampleInterval == 0);
}

void kteSynchroniser::holdRecord(PendingEpoch& epoch, const Observation& obs) {
  if (!anyOutputOn) {
    return;
  }
  epoch.records.resize(outputs.size());
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].on) {
      outputs[i].output->formatRecord(obs, epoch.records[i]);
    }
  }
}

void kteSynchroniser::dumpEpochs(qint64 minKey, qint64 maxKey) {
  // Epochs without records produce nothing, so only the stored ones are visited.
  auto it = pendingEpochs.lower_bound(minKey);
  while (it != pendingEpochs.end() && it->first <= maxKey) {
    // Out of the map before anything is written, so that nothing a write sets off can touch it.
    const qint64 released = it->first;
    PendingEpoch epoch = std::move(it->second);
    it = pendingEpochs.erase(it);
    for (size_t i = 0; i < epoch.records.size(); ++i) {
      if (epoch.records[i].byteCount() > 0) {
        outputs[i].lastBytes = epoch.records[i].byteCount();
        outputs[i].lastStarts = epoch.records[i].starts.size();
      }
    }
    writeEpoch(epoch);
    ++counters.epochsReleased;
    int week = 0;
    double seconds = 0.0;
    kteGpsTime::now(week, seconds);
    counters.hasReleaseDelay = true;
    counters.lastReleaseDelaySeconds = double(kteEpochKeyMs(week, seconds) - released) / 1000.0;
  }
}

void kteSynchroniser::writeEpoch(PendingEpoch& epoch) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].on) {
      kteEpochOutput::Records none;
      outputs[i].output->writeEpoch(i < epoch.records.size() ? epoch.records[i] : none);
    }
  }
}
