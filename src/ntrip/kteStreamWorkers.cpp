#include "kteStreamWorkers.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>

#include "kteStream.h"
#include "kteStreamWorker.h"

namespace {
std::unique_ptr<kteStreamWorkers>& sharedPool() {
  static std::unique_ptr<kteStreamWorkers> pool;
  return pool;
}
}  // namespace

kteStreamWorkers::kteStreamWorkers(int count) {
  const int n = count > 0 ? count : std::max(QThread::idealThreadCount(), 1);
  workers.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    workers.push_back(std::make_unique<kteStreamWorker>());
  }
}

kteStreamWorkers::~kteStreamWorkers() {
  // Every worker is told first, so that all abort their sockets side by side; then each is joined.
  for (auto& worker : workers) {
    if (worker->isRunning()) {
      worker->endAll();
      worker->quit();
    }
  }
  workers.clear();
}

bool kteStreamWorkers::place(kteStream* stream) {
  if (stream->worker == nullptr) {
    stream->worker = workers[next].get();
    next = (next + 1) % workers.size();
  }
  kteStreamWorker* worker = stream->worker;
  if (!worker->start()) {
    return false;
  }
  static quint64 lastId = 0;
  stream->workerId = ++lastId;
  stream->placed = true;
  worker->post([worker, stream] { worker->add(stream); });
  return true;
}

int kteStreamWorkers::running() const {
  return int(std::count_if(workers.begin(), workers.end(), [](const auto& w) { return w->isRunning(); }));
}

kteStreamWorkers& kteStreamWorkers::shared() {
  if (!sharedPool()) {
    sharedPool() = std::make_unique<kteStreamWorkers>();
    // Gone with the application, while the toolkit still runs.
    qAddPostRoutine([] { sharedPool().reset(); });
  }
  return *sharedPool();
}
