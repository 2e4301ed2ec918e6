/*
 * Runs an event loop round by round on one epoll set, which holds a wake-up eventfd and an entry
 * per watched descriptor. Registering or unregistering a notifier recomputes the union of events
 * its descriptor is watched for. A round sleeps until a descriptor is ready, a timer is due or a
 * wake arrives, then queues the ready notifiers in pending, sends them their events and serves the
 * timers last. wakeUp() and interrupt() reach the thread through flags and the eventfd alone.
 */
#include "kteWorkerDispatcher.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

// The epoll event a notifier type waits for; hang-up and error wake every one.
std::uint32_t epollEvents(QSocketNotifier::Type type) {
  switch (type) {
    case QSocketNotifier::Read:
      return EPOLLIN;
    case QSocketNotifier::Write:
      return EPOLLOUT;
    case QSocketNotifier::Exception:
      return EPOLLPRI;
  }
  return 0;
}

// Limits one epoll_wait, not the set: epoll is used level-triggered, so of 300 ready descriptors
// the 44 left over are reported by later rounds.
constexpr int maxEventsPerWake = 256;

}  // namespace

kteWorkerDispatcher::kteWorkerDispatcher(QObject* parent) : kteDispatcherTimers(parent) {
  epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epollFd >= 0 && wakeFd >= 0) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wakeFd;
    ::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &event);
  }
  ready.resize(maxEventsPerWake);
}

kteWorkerDispatcher::~kteWorkerDispatcher() {
  if (wakeFd >= 0) {
    ::close(wakeFd);
  }
  if (epollFd >= 0) {
    ::close(epollFd);
  }
}

void kteWorkerDispatcher::wakeUp() {
  // Only the wake that turns the flag on writes; until it is cleared, further wakes cost no system
  // call.
  if (!woken.exchange(true)) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof(one));
  }
}

void kteWorkerDispatcher::interrupt() {
  interrupted.store(true);
  wakeUp();
}

bool kteWorkerDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
  Round round;
  if (!beginRound(flags, woken, round)) {
    return false;
  }
  const bool withTimers = round.withTimers;
  const bool withNotifiers = round.withNotifiers;
  const bool mayWait = round.mayWait;
  int waitMs = 0;
  if (mayWait) {
    // -1 sleeps without limit when no timer bounds the wait; otherwise 1200000 ns becomes (1200000
    // + 999999) / 1000000 = 2 ms.
    const std::int64_t ns = withTimers ? timeToFirst(nowNs()) : -1;
    // Rounded up: a wake a hair before the timer is due would only go round again.
    waitMs = ns < 0 ? -1 : int(std::min<std::int64_t>((ns + 999999) / 1000000, INT32_MAX));
  }
  int n = ::epoll_wait(epollFd, ready.data(), int(ready.size()), waitMs);
  if (n < 0) {
    n = 0;  // EINTR: a signal for another part of the program; the next round looks again
  }
  int events = 0;
  for (int i = 0; i < n; ++i) {
    if (ready[size_t(i)].data.fd == wakeFd) {
      // Reading sets the counter back to zero; left unread, it would keep the eventfd readable and
      // end every later wait at once.
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(wakeFd, &count, sizeof(count));
      woken.store(false);
      ++events;
    } else if (withNotifiers) {
      markReady(ready[size_t(i)]);
    }
  }
  // Counts a wake whose flag is set but whose write came too late for this epoll_wait; that write
  // ends the next one.
  if (woken.exchange(false)) {
    ++events;
  }
  while (withNotifiers && !pending.empty()) {
    QSocketNotifier* notifier = pending.front();
    pending.erase(pending.begin());
    QEvent event(QEvent::SockAct);
    QCoreApplication::sendEvent(notifier, &event);
    ++events;
  }
  if (withTimers) {
    events += activateTimers();
  }
  return events > 0;
}

void kteWorkerDispatcher::markReady(const epoll_event& event) {
  const auto it = watchedFds.find(event.data.fd);
  if (it == watchedFds.end()) {
    return;
  }
  const std::uint32_t always = EPOLLHUP | EPOLLERR;
  for (QSocketNotifier* notifier : it->second.notifiers) {
    if ((event.events & (epollEvents(notifier->type()) | always)) != 0 &&
        std::find(pending.begin(), pending.end(), notifier) == pending.end()) {
      pending.push_back(notifier);
    }
  }
}

void kteWorkerDispatcher::watch(int fd, Watched& watched) {
  std::uint32_t events = 0;
  for (const QSocketNotifier* notifier : watched.notifiers) {
    events |= epollEvents(notifier->type());
  }
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  // watched.events is what epoll was last told, 0 for a new entry: a first reader adds EPOLLIN, a
  // writer joining it modifies that to EPOLLIN | EPOLLOUT, and the last to leave deletes it.
  if (watched.events == 0 && events != 0) {
    if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0 && errno == EEXIST) {
      ::epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &event);
    }
  } else if (events == 0) {
    // A descriptor closed before its notifiers went has left the set already.
    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
  } else if (events != watched.events) {
    ::epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &event);
  }
  watched.events = events;
}

void kteWorkerDispatcher::registerSocketNotifier(QSocketNotifier* notifier) {
  const int fd = int(notifier->socket());
  if (fd < 0) {
    qWarning("QSocketNotifier: Internal error");
    return;
  }
  Watched& watched = watchedFds[fd];
  watched.notifiers.push_back(notifier);
  watch(fd, watched);
}

void kteWorkerDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier) {
  pending.erase(std::remove(pending.begin(), pending.end(), notifier), pending.end());
  const auto it = watchedFds.find(int(notifier->socket()));
  if (it == watchedFds.end()) {
    return;
  }
  std::vector<QSocketNotifier*>& list = it->second.notifiers;
  list.erase(std::remove(list.begin(), list.end(), notifier), list.end());
  // Must come before the erase: an emptied list gives a union of 0, which takes the descriptor out
  // of epoll.
  watch(it->first, it->second);
  if (list.empty()) {
    watchedFds.erase(it);
  }
}
