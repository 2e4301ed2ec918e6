#ifndef KTESYNCFORMAT_H
#define KTESYNCFORMAT_H

#include <QByteArray>

#include "Observation.h"

// The two forms in which a released epoch leaves the synchroniser: text lines for the ASCII
// file and the fixed 120-byte record of the binary feed. Processing engines read the binary feed
// on any platform, so it is written field by field in little-endian order at fixed offsets,
// never as a copy of the in-memory struct.
class kteSyncFormat {
 public:
  static constexpr int recordSize = 120;
  static constexpr char begEpoch = 'A';
  static constexpr char begObs = 'B';
  static constexpr char endEpoch = 'C';

  // Writes obs into out[0 .. recordSize), padding and unused station-ID bytes zero.
  static void writeBinaryRecord(const Observation& obs, char* out);
  // Appends 'B' and the record to block.
  static void appendBinaryObs(const Observation& obs, QByteArray& block);

  // Appends the record line of obs, with its line feed, to line.
  static void appendAsciiLine(const Observation& obs, QByteArray& line);
};

#endif
