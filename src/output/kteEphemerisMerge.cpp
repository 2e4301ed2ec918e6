/*
 * Merges the broadcast ephemerides of the streams: newEphemerides passes each set to admit, which
 * judges it against what the satellite's entry remembers and hands a new one to the outputs in the
 * order they were added. stop ends the outputs and closes admit for good.
 */
#include "kteEphemerisMerge.h"

#include <QMetaType>
#include <algorithm>
#include <cmath>

namespace {
// Issues of data remembered per satellite: a stream may still send the set before the newest
// one's (its toe is the same for a new upload), and those repeats are dropped too.
constexpr size_t keptIssues = 8;

// Weeks and seconds on one millisecond scale, so that sets compare across a week change: week
// 2300, second 7200 gives 1391047200000.
qint64 toeMs(const kteEphemeris& eph) {
  return qint64{eph.toeWeek} * 604800000LL + std::llround(eph.toeSeconds * 1000);
}
}  // namespace

kteEphemerisMerge::kteEphemerisMerge(QObject* parent) : QObject(parent) {
  qRegisterMetaType<QList<kteEphemeris>>("QList<kteEphemeris>");
}

kteEphemerisMerge::~kteEphemerisMerge() { stop(false); }

QList<QByteArray> kteEphemerisMerge::openingErrors() const {
  QList<QByteArray> errors;
  for (const auto& output : outputs) {
    if (!output->openingError().isEmpty()) {
      errors.append(output->openingError());
    }
  }
  return errors;
}

bool kteEphemerisMerge::admit(const kteEphemeris& eph) {
  if (stopped) {
    return false;
  }
  Satellite& sat = satellites[eph.satelliteKey()];
  const uint64_t issue = eph.issueKey();
  const qint64 toe = toeMs(eph);
  // The empty check lets a satellite's first set in whatever its toe. An equal toe passes if its
  // issue is not remembered, as an upload may change the data alone.
  if (!sat.issues.empty() &&
      (toe < sat.newestToeMs || std::find(sat.issues.begin(), sat.issues.end(), issue) != sat.issues.end())) {
    ++dropped;
    return false;
  }
  sat.newestToeMs = std::max(sat.newestToeMs, toe);
  sat.issues.push_back(issue);
  if (sat.issues.size() > keptIssues) {
    sat.issues.pop_front();
  }
  ++passed;
  for (const auto& output : outputs) {
    output->newEphemeris(eph);
  }
  return true;
}

void kteEphemerisMerge::newEphemerides(QByteArray staID, QList<kteEphemeris> sets) {
  (void)staID;
  for (const kteEphemeris& eph : sets) {
    admit(eph);
  }
}

void kteEphemerisMerge::stop(bool handOver) {
  // Makes a second call harmless: the destructor's stop(false) does nothing after an earlier
  // stop(true).
  if (stopped) {
    return;
  }
  stopped = true;
  for (const auto& output : outputs) {
    output->stop(handOver);
  }
}
