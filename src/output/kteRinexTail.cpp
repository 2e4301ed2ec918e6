#include "kteRinexTail.h"

#include <QDate>
#include <QFile>
#include <QList>
#include <algorithm>
#include <cmath>

namespace {

// Digits (or leading blanks) in [from, from + width) of the line, as a number; -1 when the field
// holds anything else or nothing.
int field(const QByteArray& line, int from, int width) {
  int value = 0;
  bool any = false;
  for (int i = from; i < from + width; ++i) {
    const char c = line[i];
    if (c == ' ' && !any) {
      continue;
    }
    if (c < '0' || c > '9') {
      return -1;
    }
    value = value * 10 + (c - '0');
    any = true;
  }
  return any ? value : -1;
}

// Seconds as F11.7 in [from, from + 11): "ss.sssssss" right-aligned, in milliseconds.
qint64 secondsField(const QByteArray& line, int from) {
  const int whole = field(line, from, 3);
  if (whole < 0 || whole > 60 || line[from + 3] != '.') {
    return -1;
  }
  const int fraction = field(line, from + 4, 7);
  if (fraction < 0 || line[from + 4] == ' ') {
    return -1;
  }
  return qint64(whole) * 1000 + qint64(std::llround(fraction / 1e4));
}

}  // namespace

qint64 kteRinexTail::epochOfLine(const QByteArray& line) {
  // 2.11: (1X,I2.2,4(1X,I2),F11.7,2X,I1,I3); 3: (A1,1X,I4,4(1X,I2.2),F11.7,2X,I1,I3). The blanks
  // between the fields and the flag after them tell an epoch line from an observation line.
  const bool three = line.startsWith("> ");
  // Where month, day, hour and minute start, each after a blank; the seconds follow them.
  const int at = three ? 6 : 3;
  const int flagAt = at + 12 + 11 + 2;
  if (line.size() <= flagAt || (!three && (line[0] != ' ' || line[1] == ' ' || line[2] == ' '))) {
    return none;
  }
  int year = three ? field(line, 2, 4) : field(line, 1, 2);
  if (!three && year >= 0) {
    // Two digits: 80-99 are the twentieth century.
    year += year < 80 ? 2000 : 1900;
  }
  int parts[4];
  for (int k = 0; k < 4; ++k) {
    if (line[at + 3 * k] != ' ') {
      return none;
    }
    parts[k] = field(line, at + 3 * k + 1, 2);
    if (parts[k] < 0) {
      return none;
    }
  }
  const qint64 ms = secondsField(line, at + 12);
  if (year < 1980 || ms < 0 || line[flagAt - 2] != ' ' || line[flagAt - 1] != ' ' || line[flagAt] < '0' ||
      line[flagAt] > '1') {
    // Flags 2-6 are events, not observations; this program writes 0 and 1 only.
    return none;
  }
  const QDate date(year, parts[0], parts[1]);
  if (!date.isValid() || parts[2] > 23 || parts[3] > 59) {
    return none;
  }
  const qint64 days = QDate(1980, 1, 6).daysTo(date);
  return days * 86400000 + qint64(parts[2]) * 3600000 + qint64(parts[3]) * 60000 + ms;
}

qint64 kteRinexTail::lastEpochMs(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) {
    return none;
  }
  const qint64 size = file.size();
  const qint64 from = std::max<qint64>(size - tailBytes, 0);
  if (!file.seek(from)) {
    return none;
  }
  const QByteArray tail = file.read(size - from);
  QList<QByteArray> lines = tail.split('\n');
  if (from > 0 && !lines.isEmpty()) {
    // The tail starts inside a line: the lines after it are whole.
    lines.removeFirst();
  }
  for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
    const qint64 ms = epochOfLine(line->endsWith('\r') ? line->chopped(1) : *line);
    if (ms != none) {
      return ms;
    }
  }
  return none;
}
