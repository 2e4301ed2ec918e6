#include "kteSourceTable.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QTcpSocket>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <mutex>

#include "kteGetThread.h"
#include "kteStop.h"

namespace {
QMutex& tableMutex() {
  static QMutex mutex;
  return mutex;
}

// Guarded by tableMutex. Per caster host, the table as a skeleton look-up reads it (see
// cachedForm), its lines in one block of Latin-1 text.
QHash<QString, QByteArray>& allTables() {
  static QHash<QString, QByteArray> tables;
  return tables;
}

// What the cache keeps of a table: its first line (the caster's answer, which says whether it is
// a table at all), each STR record with only its mountpoint and network, each NET record with only
// its identifier and skeleton directory (the other fields left empty, so the fields keep their
// places), and the ENDSOURCETABLE line that says the table is complete. Headers, CAS records,
// records too short to name a network or a directory, and every other field are dropped: a
// table of a few MB keeps a few percent of itself, and a table of the bounds' size no more than
// maxCachedBytes.
QByteArray cachedForm(const QStringList& lines) {
  QByteArray kept;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString& line = lines[i];
    if (i == 0 || line.startsWith(QLatin1String("ENDSOURCETABLE"))) {
      kept += line.toLatin1();
    } else if (line.startsWith(QLatin1String("STR;")) || line.startsWith(QLatin1String("NET;"))) {
      const bool stream = line.startsWith(QLatin1String("STR;"));
      const QStringList fields = line.split(QLatin1Char(';'));
      const int wanted = stream ? 7 : 6;  // network, skeleton directory
      if (fields.size() <= wanted) {
        continue;
      }
      kept += fields[0].toLatin1() + ';' + fields[1].toLatin1() + QByteArray(wanted - 1, ';') +
              fields[wanted].trimmed().toLatin1() + "\r\n";
    } else {
      continue;
    }
    if (!kept.endsWith('\n')) {
      kept += '\n';
    }
  }
  return kept;
}

QStringList linesOf(const QByteArray& block) {
  QStringList lines;
  for (qsizetype from = 0; from < block.size();) {
    const qsizetype end = block.indexOf('\n', from) + 1;
    lines.append(QString::fromLatin1(block.mid(from, end - from)));
    from = end;
  }
  return lines;
}

QMutex limitsMutex;
kteSourceTable::Limits currentLimits;

// Waits for the cache's lock, giving up when the calling stream thread is asked to stop.
bool lockTables() {
  while (!tableMutex().tryLock(kteStop::sliceMs)) {
    if (kteStop::requested()) {
      return false;
    }
  }
  return true;
}
}  // namespace

kteSourceTable::Limits kteSourceTable::limits() {
  QMutexLocker lock(&limitsMutex);
  return currentLimits;
}

void kteSourceTable::setLimits(const Limits& limits) {
  QMutexLocker lock(&limitsMutex);
  currentLimits = limits;
}

qint64 kteSourceTable::cachedBytes() {
  QMutexLocker lock(&tableMutex());
  qint64 bytes = 0;
  for (const QByteArray& table : allTables()) {
    bytes += table.size();
  }
  return bytes;
}

void kteSourceTable::clearCache() {
  QMutexLocker lock(&tableMutex());
  allTables().clear();
}

int kteSourceTable::getFullTable(const QString& casterHost, int casterPort, QStringList& allLines, bool alwaysRead,
                                 const kteProxy& proxy) {
  Fetch result = fetch(casterHost, casterPort, alwaysRead, proxy);
  allLines = std::move(result.lines);
  return result.status == Fetch::Status::noConnection || result.status == Fetch::Status::stopped ? -1 : 0;
}

