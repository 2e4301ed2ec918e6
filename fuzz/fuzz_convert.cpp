// A file of any bytes given to --convert, in each of the formats, into the ASCII output and the
// RINEX files: no crash, no undefined behaviour, and an answer the command line knows (0 records
// converted, 1 none, 2 unusable, 3 some records not written to RINEX). The first byte picks the format, the rest is the
// file.
#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

#include "kteConversion.h"
#include "kteOptions.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  static QTemporaryDir dir;
  static const char* formats[] = {"RTCM_3.0", "RTCM_2.x", "RTIGS"};
  const QString format = QString::fromLatin1(formats[data[0] % 3]);
  // A directory of its own each time, so that RINEX files are new files and none is appended to.
  const QString work = dir.path() + QStringLiteral("/run");
  QDir(work).removeRecursively();
  QDir().mkpath(work);
  const QString input = work + QStringLiteral("/WTZR0_110115.raw");
  {
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly)) {
      return 0;
    }
    file.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
  }
  kteOptions options;
  options.outFile = work + QStringLiteral("/sync.txt");
  options.rnxPath = work;
  options.rnxIntr = QStringLiteral("1 hour");
  options.rnxVersion = data[0] & 0x80 ? QStringLiteral("3.04") : QString();
  options.waitTime = 1;
  options.mountPoints = {QStringLiteral("//u:p@127.0.0.1:9/WTZR0 RTCM_3.0 49.14 12.88 no")};
  // The recordings' dates: the RTCM 3 ones and the RTCM 2 one.
  const QDateTime start = data[0] % 3 == 1 ? QDateTime(QDate(2009, 12, 25), QTime(23, 0), Qt::UTC)
                                           : QDateTime(QDate(2011, 1, 15), QTime(2, 26), Qt::UTC);
  kteConversion conversion(options, format, start);
  const int result = conversion.run({input});
  if (result < 0 || result > 3) {
    std::abort();
  }
  return 0;
}
