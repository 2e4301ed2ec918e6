#include "kteStreamWorker.h"

#include <pthread.h>

#include <QTimerEvent>
#include <algorithm>
#include <chrono>

#include "kteStream.h"
#include "kteWorkerDispatcher.h"

qint64 kteStreamWorker::now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

kteStreamWorker::kteStreamWorker() {
  thread.setObjectName("stream worker");
  moveToThread(&thread);
}

kteStreamWorker::~kteStreamWorker() {
  if (thread.isRunning()) {
    endAll();
    quit();
    thread.wait();
  }
}

bool kteStreamWorker::start() {
  if (thread.isRunning()) {
    return true;
  }
  // A worker waits in epoll (kteWorkerDispatcher); the thread's dispatcher is the thread's, and
  // one lost to a failed start is made again for the next.
  if (thread.eventDispatcher() == nullptr) {
    auto* dispatcher = new kteWorkerDispatcher;
    if (!dispatcher->isValid()) {
      delete dispatcher;
      return false;
    }
    thread.setEventDispatcher(dispatcher);
  }
  thread.start();
  // The toolkit only warns when the system refuses a thread and leaves it ready to start again.
  if (!thread.isRunning()) {
    return false;
  }
  post([this] {
    if (pthread_getcpuclockid(pthread_self(), &cpuClock) == 0) {
      hasCpuClock = true;
    }
  });
  return true;
}

bool kteStreamWorker::cpuTime(std::timespec& used) const {
  return hasCpuClock && thread.isRunning() && clock_gettime(cpuClock, &used) == 0;
}

void kteStreamWorker::post(std::function<void()> call) {
  QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void kteStreamWorker::quit() {
  post([this] {
    timer.stop();
    thread.quit();
  });
}

void kteStreamWorker::add(kteStream* stream) {
  const quint64 id = stream->workerId;
  streams.emplace(id, stream);
  stream->begin();
}

void kteStreamWorker::remove(quint64 id) {
  if (streams.erase(id) > 0) {
    --streamCount;
  }
}

kteStream* kteStreamWorker::find(quint64 id) const {
  const auto it = streams.find(id);
  return it == streams.end() ? nullptr : it->second;
}

void kteStreamWorker::wakeAt(quint64 id, qint64 due) {
  wakes.push({due, id});
  if (timerDue < 0 || due < timerDue) {
    armTimer();
  }
}

void kteStreamWorker::armTimer() {
  if (wakes.empty()) {
    timer.stop();
    timerDue = -1;
    return;
  }
  timerDue = wakes.top().due;
  timer.start(int(std::max<qint64>(timerDue - now(), 0)), Qt::PreciseTimer, this);
}

void kteStreamWorker::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer.timerId()) {
    QObject::timerEvent(event);
    return;
  }
  timer.stop();
  timerDue = -1;
  const qint64 t = now();
  while (!wakes.empty() && wakes.top().due <= t) {
    const Wake wake = wakes.top();
    wakes.pop();
    // A wake the stream no longer waits for (it was woken earlier, or it ended) is dropped.
    kteStream* stream = find(wake.id);
    if (stream != nullptr && stream->wakeAt == wake.due) {
      stream->onDeadline(t);
    }
  }
  if (timerDue < 0) {
    armTimer();
  }
}

void kteStreamWorker::endAll() {
  // Called from the owning thread before the join: the stop reaches the worker as one queued
  // call that aborts every socket, whatever each stream waits for.
  post([this] {
    // In the order they were placed: the pool's owner deletes them in that order as they end.
    std::vector<std::pair<quint64, kteStream*>> all(streams.begin(), streams.end());
    std::sort(all.begin(), all.end());
    for (const auto& entry : all) {
      entry.second->end(false);
    }
    wakes = {};
  });
}
