#include "kteStreamDispatcher.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

// Does nothing: its arrival alone ends the ppoll the thread sleeps in.
void onWakeSignal(int) {}

// The highest real-time signal that no one handles yet, taken for the process once.
int chooseWakeSignal() {
  struct sigaction mine {};
  mine.sa_handler = onWakeSignal;
  sigemptyset(&mine.sa_mask);
  mine.sa_flags = SA_RESTART;
  for (int sig = SIGRTMAX; sig > SIGRTMIN; --sig) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_DFL &&
        ::sigaction(sig, &mine, nullptr) == 0) {
      return sig;
    }
  }
  // Every one taken: the top one is still blocked wherever it is not meant to arrive.
  ::sigaction(SIGRTMAX, &mine, nullptr);
  return SIGRTMAX;
}

// Which readiness a notifier of each type answers to; a hang-up or an error makes a read or a
// write return at once, so it is told to those too.
short pollEvents(QSocketNotifier::Type type) {
  switch (type) {
    case QSocketNotifier::Read:
      return POLLIN;
    case QSocketNotifier::Write:
      return POLLOUT;
    case QSocketNotifier::Exception:
      return POLLPRI;
  }
  return 0;
}

}  // namespace

int kteStreamDispatcher::wakeSignal() {
  static const int sig = chooseWakeSignal();
  return sig;
}

kteStreamDispatcher::kteStreamDispatcher(QObject* parent) : kteDispatcherTimers(parent) { wakeSignal(); }

kteStreamDispatcher::~kteStreamDispatcher() {
  bool mine = false;
  {
    std::lock_guard<std::mutex> lock(threadMutex);
    mine = attached && pthread_equal(thread, pthread_self()) != 0;
  }
  if (mine) {
    detach();
  }
}

void kteStreamDispatcher::startingUp() { attach(); }

void kteStreamDispatcher::closingDown() { detach(); }

void kteStreamDispatcher::attach() {
  if (attached) {
    return;
  }
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, wakeSignal());
  pthread_sigmask(SIG_BLOCK, &wake, &maskBefore);
  sleepMask = maskBefore;
  sigdelset(&sleepMask, wakeSignal());
  std::lock_guard<std::mutex> lock(threadMutex);
  thread = pthread_self();
  processId = ::getpid();
  threadId = pid_t(::syscall(SYS_gettid));
  attached = true;
}

void kteStreamDispatcher::detach() {
  {
    std::lock_guard<std::mutex> lock(threadMutex);
    if (!attached) {
      return;
    }
    attached = false;
  }
  // No signal is sent from here on; one sent before may still wait (signalSent tells). It is
  // taken, so that the thread's mask goes back to what it was with nothing of this dispatcher's
  // left pending.
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, wakeSignal());
  const timespec none{0, 0};
  while (signalSent.load() && ::sigtimedwait(&wake, nullptr, &none) == wakeSignal()) {
    signalSent = false;
  }
  if (sigismember(&maskBefore, wakeSignal()) == 0) {
    pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
  }
  sleeping = false;
  signalSent = false;
}

void kteStreamDispatcher::wakeUp() {
  woken.store(true);
  // The thread sets sleeping before its last look at woken: either it sees this wake there, or
  // this sees it about to sleep and signals. One signal at a time is enough to end a sleep, and
  // keeps real-time signals from queueing up.
  if (sleeping.load() && !signalSent.exchange(true)) {
    std::lock_guard<std::mutex> lock(threadMutex);
    // A real-time signal is refused when the user's queue of pending signals is full (each
    // sleeping thread holds one at most): the next wake tries again, and a stream thread's own
    // waits end within kteStop's backstop meanwhile.
    // While attached the thread has not closed down, so its id still names it.
    if (!attached || ::syscall(SYS_tgkill, processId, threadId, wakeSignal()) != 0) {
      signalSent = false;
    }
  }
}

void kteStreamDispatcher::interrupt() {
  interrupted.store(true);
  wakeUp();
}

