#include "kteMountPoint.h"

#include <QUrl>
#include <algorithm>

QStringList kteMountPoint::splitEntry(const QString& entry) {
  return entry.split(QLatin1Char(' '), Qt::KeepEmptyParts);
}

QString kteMountPoint::publicName(const QString& entry) {
  QString first = splitEntry(entry).value(0);
  // The account ends at the last "@" (a password may hold one unencoded); without one there is
  // no account to hide.
  const qsizetype at = first.lastIndexOf(QLatin1Char('@'));
  if (at >= 0) {
    first = first.mid(at + 1);
  } else if (first.startsWith(QLatin1String("//"))) {
    first = first.mid(2);
  }
  return first;
}

bool kteMountPoint::formatKnown(const QString& format) {
  for (const char* known : {"RTCM_2", "RTCM_3", "RTIGS", "SP3", "ZERO"}) {
    if (format.contains(QLatin1String(known))) {
      return true;
    }
  }
  return false;
}

bool kteMountPoint::parseProtocol(const QString& field, Protocol& p) {
  p = Protocol{};
  if (field.isEmpty()) {
    return true;
  }
  QString version = field;
  if (version.endsWith(QLatin1String("+tls"))) {
    version.chop(4);
    p.tls = true;
  }
  if (version == QLatin1String("ntrip1")) {
    p.ntripVersion = 1;
  } else if (version == QLatin1String("ntrip2")) {
    p.ntripVersion = 2;
  } else {
    p = Protocol{};
    return false;
  }
  return true;
}

bool kteMountPoint::protocolOf(const QStringList& fields, Protocol& p) {
  return parseProtocol(fields.value(protocolField), p);
}

bool kteMountPoint::isProtocolField(const QString& field) {
  return field.startsWith(QLatin1String("ntrip"), Qt::CaseInsensitive);
}

QString kteMountPoint::protocolText(const Protocol& p) {
  return QStringLiteral("ntrip") + QString::number(p.ntripVersion) + (p.tls ? QStringLiteral("+tls") : QString());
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

QByteArray kteMountPoint::stationId(const QStringList& entries, int iMount) {
  const QStringList own = splitEntry(entries.value(iMount));
  const QString path = QUrl(own.value(0)).path();
  QByteArray id = path.mid(1).toLatin1();
  int count = 0;
  for (int j = 0; j < entries.size() && j < iMount; ++j) {
    const QStringList fields = splitEntry(entries[j]);
    if (fields.size() >= 2 && QUrl(fields[0]).path() == path) {
      ++count;
    }
  }
  if (count > 0) {
    id = id.left(std::max<qsizetype>(id.size() - 1, 0)) + QByteArray::number(count);
  }
  return id;
}
