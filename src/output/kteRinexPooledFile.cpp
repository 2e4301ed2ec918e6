#include "kteRinexPooledFile.h"

#include <QFileInfo>

#include "kteRinexCounters.h"

kteRinexPooledFile::kteRinexPooledFile(kteRinexFilePool& pool)
    : pool(pool), entry(std::make_shared<kteRinexFilePool::Entry>()) {}

kteRinexPooledFile::~kteRinexPooledFile() { close(); }

// The file goes to the front of the pool's order; the first time that closes another file, the
// log says how the pool behaves from then on.
void kteRinexPooledFile::admit() {
  const bool boundReached = pool.use(entry);
  if (boundReached && messageSink) {
    messageSink("As many RINEX files are open as rnxOpenFiles allows (" + QByteArray::number(pool.limit()) +
                "): from now on the file written least recently is closed whenever another opens, and opened "
                "again to append when its stream next writes");
  }
}

bool kteRinexPooledFile::open(QIODevice::OpenMode mode) {
  close();
  admit();
  bool ok = false;
  {
    std::lock_guard<std::mutex> guard(entry->lock);
    entry->file.setFileName(path);
    ok = entry->file.open(mode | QIODevice::Unbuffered);
  }
  if (!ok) {
    pool.leave(entry);
  }
  opened = ok;
  lastReopenFailed = false;
  return ok;
}

// Runs f on the file with its descriptor open, opening it again to append if the pool closed it.
template <class F>
auto kteRinexPooledFile::withDescriptor(F&& f, decltype(f(std::declval<QFile&>())) failed) {
  lastReopenFailed = false;
  if (!opened) {
    return failed;
  }
  // Another writer's file opening between the pool's bookkeeping and this lock may have picked
  // this one to close: it is counted again before it is opened again, so the bound holds. A few
  // tries only: a bound far below the writers writing at once would otherwise keep them turning.
  for (int attempt = 0;; ++attempt) {
    admit();
    std::unique_lock<std::mutex> guard(entry->lock);
    if (!entry->listed.load(std::memory_order_relaxed) && attempt < 3) {
      continue;
    }
    if (!entry->file.isOpen()) {
      if (!entry->file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        reopenError = entry->file.errorString();
        lastReopenFailed = true;
        guard.unlock();
        pool.leave(entry);
        return failed;
      }
      kteRinexCounters::fileReopened();
    }
    return f(entry->file);
  }
}

qint64 kteRinexPooledFile::write(const char* data, qint64 size) {
  return withDescriptor([&](QFile& file) { return file.write(data, size); }, qint64(-1));
}

bool kteRinexPooledFile::resize(qint64 size) {
  return withDescriptor([&](QFile& file) { return file.resize(size); }, false);
}

qint64 kteRinexPooledFile::size() const {
  {
    std::lock_guard<std::mutex> guard(entry->lock);
    if (entry->file.isOpen()) {
      return entry->file.size();
    }
  }
  return QFileInfo(path).size();
}

QString kteRinexPooledFile::errorString() const {
  if (lastReopenFailed) {
    return reopenError;
  }
  std::lock_guard<std::mutex> guard(entry->lock);
  return entry->file.errorString();
}

void kteRinexPooledFile::close() {
  if (!opened) {
    return;
  }
  pool.leave(entry);
  std::lock_guard<std::mutex> guard(entry->lock);
  if (entry->file.isOpen()) {
    entry->file.close();
  }
  opened = false;
}
