#include "kteSkeletonDownload.h"

#include <QDeadlineTimer>
#include <QStringList>
#include <QTcpSocket>
#include <algorithm>
#include <memory>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "kteCasterConnection.h"
#include "kteNtripRequest.h"
#include "kteSourceTable.h"
#include "kteStop.h"
#include "kteTableRecords.h"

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
  // A stream the table does not list has no network, and no directory.
  const QString directory = kteTableRecords(table).skeletonDirectory(mountPoint.path().mid(1));
  if (directory.isEmpty() || directory == QLatin1String("none")) {
    return {};
  }

  // The directory comes from the caster's table: the URL keeps whatever it holds percent-encoded
  // in its path, so that no text of it can end the request line or add a header of its own.
  const QString mountName = mountPoint.path().mid(1);
  QUrl url(directory + QLatin1Char('/') + mountName.left(4).toLower() + QStringLiteral(".skl"), QUrl::TolerantMode);
  if (!url.isValid() || url.host().isEmpty()) {
    return {};
  }
  if (url.port() == -1) {
    url.setPort(url.scheme() == QLatin1String("https") ? 443 : 80);
  }
  return url;
}

int kteSkeletonDownload::fetch(const QUrl& mountPoint, const kteProxy& proxy, int silenceMs,
                               const LineHandler& takeLine) {
  const QUrl url = skeletonUrl(mountPoint, proxy);
  if (url.isEmpty()) {
    return -1;
  }

  // A skeleton server is a web server: plain HTTP as always, TLS for an https directory.
  kteCasterLink link;
  link.tls = url.scheme() == QLatin1String("https");
  link.proxy = proxy;
  kteCasterConnection connection(10000);
  kteCasterAnswer answer;
  if (!connection.open(url.host(), url.port(), link) ||
      !connection.send(kteNtripRequest::build(url, 1, proxy.isSet() && !link.tls)) || !connection.readAnswer(answer)) {
    return -1;
  }

  int result = -1;
  int lines = 0;
  qint64 bytes = 0;
  const QDeadlineTimer deadline(maxMs);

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

  // The answer's own lines come first, as the server sent them (the writer looks for the
  // skeleton's first line), then the file.
  for (const QByteArray& line : answer.lines) {
    if (!take(line)) {
      return result;
    }
  }
  if (answer.kind == kteCasterAnswer::Kind::unfinished) {
    return result;
  }
  for (;;) {
    // A line longer than any header line is taken in pieces, so the buffer stays small.
    QByteArray raw;
    const kteCasterConnection::Line got = connection.readBodyLine(raw, maxLineBytes, silenceMs, deadline);
    if (got == kteCasterConnection::Line::none || !take(raw)) {
      break;
    }
  }
  return result;
}
