#include "kteResourceLimits.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <utility>

#include "kteStreamDispatcher.h"

namespace {

struct WaitingThread {
  QPointer<QThread> thread;
  std::function<void(const QByteArray&)> log;
};

std::deque<WaitingThread>& line() {
  static std::deque<WaitingThread> waiting;
  return waiting;
}

// Belongs to the application object, so that it goes with it.
QPointer<QTimer>& retryTimer() {
  static QPointer<QTimer> timer;
  return timer;
}

// A stream thread sleeps in a dispatcher that holds no descriptor, so that it costs only its
// socket. A thread started again after it ended lost its dispatcher at its end and gets a new one.
void startStreamThread(QThread* thread) {
  if (thread->eventDispatcher() == nullptr) {
    thread->setEventDispatcher(new kteStreamDispatcher);
  }
  thread->start();
}

void dropDeleted() {
  while (!line().empty() && line().front().thread.isNull()) {
    line().pop_front();
  }
}

void startWaiting() {
  for (dropDeleted(); !line().empty(); dropDeleted()) {
    if (!kteResourceLimits::descriptorsFree(kteResourceLimits::reservedDescriptors)) {
      return;
    }
    WaitingThread next = std::move(line().front());
    line().pop_front();
    next.log("Descriptors free again, stream started");
    startStreamThread(next.thread);
  }
  if (retryTimer()) {
    retryTimer()->stop();
  }
}

}  // namespace

void kteResourceLimits::atLaunch(bool windowless) {
  raiseDescriptorLimit();
  // Read by the toolkit when it creates the application object and each thread's dispatcher.
  // Without the window, GLib's dispatcher buys nothing and costs a thread about 1.8 times as much
  // processor time per wake-up (bench/kte_load, when stream threads still used it); the window
  // keeps it, as desktop integration may rely on it. A QT_NO_GLIB the user set is left as it is.
  if (windowless) {
    ::setenv("QT_NO_GLIB", "1", 0);
  }
}

long kteResourceLimits::raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return -1;
  }
  // The soft limit is kept low by default for programs that still use select(), which cannot
  // watch a descriptor past 1023; the toolkit polls and has no such bound.
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    }
  }
  return limit.rlim_cur == RLIM_INFINITY ? LONG_MAX : long(limit.rlim_cur);
}

long kteResourceLimits::descriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return -1;
  }
  return limit.rlim_cur == RLIM_INFINITY ? LONG_MAX : long(limit.rlim_cur);
}

bool kteResourceLimits::descriptorsFree(int n) {
  // Counting the open descriptors would read a directory of thousands of entries; opening n and
  // closing them again takes microseconds and cannot be wrong about holes.
  int taken[256];
  n = std::min(n, int(sizeof(taken) / sizeof(taken[0])));
  if (n <= 0) {
    return true;
  }
  // The first one needs no file system, as a socket does not.
  taken[0] = ::eventfd(0, EFD_CLOEXEC);
  if (taken[0] < 0) {
    // Anything but the lack of descriptors says nothing about them.
    return errno != EMFILE && errno != ENFILE;
  }
  int got = 1;
  for (; got < n; ++got) {
    taken[got] = ::fcntl(taken[0], F_DUPFD_CLOEXEC, 0);
    if (taken[got] < 0) {
      break;
    }
  }
  for (int i = 0; i < got; ++i) {
    ::close(taken[i]);
  }
  return got == n;
}

void kteResourceLimits::startThread(QThread* thread, std::function<void(const QByteArray&)> log) {
  dropDeleted();
  QCoreApplication* app = QCoreApplication::instance();
  // Without an event loop to retry from there is no waiting; the same holds outside the main
  // thread, which starts no stream threads.
  const bool canWait = app != nullptr && QThread::currentThread() == app->thread();
  if (!canWait || (line().empty() && descriptorsFree(reservedDescriptors))) {
    startStreamThread(thread);
    return;
  }
  log("No file descriptor free for this stream (the process may open " +
      QByteArray::number(qlonglong(descriptorLimit())) + "); it starts once descriptors are free again");
  line().push_back({thread, std::move(log)});
  if (!retryTimer()) {
    retryTimer() = new QTimer(app);
    retryTimer()->setInterval(retryMs);
    QObject::connect(retryTimer(), &QTimer::timeout, app, &startWaiting);
  }
  if (!retryTimer()->isActive()) {
    retryTimer()->start();
  }
}

int kteResourceLimits::threadsWaiting() {
  int n = 0;
  for (const WaitingThread& waiting : line()) {
    n += waiting.thread.isNull() ? 0 : 1;
  }
  return n;
}
