#ifndef KTERINEXPOOLEDFILE_H
#define KTERINEXPOOLEDFILE_H

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <functional>
#include <memory>

#include "kteRinexFilePool.h"

// A RINEX file a writer keeps open for its interval, whose descriptor the pool may take back
// between two writes (kteRinexFilePool). To its writer it reads as an unbuffered QFile that stays
// open until closed: each write or resize first opens the file again if the pool closed it, to
// append (the file's bytes so far are untouched, as the writer left them). A file that cannot be
// opened again fails that write (reopenFailed()), and the next write tries again.
//
// Used by one thread at a time, its writer's; the pool may close the descriptor from another.
class kteRinexPooledFile {
 public:
  explicit kteRinexPooledFile(kteRinexFilePool& pool = kteRinexFilePool::instance());
  ~kteRinexPooledFile();

  kteRinexPooledFile(const kteRinexPooledFile&) = delete;
  kteRinexPooledFile& operator=(const kteRinexPooledFile&) = delete;

  void setFileName(const QString& name) { path = name; }
  QString fileName() const { return path; }
  // As QFile::open, always unbuffered: every write goes to the file at once.
  bool open(QIODevice::OpenMode mode);
  // Open for its writer, whether or not it holds a descriptor right now.
  bool isOpen() const { return opened; }
  qint64 write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
  qint64 write(const char* data, qint64 size);
  bool resize(qint64 size);
  qint64 size() const;
  QString errorString() const;
  // Whether the last write or resize failed because the file could not be opened again.
  bool reopenFailed() const { return lastReopenFailed; }
  void close();

  // Where the pool's one line goes when it first closes a file to open another.
  void setMessageSink(std::function<void(const QByteArray&)> sink) { messageSink = std::move(sink); }

 private:
  void admit();
  template <class F>
  auto withDescriptor(F&& f, decltype(f(std::declval<QFile&>())) failed);

  kteRinexFilePool& pool;
  std::shared_ptr<kteRinexFilePool::Entry> entry;
  QString path;
  bool opened = false;
  bool lastReopenFailed = false;
  QString reopenError;
  std::function<void(const QByteArray&)> messageSink;
};

#endif
