#include "kteTableRecords.h"

namespace {
constexpr int streamNetworkField = 7;
constexpr int netSkeletonField = 6;
constexpr int netRegistrationField = 7;
}  // namespace

QStringList kteTableRecords::fieldsOf(QString line) {
  while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r'))) {
    line.chop(1);
  }
  return line.split(QLatin1Char(';'), Qt::KeepEmptyParts);
}

kteTableRecords::kteTableRecords(const QStringList& lines) : lines(lines) {}

// Each look-up splits only the lines of its record type: a table of 100,000 streams is never
// held as fields, only as the lines it came as (shared with the cache, not copied).
QList<QStringList> kteTableRecords::records(const QString& type) const {
  QList<QStringList> found;
  for (const QString& line : lines) {
    if (line.startsWith(type)) {
      found.append(fieldsOf(line));
    }
  }
  return found;
}

QStringList kteTableRecords::stream(const QString& mountPoint) const {
  const QString prefix = QLatin1String("STR;") + mountPoint + QLatin1Char(';');
  for (const QString& line : lines) {
    if (!line.startsWith(prefix)) {
      continue;
    }
    // A record too short to hold its network is passed over, as if it named another stream.
    QStringList fields = fieldsOf(line);
    if (fields.size() > streamNetworkField) {
      return fields;
    }
  }
  return {};
}

QString kteTableRecords::networkOf(const QString& mountPoint) const {
  const QStringList fields = stream(mountPoint);
  return fields.isEmpty() ? QString() : fields[streamNetworkField].trimmed();
}

QStringList kteTableRecords::network(const QString& id, int fieldsNeeded) const {
  const QString prefix = QLatin1String("NET;") + id + QLatin1Char(';');
  for (const QString& line : lines) {
    if (!line.startsWith(prefix)) {
      continue;
    }
    QStringList fields = fieldsOf(line);
    if (fields.size() >= fieldsNeeded) {
      return fields;
    }
  }
  return {};
}

QString kteTableRecords::registrationPage(const QString& mountPoint) const {
  // A stream the table does not list has no network: no NET record, not even one without an
  // identifier, can tell where to register.
  if (stream(mountPoint).isEmpty()) {
    return {};
  }
  return network(networkOf(mountPoint), netRegistrationField + 1).value(netRegistrationField).trimmed();
}

QString kteTableRecords::skeletonDirectory(const QString& mountPoint) const {
  if (stream(mountPoint).isEmpty()) {
    return {};
  }
  return network(networkOf(mountPoint), netSkeletonField + 1).value(netSkeletonField).trimmed();
}
