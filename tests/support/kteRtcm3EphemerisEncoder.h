#ifndef KTERTCM3EPHEMERISENCODER_H
#define KTERTCM3EPHEMERISENCODER_H

#include <QByteArray>
#include <cstdint>
#include <vector>

// Builds the payloads of RTCM 3 ephemeris messages for tests from their fields as sent (raw
// integers in the units of the wire), written from the message layouts independently of the
// decoder: a message is its field table, in order, with a value per field. The example tables
// hold a plausible set of each message; tests change fields by name.
class kteRtcm3EphemerisEncoder {
 public:
  struct Field {
    const char* name;
    int bits;
    int64_t value;  // two's complement for signed fields
  };
  using Fields = std::vector<Field>;

  // The message number, then the fields in order.
  static QByteArray payload(int type, const Fields& fields);
  static int64_t& value(Fields& fields, const char* name);
  static int64_t value(const Fields& fields, const char* name);

  // Sets of Galileo (1045 F/NAV, 1046 I/NAV; week: Galileo week), BeiDou 1042 (week: BeiDou
  // week) and GPS 1019 (week: GPS week modulo 1024), with toc = toe = toeSeconds (a multiple of
  // the message's unit of the system's own time) and the satellite given.
  static Fields galileo(bool inav, int prn, int week, int toeSeconds);
  static Fields beidou(int prn, int week, int toeSeconds);
  static Fields gps(int prn, int week, int toeSeconds);
};

#endif
