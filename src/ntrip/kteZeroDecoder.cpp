#include "kteZeroDecoder.h"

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
  if (outStream && fileDate == today) {
    return;
  }
  outStream = std::make_unique<QFile>(baseName + "_" + today.toString("yyMMdd"));
  // A file that cannot be opened loses its data; the stream goes on.
  outStream->open(QIODevice::WriteOnly | QIODevice::Append);
  fileDate = today;
}

QString kteZeroDecoder::fileName() const { return outStream ? outStream->fileName() : QString(); }

int kteZeroDecoder::Decode(char* bytes, int count) {
  reopen();
  if (outStream->isOpen()) {
    outStream->write(bytes, count);
    outStream->flush();
  }
  return 0;
}
