#include "kteDispatcherTimers.h"

#include <time.h>

#include <QCoreApplication>
#include <QTimerEvent>
#include <algorithm>
#include <utility>

namespace {
constexpr std::int64_t nsPerMs = 1000000;
}  // namespace

bool kteDispatcherTimers::beginRound(QEventLoop::ProcessEventsFlags flags, const std::atomic<bool>& woken,
                                     Round& round) {
  interrupted.store(false);
  emit awake();
  QCoreApplication::sendPostedEvents();
  round.withTimers = !flags.testFlag(QEventLoop::X11ExcludeTimers);
  round.withNotifiers = !flags.testFlag(QEventLoop::ExcludeSocketNotifiers);
  round.mayWait = flags.testFlag(QEventLoop::WaitForMoreEvents) && !woken.load() && !interrupted.load();
  if (round.mayWait) {
    emit aboutToBlock();
  }
  return !interrupted.load();
}

std::int64_t kteDispatcherTimers::nowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void kteDispatcherTimers::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) {
  interval = std::max<qint64>(interval, 0);
  timers.push_back({timerId, interval, timerType, object, nowNs() + interval * nsPerMs, nextSerial++, false});
}

bool kteDispatcherTimers::unregisterTimer(int timerId) {
  const auto it = std::find_if(timers.begin(), timers.end(), [timerId](const Timer& t) { return t.id == timerId; });
  if (it == timers.end()) {
    return false;
  }
  timers.erase(it);
  return true;
}

bool kteDispatcherTimers::unregisterTimers(QObject* object) {
  const auto before = timers.size();
  timers.erase(std::remove_if(timers.begin(), timers.end(), [object](const Timer& t) { return t.object == object; }),
               timers.end());
  return timers.size() != before;
}

QList<QAbstractEventDispatcher::TimerInfo> kteDispatcherTimers::registeredTimers(QObject* object) const {
  QList<QAbstractEventDispatcher::TimerInfo> list;
  for (const Timer& t : timers) {
    if (t.object == object) {
      list.append(QAbstractEventDispatcher::TimerInfo(t.id, int(t.intervalMs), t.type));
    }
  }
  return list;
}

int kteDispatcherTimers::remainingTime(int timerId) {
  const auto it = std::find_if(timers.begin(), timers.end(), [timerId](const Timer& t) { return t.id == timerId; });
  if (it == timers.end()) {
    return -1;
  }
  const std::int64_t left = it->due - nowNs();
  return left <= 0 ? 0 : int((left + nsPerMs - 1) / nsPerMs);
}

kteDispatcherTimers::Timer* kteDispatcherTimers::find(std::uint64_t serial) {
  const auto it = std::find_if(timers.begin(), timers.end(), [serial](const Timer& t) { return t.serial == serial; });
  return it == timers.end() ? nullptr : &*it;
}

std::int64_t kteDispatcherTimers::timeToFirst(std::int64_t now) const {
  std::int64_t first = -1;
  for (const Timer& t : timers) {
    // A timer whose event is being delivered waits for the outer round, not this one.
    if (t.delivering) {
      continue;
    }
    const std::int64_t left = std::max<std::int64_t>(t.due - now, 0);
    first = first < 0 ? left : std::min(first, left);
  }
  return first;
}

int kteDispatcherTimers::activateTimers() {
  if (timers.empty()) {
    return 0;
  }
  const std::int64_t now = nowNs();
  // The timers due now, earliest first. One registered or restarted by a timer event is not
  // among them: it is looked at in the next round.
  std::vector<std::pair<std::int64_t, std::uint64_t>> due;
  for (const Timer& t : timers) {
    if (t.due <= now && !t.delivering) {
      due.emplace_back(t.due, t.serial);
    }
  }
  std::sort(due.begin(), due.end());
  int sent = 0;
  for (const auto& [when, serial] : due) {
    Timer* t = find(serial);
    // Gone, restarted or in delivery since the list was made (by an earlier timer's event).
    if (t == nullptr || t->due != when || t->delivering) {
      continue;
    }
    const std::int64_t interval = t->intervalMs * nsPerMs;
    t->due += interval;
    if (t->due <= now && interval > 0) {
      // Late by more than an interval: the missed ones are not made up for.
      t->due = now + interval;
    } else if (interval == 0) {
      t->due = now;
    }
    if (interval > 0) {
      ++sent;
    }
    t->delivering = true;
    QTimerEvent event(t->id);
    QObject* object = t->object;
    // The event may register, unregister or delete anything, this timer and its object too.
    QCoreApplication::sendEvent(object, &event);
    if (Timer* still = find(serial)) {
      still->delivering = false;
    }
  }
  return sent;
}
