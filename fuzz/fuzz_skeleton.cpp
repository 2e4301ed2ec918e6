// A personal RINEX header skeleton of any bytes, read and turned into a file's header by the
// RINEX writer as at the start of a file: no crash, no undefined behaviour. (A public skeleton's
// lines go through the same header writing after their download, which needs a network.)
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <cstdint>

#include "kteOptions.h"
#include "kteRinex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir dir;
  static const QString skeleton = dir.path() + "/WTZR.SKL";
  {
    QFile file(skeleton);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      return 0;
    }
    file.write(reinterpret_cast<const char*>(data), qint64(size));
  }
  kteOptions options;
  options.rnxPath = dir.path();
  options.rnxSkel = "SKL";
  options.rnxIntr = "1 hour";
  options.mountPoints = {"//u:p@127.0.0.1:9/WTZR0 RTCM_3.0 49.14 12.88 no"};
  kteRinex rinex("WTZR0", QUrl("//u:p@127.0.0.1:9/WTZR0"), "RTCM_3.0", "49.14", "12.88", "no", options);
  const QDateTime epoch(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC);
  rinex.writeHeader(epoch, epoch);
  return 0;
}
