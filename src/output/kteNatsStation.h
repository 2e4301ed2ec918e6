#ifndef KTENATSSTATION_H
#define KTENATSSTATION_H

#include <QByteArray>

#include "Observation.h"

// The body of a message on PREFIX.station.STATION: what a stream last told of its station
// (1005/1006 position, 1007/1008/1033 antenna and receiver), for the collector's RINEX headers.
// Fixed layout, independent of byte order, 220 bytes:
//
//   offset   0  "KTS" | version 1 (1 byte) | parts (1 byte: bit 0 position, bit 1 antenna
//               height, bit 2 antenna, bit 3 receiver) | 0 0 0
//   offset   8  station ID (20 bytes, NUL-padded)
//   offset  28  antenna reference point X, Y, Z (binary64 LE each, ECEF metres)
//   offset  52  antenna height (binary64 LE, metres)
//   offset  60  antenna descriptor, antenna serial number, receiver type, receiver firmware
//               version, receiver serial number (32 bytes each, NUL-padded)
//
// A part the stream has not told is all zero, so that the same knowledge makes the same bytes
// in every instance that ingests the stream, whatever the decoder's revision count says.
class kteNatsStation {
 public:
  static constexpr int size = 220;
  static constexpr char version = 1;

  static QByteArray encode(const QByteArray& station, const kteStationInfo& info);
  // The station and what it told; false when the message is not one this version wrote.
  static bool decode(const QByteArray& message, QByteArray& station, kteStationInfo& info);
  // The JetStream message id: STATION.station.HASH, HASH the first 16 hex digits of the body's
  // SHA-1. Two instances that know the same of the station store it once; a change is a new id.
  static QByteArray messageId(const QByteArray& station, const QByteArray& body);
  // The parts from told into known (those told win, the others stay): instances that joined the
  // stream at different moments tell different parts first, and a message that lacks a part
  // does not take it away.
  static void merge(kteStationInfo& known, const kteStationInfo& told);
};

#endif
