/*
 * Splits the head of an HTTP request into method, path and query. It keeps no state, so a caller
 * can pass the same growing bytes again until the result is no longer incomplete. Query and
 * fragment are cut off before percent-decoding, so an encoded separator stays part of its value.
 */
#include "kteStatusRequest.h"

#include <QUrl>
#include <algorithm>

namespace {
QString decoded(QByteArray part) {
  // Before the decoding: "a%2Bb+c" becomes "a+b c", while the other order would turn the encoded
  // plus into a space too.
  part.replace('+', ' ');
  return QUrl::fromPercentEncoding(part);
}
}  // namespace

kteStatusRequest kteStatusRequest::parse(const QByteArray& bytes, qsizetype maxBytes) {
  kteStatusRequest request;
  // One byte over the limit is enough to tell a head that is too long from one still arriving.
  const QByteArray head = bytes.left(maxBytes + 1);
  qsizetype end = head.indexOf("\r\n\r\n");
  qsizetype endLength = 4;
  const qsizetype bare = head.indexOf("\n\n");
  if (bare >= 0 && (end < 0 || bare < end)) {
    end = bare;
    endLength = 2;
  }
  if (end < 0 || end + endLength > maxBytes) {
    request.result = head.size() > maxBytes ? Result::tooLong : Result::incomplete;
    return request;
  }
  request.headBytes = end + endLength;
  qsizetype lineEnd = head.indexOf('\n');
  const QList<QByteArray> parts = head.left(lineEnd).trimmed().split(' ');
  if (parts.size() < 2 || parts[0].isEmpty() || !parts[1].startsWith('/')) {
    request.result = Result::bad;
    return request;
  }
  request.method = parts[0];
  QByteArray target = parts[1];
  const qsizetype hash = target.indexOf('#');
  if (hash >= 0) {
    target.truncate(hash);
  }
  const qsizetype mark = target.indexOf('?');
  if (mark >= 0) {
    for (const QByteArray& pair : target.mid(mark + 1).split('&')) {
      if (pair.isEmpty()) {
        continue;
      }
      const qsizetype eq = pair.indexOf('=');
      // A repeated name keeps its last value.
      request.query.insert(decoded(eq < 0 ? pair : pair.left(eq)), eq < 0 ? QString() : decoded(pair.mid(eq + 1)));
    }
    target.truncate(mark);
  }
  request.path = QUrl::fromPercentEncoding(target).toUtf8();
  request.result = Result::complete;
  return request;
}

int kteStatusRequest::intQuery(const QString& name, int fallback, int low, int high) const {
  bool ok = false;
  // Read as 64 bits, so 3000000000 is clamped to high instead of failing.
  const qlonglong value = query.value(name).toLongLong(&ok);
  if (!ok) {
    return fallback;
  }
  return int(std::clamp<qlonglong>(value, low, high));
}
