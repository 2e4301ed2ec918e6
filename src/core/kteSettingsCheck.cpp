/*
 * Turns a set of options into a list of problems, each one either only named or refusing the
 * start. problems() runs the checks in a fixed order: ports, times, RINEX interval, paths, then
 * stream entries and NATS servers. It passes one Collector through the helpers, so the list keeps
 * the order in which the values were looked at. An offline conversion skips the groups that only
 * streams use. Nothing here alters an option or stops the program; a caller hands the list to
 * refusesStart() and prints each problem with line().
 */
#include "kteSettingsCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <cstdlib>

#include "kteMountPoint.h"
#include "kteStreamFormat.h"
#include "kteUtils.h"

namespace {

// The quotes make an empty value or a stray blank visible in the message.
QString quoted(const QString& value) { return QLatin1Char('"') + value + QLatin1Char('"'); }

// Blanks around the number are accepted, so " 2101 " passes, while an empty text, "0", "65536" and
// "21a" all fail. Callers for which empty or 0 means "off" must test for that first.
bool validPort(const QString& text) {
  bool ok = false;
  const int port = text.trimmed().toInt(&ok);
  return ok && port >= 1 && port <= 65535;
}

// What the RINEX writer makes of an interval text the window does not offer.
QString intervalMeaning(const QString& interval) {
  // "min" is looked for first, and what stands before it is the count: "7 min" gives 7.
  const qsizetype minIndex = interval.indexOf(QLatin1String("min"));
  if (minIndex >= 0) {
    bool ok = false;
    // A count that is no number or is below 1 falls back to 15, so "x min" and "0 min" both give
    // "15 min".
    int n = interval.left(minIndex).trimmed().toInt(&ok);
    if (!ok || n < 1) {
      n = 15;
    }
    // Counts of 60 and above all become one hour: "90 min" yields "1 hour", not 90 minutes.
    return n >= 60 ? QStringLiteral("1 hour") : QString::number(n) + QStringLiteral(" min");
  }
  if (interval == QLatin1String("1 hour")) {
    return interval;
  }
  // Any other text ends here, so "2 hours" is reported as daily files.
  return QStringLiteral("1 day");
}

// Gathers the problems in the order they are found. The two methods differ only in the flag
// refusesStart, so the choice between them decides whether the program may start.
class Collector {
 public:
  void warn(const QString& key, const QString& text) { list.append({key, text, false}); }
  void refuse(const QString& key, const QString& text) { list.append({key, text, true}); }
  QList<kteSettingsProblem> list;
};

// Adds one refusal for each unset variable, so a path naming two of them gives two lines. An empty
// path names none and passes.
void checkPath(Collector& c, const QString& key, const QString& value) {
  for (const QString& name : undefinedEnvVars(value)) {
    c.refuse(key, key + ' ' + quoted(value) + ": environment variable " + name + " is not set");
  }
}

// Looks at every entry even after a bad one, so that one run names them all. A faulty entry is
// only a warning, since the others can still run; the refusal comes at the end, when needOne is
// set and the count of usable entries is still 0.
void checkEntries(Collector& c, const QStringList& entries, bool needOne) {
  int usable = 0;
  for (int i = 0; i < entries.size(); ++i) {
    const QString& entry = entries[i];
    const QStringList fields = kteMountPoint::splitEntry(entry);
    // Entries are counted from 1 for the reader, and publicName() stands in for the raw text
    // because an entry can carry an account.
    const QString name = QStringLiteral("mountPoints entry %1 (%2)").arg(i + 1).arg(kteMountPoint::publicName(entry));
    // Must come before the fields are indexed below, as a short entry does not have them.
    if (fields.size() < kteMountPoint::usableFieldCount) {
      c.warn("mountPoints", name + QStringLiteral(": %1 fields, 5 needed (address, format, latitude, longitude, "
                                                  "nmea); not started")
                                       .arg(fields.size()));
      continue;
    }
    kteMountPoint::Protocol protocol;
    // Only an entry with exactly one field more than the usual count can name a protocol. With two
    // or more extra fields none of them is taken as one, and the entry gets the warning about
    // ignored fields.
    const bool protocolGiven = fields.size() == kteMountPoint::usableFieldCount + 1 &&
                               kteMountPoint::isProtocolField(fields[kteMountPoint::protocolField]);
    if (protocolGiven && !kteMountPoint::protocolOf(fields, protocol)) {
      c.warn("mountPoints", name + ": unknown caster protocol " + quoted(fields[kteMountPoint::protocolField]) +
                                "; the stream is not started");
      continue;
    }
    // There is no continue here: surplus fields are named, but the entry can still count as
    // usable.
    if (fields.size() > kteMountPoint::usableFieldCount && !protocolGiven) {
      c.warn("mountPoints", name + QStringLiteral(": %1 fields, those after the fifth are ignored").arg(fields.size()));
    }
    // Read as the stream thread reads it: a password may hold an unencoded "/", "@" or ":".
    const QUrl url = kteMountPoint::streamUrl(fields[0]);
    // A path of "/" alone has size 1 and names no mountpoint, while "/A" is enough. An address
    // without a port counts as port 80, so only an explicit 0 fails the last test.
    if (!url.isValid() || url.host().isEmpty() || url.path().size() < 2 || url.port(80) < 1) {
      // Not started, as ever; the other entries run.
      c.warn("mountPoints", name + ": not a caster address with host, port (1 to 65535) and mountpoint; not started");
      continue;
    }
    if (!kteStreamFormat::known(fields[1])) {
      c.warn("mountPoints",
             name + ": no decoder reads format " + quoted(fields[1]) + "; the stream ends at its first connection");
      continue;
    }
    ++usable;
  }
  // An empty list and a list without one usable entry get different texts, so the user knows
  // whether to add entries or to correct them.
  if (needOne && usable == 0) {
    c.refuse("mountPoints", entries.isEmpty()
                                ? QStringLiteral("mountPoints: no entry")
                                : QStringLiteral("mountPoints: none of the %1 entries is usable").arg(entries.size()));
  }
}

// natsUrl: servers separated by commas, each nats://HOST[:PORT] or tls://HOST[:PORT], an account
// before the host allowed. A server is named by its place and, once readable, by scheme, host
// and port: the text may hold a password.
void checkNatsUrl(Collector& c, const QString& value) {
  // Splitting keeps empty parts, so the place of a server in the messages matches its place in the
  // text.
  const QStringList parts = value.split(',');
  bool plain = false, tls = false;
  int servers = 0;
  // Catches a text of commas and blanks only, such as " , ,", with one refusal instead of a
  // warning for each empty part.
  const bool noServer = parts.join(QString()).trimmed().isEmpty();
  if (noServer) {
    c.refuse("natsUrl", QStringLiteral("natsUrl: no server; nothing would be published"));
    return;
  }
  for (int i = 0; i < parts.size(); ++i) {
    const QString part = parts[i].trimmed();
    const QString name = QStringLiteral("natsUrl server %1").arg(i + 1);
    if (part.isEmpty()) {
      c.warn("natsUrl", name + ": empty; ignored");
      continue;
    }
    // A text that begins with "://" gives position 0 and thus an empty scheme, which is refused
    // like a missing one but without the scheme in the message.
    const qsizetype schemeEnd = part.indexOf(QLatin1String("://"));
    const QString scheme = schemeEnd > 0 ? part.left(schemeEnd) : QString();
    if (scheme != QLatin1String("nats") && scheme != QLatin1String("tls")) {
      c.refuse("natsUrl", name + ": not a nats://HOST:PORT or tls://HOST:PORT address" +
                              (scheme.isEmpty() ? QString() : " (scheme " + quoted(scheme) + ")") +
                              "; nothing would be published");
      continue;
    }
    QString authority = part.mid(schemeEnd + 3);
    authority = authority.left(authority.indexOf('/'));
    authority = authority.mid(authority.lastIndexOf('@') + 1);
    // An IPv6 host in brackets holds colons of its own.
    const qsizetype hostEnd = authority.startsWith('[') ? authority.indexOf(']') + 1 : authority.indexOf(':');
    // "[::1]:4222" gives host "[::1]" and rest ":4222". A bracket that is never closed makes
    // hostEnd 0, hence an empty host, which is refused next.
    const QString host = hostEnd < 0 ? authority : authority.left(hostEnd);
    const QString rest = hostEnd < 0 ? QString() : authority.mid(hostEnd);
    if (host.isEmpty() || host == QLatin1String("[]") || (!rest.isEmpty() && !rest.startsWith(':'))) {
      c.refuse("natsUrl", name + " (" + scheme + "://): no host; nothing would be published");
      continue;
    }
    // A colon with nothing after it leaves an empty port, which validPort() rejects; leaving out
    // the colon as well is allowed.
    const QString port = rest.mid(1);
    const QString shown = scheme + "://" + host + (rest.isEmpty() ? QString() : ":" + port);
    if (!rest.isEmpty() && !validPort(port)) {
      c.refuse("natsUrl", name + " (" + shown + "): " + quoted(port) + " is not a port (1 to 65535)");
      continue;
    }
    // Comes last, so that a missing host or bad port gets its own message first. The strict mode
    // matters: the tolerant one would correct some mistakes in the address instead of reporting
    // them.
    if (!QUrl(part, QUrl::StrictMode).isValid()) {
      c.refuse("natsUrl",
               name + " (" + shown + "): not a valid address (a character of the account to be percent-encoded?)");
      continue;
    }
    ++servers;
    (scheme == QLatin1String("tls") ? tls : plain) = true;
  }
  if (servers > 0 && plain && tls) {
    c.warn("natsUrl", QStringLiteral("natsUrl: nats:// and tls:// servers mixed; every server is reached over TLS"));
  }
}

// An empty value means no credentials file and is no problem. Otherwise at most one refusal is
// added, for the first test that fails.
void checkNatsCreds(Collector& c, const QString& value) {
  if (value.isEmpty() || !undefinedEnvVars(value).isEmpty()) {
    return;  // an unset variable is named by checkPath
  }
  const QFileInfo file(kteOptions::expanded(value));
  if (!file.exists()) {
    c.refuse("natsCreds", "natsCreds " + quoted(value) + ": no such file");
  } else if (!file.isFile()) {
    c.refuse("natsCreds", "natsCreds " + quoted(value) + ": not a file");
  } else if (!file.isReadable()) {
    c.refuse("natsCreds", "natsCreds " + quoted(value) + ": cannot be read by this user");
  }
}

}  // namespace

