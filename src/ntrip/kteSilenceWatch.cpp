/*
 * Compares the time since the last record with a moving due time: a record resets both, and each
 * line given pushes the due time on by repeatMs.
 */
#include "kteSilenceWatch.h"

namespace {
// 60000 gives "60", 1500 gives "1.5".
QByteArray seconds(qint64 ms) {
  return ms % 1000 == 0 ? QByteArray::number(ms / 1000) : QByteArray::number(ms / 1000.0, 'f', 1);
}
}  // namespace

kteSilenceWatch::kteSilenceWatch(int firstMs, int repeatMs) : firstMs(firstMs), repeatMs(repeatMs), dueMs(firstMs) {
  sinceRecord.start();
}

void kteSilenceWatch::recordsHandedOn(kteDecoder& decoder) {
  sinceRecord.restart();
  records = true;
  reported = false;
  dueMs = firstMs;
  counts.clear();
  // These counts are never reported; only the return value matters, and it can end an earlier
  // silence.
  silent = !decoder.takeMessageCounts(counts);
}

QByteArray kteSilenceWatch::check(kteDecoder& decoder) {
  const qint64 now = sinceRecord.elapsed();
  if (silent || now < dueMs || (ephemerides && !records)) {
    return {};
  }
  counts.clear();
  if (!decoder.takeMessageCounts(counts)) {
    silent = true;
    return {};
  }
  // The nominal wait, not the measured one: with the defaults, a first check at 75000 ms still
  // says 60 s.
  const qint64 window = reported ? repeatMs : firstMs;
  QByteArray line = "no observations decoded in the last " + seconds(window) + " s; messages seen:";
  if (counts.empty()) {
    line += " none";
  }
  for (const kteDecoder::MessageCount& c : counts) {
    line += ' ' + QByteArray::number(c.type) + '(' + QByteArray::number(c.count) + ')';
  }
  reported = true;
  dueMs = now + repeatMs;  // counted from this line, so that a late check does not bunch lines
  return line;
}
