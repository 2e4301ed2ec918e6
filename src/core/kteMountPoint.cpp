#include "kteMountPoint.h"

QStringList kteMountPoint::splitEntry(const QString& entry) {
  return entry.split(QLatin1Char(' '), Qt::KeepEmptyParts);
}

QString kteMountPoint::fileNameSafe(const QString& staID) {
  QString safe = staID;
  for (QChar& c : safe) {
    const bool plain =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!plain) {
      c = '_';
    }
  }
  if (safe.isEmpty() || safe.startsWith('.')) {
    safe.prepend('_');
  }
  return safe;
}
