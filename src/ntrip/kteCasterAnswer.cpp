/*
 * Turns the lines of an HTTP answer into fields and then into one verdict. takeStatusLine comes
 * first, as it starts the line list afresh; takeHeaderLine then adds each line and picks out the
 * fields it knows. judgeHttp goes last, since it needs both the status and the content type.
 */
#include "kteCasterAnswer.h"

#include <algorithm>

QByteArray kteCasterAnswer::quoted(const QByteArray& text) {
  QByteArray line = text;
  while (line.endsWith('\n') || line.endsWith('\r')) {
    line.chop(1);
  }
  for (char& ch : line) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and turn into
    // "?".
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      ch = '?';
    }
  }
  return line;
}

void kteCasterAnswer::takeStatusLine(const QByteArray& line) {
  firstLine = line;
  lines = {line};
  // "HTTP/1.1 404 Not Found": the code is the second word, three digits and nothing else (the
  // number reading alone would take "4" out of "4" NUL "x", or 12 out of "+12").
  const QList<QByteArray> words = line.simplified().split(' ');
  const QByteArray code = words.value(1);
  const bool digits =
      code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
  status = digits ? code.toInt() : 0;
}

void kteCasterAnswer::takeHeaderLine(const QByteArray& line) {
  lines.append(line);
  const qsizetype colon = line.indexOf(':');
  // Lines without a colon or a name, such as the empty one ending the header, are kept in lines
  // but set no field.
  if (colon <= 0) {
    return;
  }
  const QByteArray name = line.left(colon).trimmed().toLower();
  const QByteArray value = line.mid(colon + 1).trimmed();
  if (name == "transfer-encoding") {
    chunked = value.toLower().contains("chunked");
  } else if (name == "content-type") {
    contentType = value.left(value.indexOf(';') < 0 ? value.size() : value.indexOf(';')).trimmed().toLower();
  } else if (name == "content-length") {
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    // -1 means no usable length: "abc", "-5" and an overflowing number all give it.
    contentLength = ok && n >= 0 ? n : -1;
  } else if (name == "location") {
    location = value;
  } else if (name == "ntrip-version") {
    ntrip2 = true;
  }
}

bool kteCasterAnswer::fromNtrip2Caster() const { return ntrip2 || chunked || contentType.startsWith("gnss/"); }

void kteCasterAnswer::judgeHttp() {
  // Tested before the ranges, so the word wins even over a 2xx code.
  if (firstLine.contains("Unauthorized") || status == 401) {
    kind = Kind::unauthorized;
  } else if (status >= 200 && status < 300) {
    kind = contentType == "gnss/sourcetable" ? Kind::sourceTable : Kind::ok;
  } else if (status == 404) {
    kind = Kind::notFound;
  } else if (status >= 300 && status < 400) {
    kind = Kind::redirect;
  } else {
    kind = Kind::otherStatus;
  }
}
