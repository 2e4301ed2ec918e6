/*
 * Spreads streams over worker threads that start only when a stream needs them. place() picks a
 * worker through choose(), starts its thread if necessary, and hands the stream over as a queued
 * call, so the stream begins in the worker's thread. The choice rests on each worker's load and on
 * the processor share busy() measures between looks, kept in samples under the worker's index.
 */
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

kteStreamWorkers::kteStreamWorkers(int count, int perWorkerLimit) : filling(count <= 0), perWorker(perWorkerLimit) {
  const int n = count > 0 ? count : std::max(QThread::idealThreadCount(), 1);
  workers.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    workers.push_back(std::make_unique<kteStreamWorker>());
  }
  samples.resize(size_t(n));
}

kteStreamWorkers::~kteStreamWorkers() {
  // Every worker is told first, so that all abort their sockets side by side; then each is joined.
  endAll();
  // The quit is queued behind the ending of the streams, so each loop stops only after its sockets
  // are aborted; clear() then joins the threads.
  for (auto& worker : workers) {
    if (worker->isRunning()) {
      worker->quit();
    }
  }
  workers.clear();
}

void kteStreamWorkers::endAll() {
  for (auto& worker : workers) {
    if (worker->isRunning()) {
      worker->endAll();
    }
  }
}

bool kteStreamWorkers::place(kteStream* stream) {
  // In turn mode a stream that could not start keeps its worker, so trying it again does not use
  // up another turn.
  if (stream->worker == nullptr || filling) {
    stream->worker = choose();
  }
  kteStreamWorker* worker = stream->worker;
  if (!worker->start()) {
    // Filling, a worker already running takes it rather than leave it waiting.
    worker = filling ? leastBusy() : nullptr;
    if (worker == nullptr) {
      return false;
    }
    stream->worker = worker;
  }
  // Wakes and removals find a stream by this number; it is never reused, so a late wake cannot
  // reach a newer stream.
  static quint64 lastId = 0;
  stream->workerId = ++lastId;
  stream->placed = true;
  // Counted before the add is queued, so the next choose() already sees this stream.
  worker->placing();
  worker->post([worker, stream] { worker->add(stream); });
  return true;
}

kteStreamWorker* kteStreamWorkers::choose() {
  if (!filling) {
    kteStreamWorker* worker = workers[next].get();
    next = (next + 1) % workers.size();
    return worker;
  }
  for (size_t i = 0; i < workers.size(); ++i) {
    if (!workers[i]->isRunning()) {
      return workers[i].get();  // the next one, started for this stream
    }
    if (workers[i]->load() < perWorker && busy(i) < busyShare) {
      return workers[i].get();
    }
  }
  return leastBusy();
}

kteStreamWorker* kteStreamWorkers::leastBusy() {
  kteStreamWorker* best = nullptr;
  double bestShare = 0.0;
  for (size_t i = 0; i < workers.size(); ++i) {
    if (!workers[i]->isRunning()) {
      continue;
    }
    const double share = busy(i);
    // Equal shares, such as 0.0 for workers not yet measured, are decided by the smaller load.
    if (best == nullptr || share < bestShare || (share == bestShare && workers[i]->load() < best->load())) {
      best = workers[i].get();
      bestShare = share;
    }
  }
  return best;
}

double kteStreamWorkers::busy(size_t i) {
  Sample& sample = samples[i];
  std::timespec wall{};
  std::timespec cpu{};
  clock_gettime(CLOCK_MONOTONIC, &wall);
  if (!workers[i]->cpuTime(cpu)) {
    return sample.share;
  }
  const auto seconds = [](const std::timespec& t) { return double(t.tv_sec) + double(t.tv_nsec) * 1e-9; };
  const double elapsed = seconds(wall) - seconds(sample.wall);
  // The first look only sets the starting point, and the share stays 0.0.
  if (sample.wall.tv_sec == 0) {
    sample.wall = wall;
    sample.cpu = cpu;
  } else if (elapsed >= 1.0) {
    // 0.4 s of processor time over 2 s gives 0.2, below busyShare, so the worker may take more.
    sample.share = (seconds(cpu) - seconds(sample.cpu)) / elapsed;
    sample.wall = wall;
    sample.cpu = cpu;
  }
  return sample.share;
}

int kteStreamWorkers::running() const {
  return int(std::count_if(workers.begin(), workers.end(), [](const auto& w) { return w->isRunning(); }));
}

int kteStreamWorkers::streamsOn(int i) const { return workers[size_t(i)]->load(); }

kteStreamWorkers& kteStreamWorkers::shared() {
  if (!sharedPool()) {
    sharedPool() = std::make_unique<kteStreamWorkers>();
    // Gone with the application, while the toolkit still runs.
    qAddPostRoutine([] { sharedPool().reset(); });
  }
  return *sharedPool();
}
