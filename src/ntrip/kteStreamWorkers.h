#ifndef KTESTREAMWORKERS_H
#define KTESTREAMWORKERS_H

#include <memory>
#include <vector>

class kteStream;
class kteStreamWorker;

// The pool of worker threads the streams run on: a few event loops (one per core unless the
// setting streamWorkers says otherwise), each multiplexing the sockets of many streams. Streams
// are spread over the workers in turn as they start; a worker's thread is made when its first
// stream comes, and a thread the system will not create keeps that stream waiting, logged and
// tried again (kteResourceLimits).
//
// Destroying the pool stops every stream at once: one queued call per worker aborts all its
// sockets, then the workers are joined; no stream does any blocking work on the way.
//
// Used from the main thread.
class kteStreamWorkers {
 public:
  // count 0: one worker per core.
  explicit kteStreamWorkers(int count = 0);
  ~kteStreamWorkers();
  kteStreamWorkers(const kteStreamWorkers&) = delete;
  kteStreamWorkers& operator=(const kteStreamWorkers&) = delete;

  // Places the stream on its worker (chosen at its first try) and begins it there; false when
  // that worker's thread cannot be created now.
  bool place(kteStream* stream);
  int count() const { return int(workers.size()); }
  // Workers whose thread runs.
  int running() const;

  // The pool of streams started without one (tools and tests), made at first use and ended
  // with the application.
  static kteStreamWorkers& shared();

 private:
  std::vector<std::unique_ptr<kteStreamWorker>> workers;
  size_t next = 0;
};

#endif