kteSourceTable::Fetch kteSourceTable::fetch(const QString& casterHost, int casterPort, bool alwaysRead,
                                            const kteProxy& proxy) {
  Fetch result;
  QStringList& allLines = result.lines;
  const Limits lim = limits();
  if (!lockTables()) {
    result.status = Fetch::Status::stopped;
    result.reason = QStringLiteral("stopped");
    return result;
  }
  std::lock_guard<QMutex> lock(tableMutex(), std::adopt_lock);

  // What a table read now or earlier says of itself.
  auto judge = [&result] {
    const QStringList& lines = result.lines;
    if (lines.isEmpty()) {
      result.status = Fetch::Status::incomplete;
      result.reason = QStringLiteral("the caster closed the connection without an answer");
    } else if (lines.first().contains(QLatin1String("401")) || lines.first().contains(QLatin1String("Unauthorized"))) {
      result.status = Fetch::Status::unauthorized;
      result.reason = QStringLiteral("the caster asks for a user name and password: ") + lines.first().trimmed();
    } else if (!lines.first().startsWith(QLatin1String("SOURCETABLE 200 OK"))) {
      result.status = Fetch::Status::notATable;
      result.reason = QStringLiteral("the answer is not a source-table: ") + lines.first().trimmed().left(200);
    } else if (!lines.last().startsWith(QLatin1String("ENDSOURCETABLE"))) {
      result.status = Fetch::Status::incomplete;
      result.reason = QStringLiteral("the table ended before its ENDSOURCETABLE line");
    } else {
      result.status = Fetch::Status::complete;
    }
  };

  if (!alwaysRead && allTables().contains(casterHost)) {
    allLines = linesOf(allTables().value(casterHost));
    judge();
    return result;
  }

  QUrl url;
  url.setScheme("http");
  url.setHost(casterHost);
  url.setPort(casterPort);
  QString msg;
  std::unique_ptr<QTcpSocket> socket(kteGetThread::request(url, "", "", "", lim.timeOutMs, msg, proxy));
  if (!socket) {
    result.status = kteStop::requested() ? Fetch::Status::stopped : Fetch::Status::noConnection;
    result.reason = msg.trimmed();
    return result;
  }
  socket->setReadBufferSize(lim.maxLineBytes);

  bool skipping = false;
  bool first = true;
  int linesRead = 0;
  qint64 bytesRead = 0;
  QDeadlineTimer reading(lim.maxReadMs);
  for (;;) {
    QByteArray raw;
    if (socket->canReadLine()) {
      raw = socket->readLine();
    } else if (socket->bytesAvailable() >= lim.maxLineBytes) {
      break;  // a line without end
    } else if (socket->state() != QAbstractSocket::ConnectedState && socket->bytesAvailable() > 0) {
      raw = socket->readAll();  // the caster closed after a last line without line end
    } else {
      const int wait = int(std::min<qint64>(lim.timeOutMs, std::max<qint64>(reading.remainingTime(), 0)));
      if (reading.hasExpired() || !kteStop::waitForReadyRead(*socket, wait)) {
        if (socket->state() != QAbstractSocket::ConnectedState && socket->bytesAvailable() > 0 &&
            !kteStop::requested()) {
          continue;  // take the last line
        }
        break;
      }
      continue;
    }

    ++linesRead;
    bytesRead += raw.size();
    const QString line = QString::fromLatin1(raw);
    if (line.contains("200 OK") && !line.contains("SOURCETABLE 200 OK")) {
      skipping = true;  // an HTTP proxy's status line
    }
    if (skipping) {
      if (line.trimmed().isEmpty()) {
        skipping = false;
      }
    } else {
      allLines.append(line);
      if (first) {
        first = false;
        if (!line.startsWith("SOURCETABLE 200 OK")) {
          break;  // an error answer is kept as its single line
        }
      } else if (line.startsWith("ENDSOURCETABLE")) {
        break;
      }
    }
    if (linesRead >= lim.maxLines || bytesRead >= lim.maxBytes) {
      break;
    }
  }

  if (kteStop::requested()) {
    allLines.clear();
    result.status = Fetch::Status::stopped;
    result.reason = QStringLiteral("stopped");
    return result;
  }
  const QByteArray kept = cachedForm(allLines);
  if (kept.size() <= maxCachedBytes) {
    allTables().insert(casterHost, kept);
  } else {
    allTables().remove(casterHost);  // no caster lists that much: each look-up reads anew
  }
  judge();
  return result;
}
