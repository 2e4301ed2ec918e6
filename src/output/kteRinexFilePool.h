#ifndef KTERINEXFILEPOOL_H
#define KTERINEXFILEPOOL_H

#include <QFile>
#include <QtGlobal>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

// How many RINEX files (observation and navigation, of every stream) hold a descriptor at once.
// Each stream holds its socket; were each of its RINEX files open for the whole interval as well,
// 10,000 streams would need 20,000 descriptors. Files are kept open in the order they were last
// written; when the bound (rnxOpenFiles) is reached, a file that opens closes the one written
// least recently, which its writer opens again (to append) the next time it writes. Writes are
// unbuffered, so a file the pool closes has nothing left to flush, and what reaches the disk is
// the same bytes whatever the bound: only the number of open and close calls changes.
//
// Writers of different threads share the pool. Its bookkeeping (the order of use, the count) is
// under one mutex held only for a few list operations; each file has a mutex of its own, held by
// its writer for one write and by whoever closes it for the pool. A thread never holds two files'
// mutexes at once, and never the pool's while waiting for a file's, so no two writers wait for
// each other. A file picked to be closed while its writer is in the middle of a write is closed
// once that write ends: the bound can be passed for the length of a write by as many files as
// threads are writing at that moment.
//
// The files themselves are kteRinexPooledFile; this class holds the order and the count.
class kteRinexFilePool {
 public:
  // The bound of the program (setting rnxOpenFiles), shared by every writer.
  static kteRinexFilePool& instance();
  // A pool of its own (tests, benchmarks); 0 or less: no bound.
  explicit kteRinexFilePool(int limit = 0);

  kteRinexFilePool(const kteRinexFilePool&) = delete;
  kteRinexFilePool& operator=(const kteRinexFilePool&) = delete;

  // The most files open at once, 0 or less for no bound. Takes effect at the next file opened;
  // set before the writers start.
  void setLimit(int files);
  int limit() const;
  // Files open now, as the pool counts them.
  int openFiles() const;
  // The most that were open at once since the bound was last set (tests).
  int mostOpenFiles() const;

  // One file of the pool: the file, the mutex that guards it, and its place in the order of use.
  // Shared between its writer and the pool, so that a file the pool is about to close outlives a
  // writer that ends meanwhile.
  struct Entry {
    std::mutex lock;  // guards file
    QFile file;
    // Whether the pool counts the file as open (written under the pool's mutex; read under lock).
    std::atomic<bool> listed{false};
    std::list<std::shared_ptr<Entry>>::iterator place;  // in use, while listed
  };

  // The pool's side of a file that is about to be opened or written: it moves to the front of
  // the order (joining it if it was not there), and the files written least recently beyond the
  // bound are closed. True the first time the pool reached its bound (for one log line).
  bool use(const std::shared_ptr<Entry>& entry);
  // A file its writer closed (or is about to): no longer counted.
  void leave(const std::shared_ptr<Entry>& entry);

 private:
  mutable std::mutex lock;                  // guards everything below
  std::list<std::shared_ptr<Entry>> inUse;  // the most recently written first
  int count = 0;
  int bound = 0;
  int most = 0;
  bool boundReached = false;
};

#endif
