/*
 * Gives the time from one of two sources: a pinned instant while one is set, otherwise the system
 * clock plus a shift that starts at 0.
 */
#include "kteClock.h"

#include <atomic>

namespace {
// Both read from every stream thread; plain atomics keep the seam lock-free.
std::atomic<bool> fixedSet{false};
std::atomic<qint64> fixedMs{0};
std::atomic<qint64> offsetMs{0};
}  // namespace

QDateTime kteClock::nowUtc() { return QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::UTC); }

qint64 kteClock::nowMs() {
  if (fixedSet.load()) {
    return fixedMs.load();
  }
  return QDateTime::currentMSecsSinceEpoch() + offsetMs.load();
}

QDateTime kteClock::nowLocal() { return nowUtc().toLocalTime(); }

void kteClock::setFixed(const QDateTime& utc) {
  if (!utc.isValid()) {
    fixedSet = false;
    return;
  }
  // The instant is stored before the flag is raised, so a thread that sees it raised finds the
  // value.
  fixedMs = utc.toMSecsSinceEpoch();
  fixedSet = true;
}

void kteClock::setOffsetMs(qint64 offset) { offsetMs = offset; }

void kteClock::reset() {
  fixedSet = false;
  offsetMs = 0;
}
