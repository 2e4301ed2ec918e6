#ifndef KTESTARTPLAN_H
#define KTESTARTPLAN_H

#include <QList>
#include <QString>
#include <QStringList>

// The order and pace in which the pipeline starts its streams. Streams to different casters start
// side by side; those to one caster at startRate streams a second, so that a caster is not asked
// for thousands of mountpoints in the same instant.
//
// The k-th stream of each caster (in the order of the settings, from 0) falls due k / rate seconds
// after the start. The pipeline asks from a timer what has fallen due; streams due at the same
// time start caster by caster, the casters in the order of their first entry. A call that comes
// late (a busy event loop) starts what fell due meanwhile, but no more than a tenth of a second's
// worth of each caster at once: the start catches up without a burst.
class kteStartPlan {
 public:
  // casters: for each stream, in the order of the settings, the caster it is fetched from.
  // startRate: streams a second per caster (0 or less: defaultRate).
  kteStartPlan(const QStringList& casters, int startRate);
  kteStartPlan() : kteStartPlan({}, 0) {}

  // How often to ask: the time between two streams of one caster, from 1 ms to 1 s.
  int intervalMs() const { return interval; }
  // The positions (in casters) of the streams due elapsedMs after the start and not given yet.
  QList<int> dueBy(qint64 elapsedMs);
  bool done() const { return given == total; }

  // 20 a second per caster: 10,000 streams spread over ten casters are up within a minute, and
  // a caster of a few hundred mountpoints is asked for them over some seconds.
  static constexpr int defaultRate = 20;
  static int effectiveRate(int startRate) { return startRate > 0 ? startRate : defaultRate; }

 private:
  QList<QList<int>> queues;  // per caster, its streams in order
  QList<int> next;           // per caster, the first of its streams not given yet
  int rate = defaultRate;
  int interval = 0;
  int burst = 1;  // most streams of one caster given at once
  int total = 0;
  int given = 0;
};

#endif
