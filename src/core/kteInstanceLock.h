#ifndef KTEINSTANCELOCK_H
#define KTEINSTANCELOCK_H

#include <QByteArray>
#include <QList>
#include <QString>

struct kteOptions;

// Keeps two instances from writing the same outputs. Before anything is opened for writing, an
// instance takes an exclusive lock (flock) on one lock file per output it writes, and holds them
// for its whole run:
//   the ASCII file, the log, the RINEX directory (which also takes the raw files): the file or
//     directory name with ".lock" added, beside it, so that the lock outlives a log rotation
//     that moves the log away and is found whatever the other instance's other settings;
//   the binary port: "kte-port-N.lock" in the system's temporary directory.
// Each lock file holds the process id of its holder, for the line that refuses the second
// instance. The system lets the locks go when the process ends, however it ends; the files stay
// (an unlocked one means nothing), since removing them would let a third instance lock a new file
// of the same name while a second still holds the old one.
class kteInstanceLock {
 public:
  kteInstanceLock() = default;
  ~kteInstanceLock();
  kteInstanceLock(const kteInstanceLock&) = delete;
  kteInstanceLock& operator=(const kteInstanceLock&) = delete;

  // Locks every output the options name; false when one is held by another process (or its lock
  // file cannot be made), with why saying which output and whose it is. Nothing stays locked
  // then.
  bool acquire(const kteOptions& options, QByteArray& why);

  // The lock file of one output file or directory, and of a binary port.
  static QString lockFileOf(const QString& output);
  static QString lockFileOfPort(int port);

 private:
  bool lock(const QString& lockFile, const QByteArray& what, QByteArray& why);
  void release();

  QList<int> descriptors;
};

#endif
