#ifndef KTESTREAMWORKERS_H
#define KTESTREAMWORKERS_H

#include <ctime>
#include <memory>
#include <vector>

class kteStream;
class kteStreamWorker;

// The pool of worker threads the streams run on: a few event loops, each multiplexing the
// sockets of many streams. A worker's thread is made when its first stream comes, and a thread
// the system will not create keeps that stream waiting, logged and tried again
// (kteResourceLimits), unless another worker runs and can take it.
//
// How streams are placed:
// - streamWorkers N (N > 0): N workers, the streams spread over them in turn as they start.
// - streamWorkers 0, the default: a worker takes the starting streams until it holds
//   streamsPerWorker of them or its thread used more than busyShare of a core over its last
//   second; then the next one starts, up to one per core; with all of them started, the least
//   busy takes the stream. A worker whose streams are nearly idle between their messages spends
//   most of its time being woken, once for each message: filled, it takes several per wake
//   (docs/performance.md has the measurements).
//
// Destroying the pool stops every stream at once: one queued call per worker aborts all its
// sockets, then the workers are joined; no stream does any blocking work on the way.
//
// Used from the main thread.
class kteStreamWorkers {
 public:
  static constexpr int streamsPerWorker = 5000;
  static constexpr double busyShare = 0.25;

  // count 0: up to one worker per core, each filled with up to perWorker streams before the next
  // starts.
  explicit kteStreamWorkers(int count = 0, int perWorker = streamsPerWorker);
  ~kteStreamWorkers();
  kteStreamWorkers(const kteStreamWorkers&) = delete;
  kteStreamWorkers& operator=(const kteStreamWorkers&) = delete;

  // Ends every stream on every worker, each worker its streams in the order they were placed, and
  // returns without waiting; the workers run on until the pool is destroyed.
  void endAll();

  // Places the stream on a worker and begins it there; false when no worker can run it now (its
  // thread cannot be created and no other runs).
  bool place(kteStream* stream);
  int count() const { return int(workers.size()); }
  // Workers whose thread runs.
  int running() const;
  // Streams on worker i, placed and not ended.
  int streamsOn(int i) const;

  // The pool of streams started without one (tools and tests), made at first use and ended
  // with the application.
  static kteStreamWorkers& shared();

 private:
  // The worker for a stream not yet placed: in turn, or filling (see above).
  kteStreamWorker* choose();
  kteStreamWorker* leastBusy();
  // The share of a core worker i's thread used since the last look a second or more ago.
  double busy(size_t i);

  struct Sample {
    std::timespec wall{};
    std::timespec cpu{};
    double share = 0.0;
  };
  std::vector<std::unique_ptr<kteStreamWorker>> workers;
  std::vector<Sample> samples;
  bool filling;
  int perWorker;
  size_t next = 0;
};

#endif
