#ifndef KTEDISPATCHERTIMERS_H
#define KTEDISPATCHERTIMERS_H

#include <QAbstractEventDispatcher>
#include <QList>
#include <atomic>
#include <cstdint>
#include <vector>

// The timers of KTE's event dispatcher (kteWorkerDispatcher), and the start of its rounds of
// processEvents: timers each kept to the millisecond on the monotonic clock,
// delivered as a timer event, one that is late by more than its interval not made up for. The
// dispatcher asks timeToFirst() how long it may sleep and calls activateTimers() after each
// sleep. Used in the dispatcher's thread only, but for interrupted.
class kteDispatcherTimers : public QAbstractEventDispatcher {
  Q_OBJECT

 public:
  // Nanoseconds on the monotonic clock.
  static std::int64_t nowNs();

  void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) override;
  bool unregisterTimer(int timerId) override;
  bool unregisterTimers(QObject* object) override;
  QList<TimerInfo> registeredTimers(QObject* object) const override;
  int remainingTime(int timerId) override;

 protected:
  explicit kteDispatcherTimers(QObject* parent = nullptr) : QAbstractEventDispatcher(parent) {}
  // What one round of processEvents may do.
  struct Round {
    bool withTimers = true;
    bool withNotifiers = true;
    bool mayWait = false;  // sleep until something happens (no wake is pending)
  };
  // Begins a round: the posted events sent, what the flags allow, aboutToBlock when it may sleep.
  // False when an interrupt came: the round ends there.
  bool beginRound(QEventLoop::ProcessEventsFlags flags, const std::atomic<bool>& woken, Round& round);
  // Nanoseconds to the first timer, or -1 when none is set.
  std::int64_t timeToFirst(std::int64_t now) const;
  // Delivers the timers due; returns how many (zero-interval timers not counted).
  int activateTimers();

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

 protected:
  // Set by interrupt() from any thread; cleared at the start of each round.
  std::atomic<bool> interrupted{false};

 private:
  std::uint64_t nextSerial = 0;
};

#endif
