#ifndef KTESILENCEWATCH_H
#define KTESILENCEWATCH_H

#include <QByteArray>
#include <QElapsedTimer>
#include <vector>

#include "kteDecoder.h"

// Tells the operator when a stream delivers bytes but no records: after firstMs without a record
// handed on, and again every repeatMs while that lasts, one line naming the message types the
// stream carried meanwhile with their counts, for example
//   "no observations decoded in the last 60 s; messages seen: 1005(6) 1230(6) 1137(60)".
// Only for decoders that count message types (RTCM 3); silent for the others, and silent for a
// stream that has brought broadcast ephemerides and never a record: a stream of ephemerides alone.
// Lives in the stream thread, which calls it after every read.
class kteSilenceWatch {
 public:
  explicit kteSilenceWatch(int firstMs = 60000, int repeatMs = 3600000);

  // Records were handed on: the wait for a line starts again, and so does the count.
  void recordsHandedOn(kteDecoder& decoder);
  // Ephemerides were handed on.
  void ephemeridesHandedOn() { ephemerides = true; }
  // The line due now (without the station's name), or an empty one.
  QByteArray check(kteDecoder& decoder);

 private:
  int firstMs;
  int repeatMs;
  QElapsedTimer sinceRecord;
  bool reported = false;  // a line was given since the last record
  qint64 dueMs;           // on sinceRecord: when the next line is due
  bool silent = false;    // the decoder does not count message types
  bool records = false;   // records were ever handed on
  bool ephemerides = false;
  std::vector<kteDecoder::MessageCount> counts;
};

#endif
