#include "kteZeroDecoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kteClock.h"
#include "kteMountPoint.h"
#include "kteUtils.h"

kteZeroDecoder::kteZeroDecoder(const QString& staID, const QString& directory) {
  QString path = directory;
  expandEnvVar(path);
  if (!path.isEmpty() && !path.endsWith('/')) {
    path += '/';
  }
  // The station ID comes from a mountpoint name: it must stay inside the directory.
  baseName = path + kteMountPoint::fileNameSafe(staID);
  reopen();
}

kteZeroDecoder::~kteZeroDecoder() = default;

void kteZeroDecoder::reopen() {
  const QDate today = kteClock::nowLocal().date();
  if (outStream && outStream->isOpen() && fileDate == today) {
    return;
  }
  currentName = baseName + "_" + today.toString("yyMMdd");
  fileDate = today;
  outStream = std::make_unique<QFile>(currentName);
  // Without a buffer: every chunk is in the file when Decode returns, and a failing write is
  // known at once.
  outStream->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
}

QString kteZeroDecoder::fileName() const { return currentName; }

bool kteZeroDecoder::stillInPlace() const {
  struct stat open {};
  struct stat named {};
  return ::fstat(outStream->handle(), &open) == 0 && ::stat(QFile::encodeName(currentName).constData(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void kteZeroDecoder::failed(const QByteArray& reason) {
  outStream->close();  // opened again with the next chunk
  if (!failureReported) {
    failureReported = true;
    message("Cannot write raw file " + QFile::encodeName(currentName) + ": " + reason +
            "; the stream's bytes are lost until it can be written again");
  }
}

int kteZeroDecoder::Decode(char* bytes, int count) {
  reopen();
  if (outStream->isOpen() && !stillInPlace()) {
    // Removed, or its directory with it: a new file takes the bytes, if one can be made.
    outStream->close();
    reopen();
  }
  if (!outStream->isOpen()) {
    failed(outStream->errorString().toLocal8Bit());
    return 0;
  }
  qint64 written = 0;
  while (written < count) {
    const ssize_t n = ::write(outStream->handle(), bytes + written, size_t(count - written));
    if (n > 0) {
      written += n;
    } else if (!(n < 0 && errno == EINTR)) {
      failed(std::strerror(n < 0 ? errno : EIO));
      return 0;
    }
  }
  if (failureReported) {
    failureReported = false;
    message("Raw file " + QFile::encodeName(currentName) + " written again");
  }
  return 0;
}
