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

kteTableRecords::kteTableRecords(const QStringList& lines) {
  for (const QString& line : lines) {
    if (line.startsWith(QLatin1String("STR")) || line.startsWith(QLatin1String("NET")) ||
        line.startsWith(QLatin1String("CAS"))) {
      all.append(fieldsOf(line));
    }
  }
}

QList<QStringList> kteTableRecords::records(const QString& type) const {
  QList<QStringList> found;
  for (const QStringList& fields : all) {
    if (fields[0].startsWith(type)) {
      found.append(fields);
    }
  }
  return found;
}

QStringList kteTableRecords::stream(const QString& mountPoint) const {
  for (const QStringList& fields : all) {
    // A record too short to hold its network is passed over, as if it named another stream.
    if (fields[0].startsWith(QLatin1String("STR")) && fields.size() > streamNetworkField && fields[1] == mountPoint) {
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
  for (const QStringList& fields : all) {
    if (fields[0].startsWith(QLatin1String("NET")) && fields.size() >= fieldsNeeded && fields[1] == id) {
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
