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

namespace {

// What a thread in line waits for, as its log line and its status say it.
enum class Lack { descriptors, thread };

struct WaitingThread {
  QPointer<QObject> thread;
  std::function<bool()> start;
  std::function<void(const QByteArray&)> log;
  std::function<void(const QByteArray&)> waiting;
  Lack lack;
};

QByteArray waitText(Lack lack) {
  return lack == Lack::descriptors ? QByteArrayLiteral("no file descriptor free")
                                   : QByteArrayLiteral("thread creation failed");
}

QByteArray startedText(Lack lack) {
  return lack == Lack::descriptors ? QByteArrayLiteral("Descriptors free again, stream started")
                                   : QByteArrayLiteral("Thread created, stream started");
}

// Said once when a thread begins to wait, or waits for something else than before.
QByteArray waitLine(Lack lack) {
  if (lack == Lack::descriptors) {
    return "No file descriptor free for this stream (the process may open " +
           QByteArray::number(qlonglong(kteResourceLimits::descriptorLimit())) +
           "); it starts once descriptors are free again";
  }
  return "Thread creation failed (no more threads or memory for one allowed to the process); it starts once "
         "the system allows, tried again every " +
         QByteArray::number(kteResourceLimits::retryMs / 1000) + " s";
}

std::deque<WaitingThread>& line() {
  static std::deque<WaitingThread> waiting;
  return waiting;
}

// Belongs to the application object, so that it goes with it.
QPointer<QTimer>& retryTimer() {
  static QPointer<QTimer> timer;
  return timer;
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
    WaitingThread& next = line().front();
    if (!next.start()) {
      // Those behind it would fail the same way; all wait for the next try.
      if (next.lack != Lack::thread) {
        next.lack = Lack::thread;
        next.log(waitLine(next.lack));
        next.waiting(waitText(next.lack));
      }
      return;
    }
    next.log(startedText(next.lack));
    line().pop_front();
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

void kteResourceLimits::startWhenFree(QObject* thread, std::function<bool()> start,
                                      std::function<void(const QByteArray&)> log,
                                      std::function<void(const QByteArray&)> waiting) {
  dropDeleted();
  if (!waiting) {
    waiting = [](const QByteArray&) {};
  }
  QCoreApplication* app = QCoreApplication::instance();
  // Without an event loop to retry from there is no waiting; the same holds outside the main
  // thread, which starts no stream threads.
  const bool canWait = app != nullptr && QThread::currentThread() == app->thread();
  // Behind others in line, a thread waits for what they wait for.
  Lack lack = line().empty() ? Lack::descriptors : line().back().lack;
  if (!canWait || (line().empty() && descriptorsFree(reservedDescriptors))) {
    if (start()) {
      return;
    }
    if (!canWait) {
      log("Thread creation failed (no more threads or memory for one allowed to the process); the stream does "
          "not run");
      waiting(waitText(Lack::thread));
      return;
    }
    lack = Lack::thread;
  }
  log(waitLine(lack));
  waiting(waitText(lack));
  line().push_back({thread, std::move(start), std::move(log), std::move(waiting), lack});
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

QByteArray kteResourceLimits::descriptorWaitLine() { return waitLine(Lack::descriptors); }

QByteArray kteResourceLimits::descriptorWaitReason() { return waitText(Lack::descriptors); }

QByteArray kteResourceLimits::descriptorsBackLine() { return startedText(Lack::descriptors); }
