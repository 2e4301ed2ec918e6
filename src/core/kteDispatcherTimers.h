#ifndef KTEDISPATCHERTIMERS_H
#define KTEDISPATCHERTIMERS_H

#include <QAbstractEventDispatcher>
#include <QList>
#include <cstdint>
#include <vector>

// The timers of one of KTE's event dispatchers (kteStreamDispatcher, kteWorkerDispatcher): each
// kept to the millisecond on the monotonic clock, delivered as a timer event, one that is late
// by more than its interval not made up for. Used in the dispatcher's thread only.
class kteDispatcherTimers {
 public:
  // Nanoseconds on the monotonic clock.
  static std::int64_t nowNs();

  void add(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object);
  bool remove(int timerId);
  bool removeAll(QObject* object);
  QList<QAbstractEventDispatcher::TimerInfo> of(QObject* object) const;
  int remainingTime(int timerId) const;
  // Nanoseconds to the first timer, or -1 when none is set.
  std::int64_t timeToFirst(std::int64_t now) const;
  // Delivers the timers due; returns how many (zero-interval timers not counted).
  int activate();
  bool empty() const { return timers.empty(); }

 private:
  struct Timer {
    int id;
    qint64 intervalMs;
    Qt::TimerType type;
    QObject* object;
    // Nanoseconds on the monotonic clock.
    std::int64_t due;
    // Tells a registration from a later one that reuses its id.
    std::uint64_t serial;
    // Set while its event is being delivered: a nested round does not deliver it again.
    bool delivering;
  };
  Timer* find(std::uint64_t serial);

  std::vector<Timer> timers;
  std::uint64_t nextSerial = 0;
};

#endif
