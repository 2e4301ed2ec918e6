#include "kteSkeletonDownload.h"

#include <QDeadlineTimer>
#include <QStringList>
#include <QTcpSocket>
#include <algorithm>
#include <memory>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "kteGetThread.h"
#include "kteSourceTable.h"
#include "kteStop.h"

namespace {
// Field i of a ";"-separated source-table record, or a null string when the record is shorter.
QString tableField(const QStringList& fields, int i) { return i < fields.size() ? fields[i] : QString(); }
}  // namespace

QUrl kteSkeletonDownload::skeletonUrl(const QUrl& mountPoint, const kteProxy& proxy) {
  QStringList table;
  kteSourceTable::getFullTable(mountPoint.host(), mountPoint.port(80), table, false, proxy);
  const QUrl url = skeletonUrl(mountPoint, table);
#ifdef __GLIBC__
  // A table read from the caster may be tens of MB of small lines; once looked through, their
  // memory goes back to the system rather than staying with the allocator for the whole run.
  if (table.size() > 1000) {
    table.clear();
    malloc_trim(0);
  }
#endif
  return url;
}

QUrl kteSkeletonDownload::skeletonUrl(const QUrl& mountPoint, const QStringList& table) {
  const QString mountName = mountPoint.path().mid(1);
  QString network;
  bool found = false;
  for (const QString& line : table) {
    if (!line.startsWith(QLatin1String("STR"))) {
      continue;
    }
    const QStringList fields = line.split(QLatin1Char(';'));
    // A record too short to hold its network is passed over, as if it named another stream.
    if (fields.size() < 8 || fields[1] != mountName) {
      continue;
    }
    network = fields[7].trimmed();
    found = true;
    break;
  }
  // A stream the table does not list has no network: no NET record, not even one without an
  // identifier, can tell where its skeleton lies.
  if (!found) {
    return {};
  }

  QString directory;
  for (const QString& line : table) {
    if (!line.startsWith(QLatin1String("NET"))) {
      continue;
    }
    const QStringList fields = line.split(QLatin1Char(';'));
    if (fields.size() < 7 || fields[1] != network) {
      continue;
    }
    directory = tableField(fields, 6).trimmed();
    break;
  }
  if (directory.isEmpty() || directory == QLatin1String("none")) {
    return {};
  }

  // The directory comes from the caster's table: the URL keeps whatever it holds percent-encoded
  // in its path, so that no text of it can end the request line or add a header of its own.
  QUrl url(directory + QLatin1Char('/') + mountName.left(4).toLower() + QStringLiteral(".skl"), QUrl::TolerantMode);
  if (!url.isValid() || url.host().isEmpty()) {
    return {};
  }
  if (url.port() == -1) {
    url.setPort(80);
  }
  return url;
}

int kteSkeletonDownload::fetch(const QUrl& mountPoint, const kteProxy& proxy, int silenceMs,
                               const LineHandler& takeLine) {
  const QUrl url = skeletonUrl(mountPoint, proxy);
  if (url.isEmpty()) {
    return -1;
  }

  QString msg;
  std::unique_ptr<QTcpSocket> socket(
      kteGetThread::request(url, QByteArray(), QByteArray(), QByteArray(), 10000, msg, proxy));
  if (!socket) {
    return -1;
  }

  int result = -1;
  int lines = 0;
  qint64 bytes = 0;
  QDeadlineTimer deadline(maxMs);

  // One line of the answer; false ends the download.
  auto take = [&](QByteArray raw) {
    result = 0;
    ++lines;
    bytes += raw.size();
    if (raw.endsWith('\n')) {
      raw.chop(1);
    }
    return takeLine(raw) && lines < maxLines && bytes < maxBytes;
  };

  for (;;) {
    // A line longer than any header line is taken in pieces, so the buffer stays small.
    if (socket->canReadLine() || socket->bytesAvailable() >= maxLineBytes) {
      if (!take(socket->readLine(maxLineBytes + 1))) {
        break;
      }
      continue;
    }
    const int wait = int(std::min<qint64>(silenceMs, deadline.remainingTime()));
    if (deadline.hasExpired() || !kteStop::waitForReadyRead(*socket, wait)) {
      // The server closed or fell silent: a last line it never ended still counts, unless
      // the stream is being stopped.
      if (!kteStop::requested() && socket->bytesAvailable() > 0) {
        take(socket->readAll());
      }
      break;
    }
  }

  socket->abort();
  return result;
}
