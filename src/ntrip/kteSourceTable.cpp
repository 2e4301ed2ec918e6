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

// Guarded by tableMutex.
QHash<QString, QStringList>& allTables() {
  static QHash<QString, QStringList> tables;
  return tables;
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

void kteSourceTable::clearCache() {
  QMutexLocker lock(&tableMutex());
  allTables().clear();
}

int kteSourceTable::getFullTable(const QString& casterHost, int casterPort, QStringList& allLines, bool alwaysRead,
                                 const kteProxy& proxy) {
  const Limits lim = limits();
  if (!lockTables()) {
    allLines.clear();
    return -1;
  }
  std::lock_guard<QMutex> lock(tableMutex(), std::adopt_lock);

  if (!alwaysRead && allTables().contains(casterHost)) {
    allLines = allTables().value(casterHost);
    return 0;
  }
  allLines.clear();

  QUrl url;
  url.setScheme("http");
  url.setHost(casterHost);
  url.setPort(casterPort);
  QString msg;
  std::unique_ptr<QTcpSocket> socket(kteGetThread::request(url, "", "", "", lim.timeOutMs, msg, proxy));
  if (!socket) {
    return -1;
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
    return -1;
  }
  allTables().insert(casterHost, allLines);
  return 0;
}
