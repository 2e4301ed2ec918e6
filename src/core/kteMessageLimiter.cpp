#include "kteMessageLimiter.h"

#include <algorithm>
#include <limits>

#include "kteClock.h"

kteMessageLimiter::kteMessageLimiter(qint64 intervalMs) : intervalMs(std::max<qint64>(intervalMs, 1)) {}

qint64 kteMessageLimiter::nowMs() { return kteClock::nowMs(); }

bool kteMessageLimiter::admit(const QByteArray& key, double value, const Describe& describe) {
  const qint64 now = nowMs();
  auto it = entries.find(key);
  // A clock set back makes the interval start again rather than last for ever.
  if (it == entries.end() || now < it->since || (now - it->since >= intervalMs && it->held.count == 0)) {
    Entry& entry = entries[key];
    entry = Entry();
    entry.since = now;
    entry.describe = describe;
    nextDueMs = std::min(nextDueMs, now + intervalMs);
    return true;
  }
  Summary& held = it->held;
  if (held.count == 0) {
    held.lowest = held.highest = value;
  } else {
    held.lowest = std::min(held.lowest, value);
    held.highest = std::max(held.highest, value);
  }
  ++held.count;
  return false;
}

QByteArray kteMessageLimiter::summaryOf(Entry& entry, qint64 now) {
  entry.held.seconds = (std::max(now - entry.since, qint64(0)) + 500) / 1000;
  const QByteArray line = entry.describe ? entry.describe(entry.held) : QByteArray();
  // The next interval begins now: what comes in it is counted again, one summary an interval.
  entry.since = now;
  entry.held = Summary();
  return line;
}

QByteArray kteMessageLimiter::rangeText(const Summary& summary) {
  const qint64 low = qRound64(summary.lowest);
  const qint64 high = qRound64(summary.highest);
  return low == high ? QByteArray::number(low) : QByteArray::number(low) + " to " + QByteArray::number(high);
}

QList<QByteArray> kteMessageLimiter::due() {
  QList<QByteArray> lines;
  const qint64 now = nowMs();
  // Called for every message: the table is walked only when an interval has ended (or the
  // clock went back).
  if (now < nextDueMs && now >= lastMs) {
    lastMs = now;
    return lines;
  }
  lastMs = now;
  nextDueMs = std::numeric_limits<qint64>::max();
  for (auto it = entries.begin(); it != entries.end();) {
    if (now - it->since >= intervalMs || now < it->since) {
      if (it->held.count == 0) {
        it = entries.erase(it);  // quiet for a whole interval
        continue;
      }
      lines.append(summaryOf(*it, now));
    }
    nextDueMs = std::min(nextDueMs, it->since + intervalMs);
    ++it;
  }
  return lines;
}
