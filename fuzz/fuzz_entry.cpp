// The mountpoint entries of a settings file, one a line, read as the pipeline reads them: no
// crash, no undefined behaviour; a station ID stays a safe file name, the same found alone or
// with all the others; no reason given for an unusable entry, and no entry name, quotes its
// password.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

#include "kteMountPoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  const QStringList entries = text.split(QLatin1Char('\n'));
  // The IDs of all entries at once are the IDs found one entry at a time.
  const QList<QByteArray> ids = kteMountPoint::stationIds(entries);
  for (int i = 0; i < entries.size() && i < 64; ++i) {
    if (ids.value(i) != kteMountPoint::stationId(entries, i)) {
      std::abort();
    }
    const QStringList fields = kteMountPoint::splitEntry(entries[i]);
    QString problem;
    const QUrl url = kteMountPoint::streamUrl(fields.value(0), &problem);
    const QByteArray name = kteMountPoint::entryName(entries, i);
    // A password of some length that the entry carries whole must not reappear.
    const QString field = fields.value(0);
    const qsizetype at = field.lastIndexOf(QLatin1Char('@'));
    const qsizetype colon = field.indexOf(QLatin1Char(':'));
    if (field.startsWith(QLatin1String("//")) && at > 0 && colon > 1 && colon < at) {
      const QString password = field.mid(colon + 1, at - colon - 1);
      if (password.size() >= 8 && (problem.contains(password) || QString::fromLatin1(name).contains(password))) {
        std::abort();
      }
    }
    if (url.isValid() && !url.path().startsWith(QLatin1Char('/'))) {
      std::abort();
    }
    const QString safe = kteMountPoint::fileNameSafe(QString::fromLatin1(kteMountPoint::stationId(entries, i)));
    if (safe.isEmpty() || safe.startsWith(QLatin1Char('.')) || safe.contains(QLatin1Char('/'))) {
      std::abort();
    }
  }
  return 0;
}
