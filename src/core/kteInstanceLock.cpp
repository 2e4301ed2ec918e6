#include "kteInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "kteOptions.h"

namespace {

// Where an output is, as two instances would both name it: an absolute path whose directory is
// resolved (symbolic links, "..") when it exists, so that two spellings of one place meet.
QString placeOf(const QString& output) {
  QString path = QDir::cleanPath(QFileInfo(output).absoluteFilePath());
  const QFileInfo info(path);
  const QString dir = info.absoluteDir().canonicalPath();
  return dir.isEmpty() ? path : dir + QLatin1Char('/') + info.fileName();
}

}  // namespace

kteInstanceLock::~kteInstanceLock() { release(); }

QString kteInstanceLock::lockFileOf(const QString& output) { return placeOf(output) + QStringLiteral(".lock"); }

QString kteInstanceLock::lockFileOfPort(int port) {
  return QDir::tempPath() + QStringLiteral("/kte-port-") + QString::number(port) + QStringLiteral(".lock");
}

bool kteInstanceLock::acquire(const kteOptions& options, QByteArray& why) {
  struct Output {
    QString lockFile;
    QByteArray what;
  };
  QList<Output> outputs;
  const auto add = [&outputs](const QString& setting, const char* kind) {
    const QString path = kteOptions::expanded(setting);
    if (!path.isEmpty()) {
      outputs.append({lockFileOf(path), QByteArray(kind) + " " + path.toLocal8Bit()});
    }
  };
  add(options.outFile, "ASCII file");
  add(options.logFile, "log file");
  add(options.rnxPath, "RINEX directory");
  if (options.outPortNumber() > 0) {
    outputs.append(
        {lockFileOfPort(options.outPortNumber()), "binary output port " + QByteArray::number(options.outPortNumber())});
  }
  for (const Output& output : outputs) {
    // Two outputs in one lock file (a log named like the ASCII file) are one lock.
    bool seen = false;
    for (const Output& other : outputs) {
      if (&other == &output) break;
      seen = seen || other.lockFile == output.lockFile;
    }
    if (!seen && !lock(output.lockFile, output.what, why)) {
      release();
      return false;
    }
  }
  return true;
}

bool kteInstanceLock::lock(const QString& lockFile, const QByteArray& what, QByteArray& why) {
  const QByteArray name = QFile::encodeName(lockFile);
  const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    // A directory that does not exist yet holds no output of another instance either; the
    // output itself reports what it cannot open.
    if (errno == ENOENT) {
      return true;
    }
    why = what + " cannot be locked (" + name + ": " + std::strerror(errno) + ")";
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    char holder[32] = {};
    const ssize_t n = ::pread(fd, holder, sizeof holder - 1, 0);
    ::close(fd);
    const QByteArray pid = QByteArray(holder, n > 0 ? int(n) : 0).trimmed();
    if (error == EWOULDBLOCK) {
      why = what + " is in use by another instance (process " + (pid.isEmpty() ? QByteArray("unknown") : pid) +
            ", lock file " + name + ")";
    } else {
      why = what + " cannot be locked (" + name + ": " + std::strerror(error) + ")";
    }
    return false;
  }
  const QByteArray pid = QByteArray::number(qint64(::getpid())) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size()) {
    // The lock holds without the number; a refused instance then names no process.
  }
  descriptors.append(fd);
  return true;
}

void kteInstanceLock::release() {
  for (const int fd : std::as_const(descriptors)) {
    ::close(fd);
  }
  descriptors.clear();
}
