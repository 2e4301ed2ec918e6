// A caster's answer of any bytes, read as the caster connection reads one: its first line, then
// header lines up to the empty one, then judged. No crash, no undefined behaviour; the judgement
// agrees with the status; a quoted line for the log holds no control byte and no line end.
#include <QByteArray>
#include <QList>
#include <cstdint>
#include <cstdlib>

#include "kteCasterAnswer.h"

namespace {

void checkQuoted(const QByteArray& text) {
  for (char ch : kteCasterAnswer::quoted(text)) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  // Lines with their line ends, as the connection hands them over (its bounds: 8 KB a line,
  // 200 header lines).
  QList<QByteArray> lines;
  for (qsizetype at = 0; at < bytes.size() && lines.size() < 201;) {
    qsizetype end = bytes.indexOf('\n', at);
    end = end < 0 ? bytes.size() : end + 1;
    lines.append(bytes.mid(at, qMin<qsizetype>(end - at, 8192)));
    at = end;
  }
  if (lines.isEmpty()) {
    return 0;
  }
  kteCasterAnswer answer;
  answer.takeStatusLine(lines[0]);
  for (int i = 1; i < lines.size() && !lines[i].trimmed().isEmpty(); ++i) {
    answer.takeHeaderLine(lines[i]);
  }
  answer.judgeHttp();

  using Kind = kteCasterAnswer::Kind;
  if (answer.status < 0 || answer.status > 999) {
    std::abort();
  }
  const bool unauthorized = answer.status == 401 || answer.firstLine.contains("Unauthorized");
  if ((answer.kind == Kind::unauthorized) != unauthorized) {
    std::abort();
  }
  if (!unauthorized) {
    const bool success = answer.status >= 200 && answer.status < 300;
    if ((answer.kind == Kind::ok || answer.kind == Kind::sourceTable) != success ||
        (answer.kind == Kind::redirect) != (answer.status >= 300 && answer.status < 400) ||
        (answer.kind == Kind::notFound) != (answer.status == 404)) {
      std::abort();
    }
  }
  if (answer.contentType != answer.contentType.toLower() || answer.contentType.contains(';') ||
      answer.contentLength < -1) {
    std::abort();
  }
  if (answer.firstLine != lines[0] || answer.lines.isEmpty() || answer.lines[0] != lines[0]) {
    std::abort();
  }
  for (const QByteArray& line : lines) {
    checkQuoted(line);
  }
  checkQuoted(answer.location);
  return 0;
}