QByteArray kteSettingsProblem::line() const {
  return "Settings: " + text.toLocal8Bit() + (refusesStart ? " - refuses to start" : "");
}

// Built once and shared. The texts must stay exactly as the options hold them, because problems()
// compares rnxIntr with them letter by letter.
const QStringList& kteSettingsCheck::intervalTexts() {
  static const QStringList texts = QString("1 min,2 min,5 min,10 min,15 min,30 min,1 hour,1 day").split(',');
  return texts;
}

bool kteSettingsCheck::usableEntry(const QString& entry) {
  const QStringList fields = kteMountPoint::splitEntry(entry);
  if (fields.size() < kteMountPoint::usableFieldCount) {
    return false;
  }
  const QUrl url(fields[0]);
  return url.isValid() && !url.host().isEmpty() && url.path().size() >= 2 && url.port(80) >= 1 &&
         kteStreamFormat::known(fields[1]);
}

// One refusing problem is enough; an empty list or one of warnings only lets the start go on.
bool kteSettingsCheck::refusesStart(const QList<kteSettingsProblem>& problems) {
  for (const kteSettingsProblem& p : problems) {
    if (p.refusesStart) {
      return true;
    }
  }
  return false;
}

QList<kteSettingsProblem> kteSettingsCheck::problems(const kteOptions& o, Mode mode) {
  Collector c;
  const bool streams = mode != Mode::conversion;

  if (streams) {
    // A bad casterPort only warns because it serves the source-table alone; the streams take their
    // ports from their own entries.
    if (!o.casterPort.isEmpty() && !validPort(o.casterPort)) {
      c.warn("casterPort", "casterPort " + quoted(o.casterPort) +
                               ": not a port (1 to 65535); the source-table cannot be fetched from it");
    }
    // With a proxy host even an empty port is refused. Without one the port is unused, so empty
    // and "0" pass silently and other bad values only warn.
    if (!o.proxyHost.isEmpty() && !validPort(o.proxyPort)) {
      c.refuse("proxyPort",
               "proxyPort " + quoted(o.proxyPort) + ": not a port (1 to 65535) for proxyHost " + quoted(o.proxyHost));
    } else if (o.proxyHost.isEmpty() && !o.proxyPort.isEmpty() && o.proxyPort.trimmed() != "0" &&
               !validPort(o.proxyPort)) {
      c.warn("proxyPort", "proxyPort " + quoted(o.proxyPort) + ": not a port (1 to 65535); unused without proxyHost");
    }
    // 0 passes here and below for ephPort, unlike in validPort().
    if (o.statusPort < 0 || o.statusPort > 65535) {
      c.refuse("statusPort", QStringLiteral("statusPort \"%1\": not a port (1 to 65535)").arg(o.statusPort));
    }
    if (o.ephPort < 0 || o.ephPort > 65535) {
      c.refuse("ephPort", QStringLiteral("ephPort \"%1\": not a port (1 to 65535)").arg(o.ephPort));
    }
    if (o.statusInterval < 0) {
      c.warn("statusInterval",
             QStringLiteral("statusInterval \"%1\": below 0; no status lines are logged").arg(o.statusInterval));
    }
    // Empty and 0 have always meant no binary output.
    if (!o.outPort.isEmpty() && o.outPort.trimmed() != "0" && !validPort(o.outPort)) {
      c.refuse("outPort", "outPort " + quoted(o.outPort) + ": not a port (1 to 65535)");
    }
  }

  // The highest limit is tested first, as 601 is above 30 too: 601 refuses, 31 to 600 warn, 0 to
  // 30 pass.
  if (o.waitTime > maxWaitTime) {
    c.refuse("waitTime", QStringLiteral("waitTime \"%1\": above %2 seconds, records that old are never accepted")
                             .arg(o.waitTime)
                             .arg(maxWaitTime));
  } else if (o.waitTime > 30) {
    c.warn("waitTime", QStringLiteral("waitTime \"%1\": above the 30 seconds the window offers; every second is "
                                      "held that long before it is written")
                           .arg(o.waitTime));
  } else if (o.waitTime < 0) {
    c.warn("waitTime", QStringLiteral("waitTime \"%1\": below 1 second; taken as 1").arg(o.waitTime));
  }

  // The sign is dropped in the message: -30 is reported as taken as 30.
  if (o.rnxSampl < 0) {
    c.warn("rnxSampl", QStringLiteral("rnxSampl \"%1\": below 0; taken as %2").arg(o.rnxSampl).arg(-o.rnxSampl));
  } else if (o.rnxSampl > 3600) {
    c.warn("rnxSampl",
           QStringLiteral("rnxSampl \"%1\": above 3600 seconds; one epoch in %1 s is kept").arg(o.rnxSampl));
  }

  if (!o.rnxIntr.isEmpty() && !intervalTexts().contains(o.rnxIntr)) {
    c.warn("rnxIntr", "rnxIntr " + quoted(o.rnxIntr) + ": not one of " + intervalTexts().join(", ") +
                          "; RINEX files of " + intervalMeaning(o.rnxIntr) + " are written");
  }

  checkPath(c, "outFile", o.outFile);
  checkPath(c, "rnxPath", o.rnxPath);
  checkPath(c, "rnxScript", o.rnxScript);
  checkPath(c, "logFile", o.logFile);
  // With an unset variable checkPath() has already refused the path, and looking for the directory
  // would only add a second, misleading line.
  if (!o.rnxPath.isEmpty() && undefinedEnvVars(o.rnxPath).isEmpty()) {
    const QString dir = kteOptions::expanded(o.rnxPath);
    if (!QFileInfo(dir).isDir()) {
      c.refuse("rnxPath", "rnxPath " + quoted(o.rnxPath) + ": no such directory");
    }
  }

  if (streams) {
    checkEntries(c, o.mountPoints, mode == Mode::windowless);
    // Without a server natsCreds is not used, so a bad path there does not hinder the start.
    if (!o.natsUrl.trimmed().isEmpty()) {
      checkNatsUrl(c, o.natsUrl);
      checkPath(c, "natsCreds", o.natsCreds);
      checkNatsCreds(c, o.natsCreds);
    }
  }
  return c.list;
}
