#ifndef KTERINEXCOUNTERS_H
#define KTERINEXCOUNTERS_H

#include <QtGlobal>
#include <atomic>

// RINEX files closed, files opened again after the pool of open files closed them
// (kteRinexFilePool), and script runs that could not be started, over every stream of the
// process. The writers live in their streams' threads; the status endpoint reads the totals
// from the main thread, so the counts are atomic and process-wide rather than per writer.
class kteRinexCounters {
 public:
  static void fileClosed() { closed.fetch_add(1, std::memory_order_relaxed); }
  static void scriptFailed() { failed.fetch_add(1, std::memory_order_relaxed); }
  static void fileReopened() { reopened.fetch_add(1, std::memory_order_relaxed); }
  static qint64 filesClosed() { return closed.load(std::memory_order_relaxed); }
  static qint64 scriptRunsFailed() { return failed.load(std::memory_order_relaxed); }
  static qint64 filesReopened() { return reopened.load(std::memory_order_relaxed); }

 private:
  static std::atomic<qint64> closed;
  static std::atomic<qint64> failed;
  static std::atomic<qint64> reopened;
};

#endif
