#include "kteMountPoint.h"

QStringList kteMountPoint::splitEntry(const QString& entry) {
  return entry.split(QLatin1Char(' '), Qt::KeepEmptyParts);
}
