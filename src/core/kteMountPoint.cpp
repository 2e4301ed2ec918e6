/*
 * Takes a configured stream entry apart at its blanks and derives the caster's URL, the protocol,
 * the station ID and the names for logs and files. stationId and stationIds rest on streamUrl,
 * which answers an unusable address with an empty QUrl, so such entries share the empty path.
 * publicName and entryName search the text themselves and so also name entries that streamUrl
 * refuses.
 */
#include "kteMountPoint.h"

#include <QHash>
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
    // //me:a@b@host:2101/BRUS0 gives host:2101/BRUS0; a cut at the first "@" would leave the b of
    // the password.
    first = first.mid(at + 1);
  } else if (first.startsWith(QLatin1String("//"))) {
    first = first.mid(2);
  }
  return first;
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
    // The suffix may have set tls already: ntrip3+tls must not leave it true beside a refused
    // version.
    p = Protocol{};
    return false;
  }
  return true;
}

bool kteMountPoint::protocolOf(const QStringList& fields, Protocol& p) {
  return parseProtocol(fields.value(protocolField), p);
}

// Looser than parseProtocol, which minds the case: NTRIP2 counts as a protocol field here but is
// refused there.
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
  // The "_" goes in front and the dot stays: ".." becomes "_..", and an empty ID becomes "_".
  if (safe.isEmpty() || safe.startsWith('.')) {
    safe.prepend('_');
  }
  return safe;
}

QUrl kteMountPoint::streamUrl(const QString& field, QString* problem) {
  auto unusable = [problem](const char* why) {
    if (problem != nullptr) {
      *problem = QString::fromLatin1(why);
    }
    return QUrl();
  };
  if (!field.startsWith(QLatin1String("//"))) {
    return unusable("its address does not begin with //");
  }
  const QString rest = field.mid(2);
  const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
  const QString userInfo = at >= 0 ? rest.left(at) : QString();
  const QString hostAndPath = rest.mid(at + 1);
  const qsizetype slash = hostAndPath.indexOf(QLatin1Char('/'));
  const QString hostAndPort = slash >= 0 ? hostAndPath.left(slash) : hostAndPath;
  const QString path = slash >= 0 ? hostAndPath.mid(slash) : QString();

  QString host = hostAndPort;
  QString portText;
  // Colons inside an IPv6 literal separate no port, so the search starts at its "]": in [::1]:2101
  // that is index 4, and the colon at 5 splits off 2101.
  const qsizetype bracket = hostAndPort.startsWith(QLatin1Char('[')) ? hostAndPort.indexOf(QLatin1Char(']')) : -1;
  const qsizetype colon = hostAndPort.indexOf(QLatin1Char(':'), bracket >= 0 ? bracket : 0);
  if (colon >= 0) {
    host = hostAndPort.left(colon);
    portText = hostAndPort.mid(colon + 1);
  }
  int port = -1;
  if (colon >= 0) {
    bool number = !portText.isEmpty();
    for (const QChar c : portText) {
      number = number && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    }
    // At most five digits keep toInt from overflowing. 0 stands for a refused text, so "host:"
    // with nothing behind the colon fails too, while an address without a colon keeps -1, QUrl's
    // value for no port.
    port = number && portText.size() <= 5 ? portText.toInt() : 0;
    if (port < 1 || port > 65535) {
      return unusable("its port is not a number from 1 to 65535");
    }
  }

  QUrl url;
  if (at >= 0) {
    const qsizetype split = userInfo.indexOf(QLatin1Char(':'));
    url.setUserName(split >= 0 ? userInfo.left(split) : userInfo, QUrl::TolerantMode);
    if (split >= 0) {
      url.setPassword(userInfo.mid(split + 1), QUrl::TolerantMode);
    }
  }
  url.setHost(host, QUrl::TolerantMode);
  url.setPort(port);
  url.setPath(path, QUrl::TolerantMode);
  // Checked after the setters, since only setHost tells whether the text can be read as a host.
  if (host.isEmpty() || !url.isValid() || url.host().isEmpty()) {
    return unusable("it names no host");
  }
  if (path.size() < 2) {
    return unusable("it names no mountpoint");
  }
  return url;
}

QByteArray kteMountPoint::entryName(const QStringList& entries, int i) {
  QByteArray name = "entry " + QByteArray::number(i + 1);
  // The mountpoint is the text behind the last "/" of the address, as long as neither a "@"
  // nor a ":" says that it is still part of the credentials or the host.
  const QString field = splitEntry(entries.value(i)).value(0);
  // Indexes 0 and 1 are the slashes of the leading "//", so //host:2101 yields no mountpoint.
  const qsizetype slash = field.lastIndexOf(QLatin1Char('/'));
  const QString mount = slash >= 2 ? field.mid(slash + 1) : QString();
  if (!mount.isEmpty() && !mount.contains(QLatin1Char('@')) && !mount.contains(QLatin1Char(':'))) {
    // Decoding comes first, so that a "/" written as %2F is still replaced by fileNameSafe.
    name += " (mountpoint " + fileNameSafe(QUrl::fromPercentEncoding(mount.toLatin1())).toLatin1() + ")";
  }
  return name;
}

QByteArray kteMountPoint::stationId(const QStringList& entries, int iMount) {
  const QStringList own = splitEntry(entries.value(iMount));
  const QString path = streamUrl(own.value(0)).path();
  QByteArray id = path.mid(1).toLatin1();
  int count = 0;
  for (int j = 0; j < entries.size() && j < iMount; ++j) {
    const QStringList fields = splitEntry(entries[j]);
    if (fields.size() >= 2 && streamUrl(fields[0]).path() == path) {
      ++count;
    }
  }
  if (count > 0) {
    // One character is cut however long the count is: behind two earlier entries BRUS0 becomes
    // BRUS2, behind ten BRUS10.
    id = id.left(std::max<qsizetype>(id.size() - 1, 0)) + QByteArray::number(count);
  }
  return id;
}

QList<QByteArray> kteMountPoint::stationIds(const QStringList& entries) {
  QList<QByteArray> ids;
  ids.reserve(entries.size());
  // Entries of two or more fields seen so far, by the path of their address.
  QHash<QString, int> seen;
  for (const QString& entry : entries) {
    const QStringList fields = splitEntry(entry);
    const QString path = streamUrl(fields.value(0)).path();
    QByteArray id = path.mid(1).toLatin1();
    // Read before the entry adds itself below, so it counts earlier entries only, as the loop in
    // stationId does; a new path reads as 0.
    const int count = seen.value(path);
    if (count > 0) {
      id = id.left(std::max<qsizetype>(id.size() - 1, 0)) + QByteArray::number(count);
    }
    ids.append(id);
    if (fields.size() >= 2) {
      ++seen[path];
    }
  }
  return ids;
}
