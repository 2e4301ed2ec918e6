#ifndef KTENATSRECORDS_H
#define KTENATSRECORDS_H

#include <QByteArray>
#include <vector>

#include "Observation.h"

// The body of a message on PREFIX.obs.STATION: the records of one satellite system of one epoch
// of one stream, in the order the stream carried them. Compact and independent of byte order:
//
//   header (8 bytes)  "KTE" | version 1 (1 byte) | system letter (1 byte) | 0 (1 byte) |
//                     record count (uint16 LE)
//   per record        the binary feed's 120-byte record (kteSyncFormat::writeBinaryRecord:
//                     station ID, system, number, GPS week and seconds, the eight observables,
//                     the two strength classes), then what RINEX files need beyond it:
//                     lock flags (1 byte: bit 0 first, bit 1 second frequency), GLONASS
//                     frequency channel (int8, -100 unknown), signal count (1 byte), and per
//                     signal its code (2 bytes), pseudorange, phase, Doppler and C/N0 (binary64
//                     LE each) and its flags (1 byte: bit 0 lock lost, bit 1 half cycle).
//
// A reader that knows the binary feed reads the first 120 bytes of each record and skips the
// rest; the collector reads everything back into the records the stream's decoder made.
class kteNatsRecords {
 public:
  static constexpr int headerSize = 8;
  static constexpr char version = 1;
  // At most this many records and signals a record: what one epoch of one system can hold.
  static constexpr int maxRecords = 65535;
  static constexpr int maxSignals = 255;

  // The message of records (all of one system and epoch, stationId filled in).
  static QByteArray encode(const std::vector<Observation>& records);
  // The records of a message; false (and none) when it is not one this version wrote.
  static bool decode(const QByteArray& message, std::vector<Observation>& records);

  // The JetStream message id of an epoch's records: station, system and epoch (GPS week and
  // milliseconds of the week), the same in every instance that ingests the stream, so that the
  // server stores the epoch once however many publish it.
  static QByteArray messageId(const QByteArray& station, char system, int gpsWeek, double gpsSeconds);
};

#endif