bool kteStreamDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
  attach();
  Round round;
  if (!beginRound(flags, woken, round)) {
    return false;
  }
  const bool withTimers = round.withTimers;
  const bool withNotifiers = round.withNotifiers;
  const bool mayWait = round.mayWait;

  polled.clear();
  if (withNotifiers) {
    for (const Notifier& n : notifiers) {
      auto same = std::find_if(polled.begin(), polled.end(), [&n](const pollfd& p) { return p.fd == n.fd; });
      if (same == polled.end()) {
        polled.push_back({n.fd, n.events, 0});
      } else {
        same->events |= n.events;
      }
    }
  }

  std::int64_t waitNs = 0;
  if (mayWait) {
    waitNs = withTimers ? timeToFirst(nowNs()) : -1;
  }
  if (waitNs != 0) {
    sleeping.store(true);
    if (woken.load()) {
      waitNs = 0;
    }
  }
  timespec timeout{time_t(waitNs / 1000000000), long(waitNs % 1000000000)};
  const int ready = ::ppoll(polled.data(), nfds_t(polled.size()), waitNs < 0 ? nullptr : &timeout, &sleepMask);
  const int pollErrno = errno;
  sleeping.store(false);
  if (ready < 0 && pollErrno == EINTR && signalSent.load()) {
    // The signal that ended this sleep is taken; another wake may signal again.
    sigset_t waiting;
    if (sigpending(&waiting) == 0 && sigismember(&waiting, wakeSignal()) == 0) {
      signalSent = false;
    }
  }

  int events = woken.exchange(false) ? 1 : 0;
  if (ready > 0 && withNotifiers) {
    events += markPending();
  }
  if (withNotifiers) {
    events += activateNotifiers();
  }
  if (withTimers) {
    events += activateTimers();
  }
  return events > 0;
}

int kteStreamDispatcher::markPending() {
  int marked = 0;
  std::vector<QSocketNotifier*> invalid;
  for (const Notifier& n : notifiers) {
    auto p = std::find_if(polled.begin(), polled.end(), [&n](const pollfd& q) { return q.fd == n.fd; });
    if (p == polled.end() || p->revents == 0) {
      continue;
    }
    if ((p->revents & POLLNVAL) != 0) {
      invalid.push_back(n.notifier);
      continue;
    }
    if ((p->revents & (n.events | POLLHUP | POLLERR)) != 0 &&
        std::find(pending.begin(), pending.end(), n.notifier) == pending.end()) {
      pending.push_back(n.notifier);
      ++marked;
    }
  }
  // A descriptor closed under its notifier would make every sleep end at once; as the toolkit's
  // own dispatcher does, the notifier is switched off (its owner sees the socket fail anyway).
  for (QSocketNotifier* notifier : invalid) {
    qWarning("QSocketNotifier: Invalid socket %d, disabling", int(notifier->socket()));
    notifier->setEnabled(false);
  }
  return marked;
}

int kteStreamDispatcher::activateNotifiers() {
  int sent = 0;
  // Taken one at a time from the front: a slot may unregister the others (they leave the list)
  // or process events itself (a nested round delivers the rest).
  while (!pending.empty()) {
    QSocketNotifier* notifier = pending.front();
    pending.erase(pending.begin());
    QEvent event(QEvent::SockAct);
    QCoreApplication::sendEvent(notifier, &event);
    ++sent;
  }
  return sent;
}

void kteStreamDispatcher::registerSocketNotifier(QSocketNotifier* notifier) {
  const int fd = int(notifier->socket());
  if (fd < 0) {
    qWarning("QSocketNotifier: Internal error");
    return;
  }
  notifiers.push_back({notifier, fd, pollEvents(notifier->type())});
}

void kteStreamDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier) {
  notifiers.erase(std::remove_if(notifiers.begin(), notifiers.end(),
                                 [notifier](const Notifier& n) { return n.notifier == notifier; }),
                  notifiers.end());
  pending.erase(std::remove(pending.begin(), pending.end(), notifier), pending.end());
}
