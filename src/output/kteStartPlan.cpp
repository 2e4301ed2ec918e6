#include "kteStartPlan.h"

#include <QHash>
#include <algorithm>
#include <climits>
#include <cmath>

kteStartPlan::kteStartPlan(const QStringList& casters, int startRate) : rate(effectiveRate(startRate)) {
  QHash<QString, int> queueOf;
  for (int i = 0; i < casters.size(); ++i) {
    auto it = queueOf.find(casters[i]);
    if (it == queueOf.end()) {
      it = queueOf.insert(casters[i], int(queues.size()));
      queues.append(QList<int>());
      next.append(0);
    }
    queues[*it].append(i);
  }
  total = int(casters.size());
  interval = std::clamp(int(std::lround(1000.0 / rate)), 1, 1000);
  burst = std::max(1, rate / 10);
}

QList<int> kteStartPlan::dueBy(qint64 elapsedMs) {
  // Streams of one caster fall due one after the other; the k-th of every caster at the same time.
  const qint64 dueCount = std::max<qint64>(elapsedMs, 0) * rate / 1000 + 1;
  int from = INT_MAX;  // the lowest k given in this call
  int upTo = 0;        // the highest, plus one
  QList<int> ends;
  ends.reserve(queues.size());
  for (int q = 0; q < queues.size(); ++q) {
    const qint64 end = std::min<qint64>({qint64(queues[q].size()), dueCount, qint64(next[q]) + burst});
    ends.append(int(std::max<qint64>(end, next[q])));
    if (ends[q] > next[q]) {
      from = std::min(from, next[q]);
      upTo = std::max(upTo, ends[q]);
    }
  }
  QList<int> due;
  for (int k = from; k < upTo; ++k) {
    for (int q = 0; q < queues.size(); ++q) {
      if (k >= next[q] && k < ends[q]) {
        due.append(queues[q][k]);
      }
    }
  }
  for (int q = 0; q < queues.size(); ++q) {
    next[q] = ends[q];
  }
  given += int(due.size());
  return due;
}
