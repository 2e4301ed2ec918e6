#ifndef RTCM3EPHEMERIS_H
#define RTCM3EPHEMERIS_H

#include <QByteArray>
#include <cstdint>

#include "kteEphemeris.h"

// Decodes the broadcast ephemerides of RTCM 3: GPS 1019, GLONASS 1020, BeiDou 1042, QZSS 1044,
// Galileo F/NAV 1045 and I/NAV 1046, one frame at a time, into a kteEphemeris.
//
// The messages carry no date: a week modulo 1024 (Galileo 4096, BeiDou 8192) and times of the
// week, or, for GLONASS, times of the Moscow day. They are placed by the stream's own time, the
// moment the frame came: the week nearest to it, and a toc/toe within half a week of it (a set
// sent at the end of a week may refer to the next one). A set whose times then lie far from the
// stream's time, or whose orbit no satellite could fly, is refused with the reason, so that no
// file or feed carries it.
class RTCM3Ephemeris {
 public:
  // The stream's own time when the frame came, ms: GPS time since 1980-01-06, and UTC since
  // 1970-01-01 without leap seconds (for GLONASS, whose times are Moscow times of day).
  struct StreamTime {
    int64_t gpsMs;
    int64_t utcMs;
  };

  enum Result { decoded, notEphemeris, malformed, implausible };

  // How far a set's reference time may lie from the stream's time. Receivers keep sending a set
  // they have no newer one for; a day covers the oldest seen in real streams (some 15 h).
  static constexpr int64_t maxReferenceDistanceMs = 86400LL * 1000;

  static bool isEphemeris(int messageType);

  // Decodes one frame (preamble to CRC, length bytes; the CRC is not checked again). On
  // decoded, eph holds the set and a copy of the frame; otherwise why says what was wrong
  // (notEphemeris leaves it empty).
  static Result decode(const unsigned char* frame, int length, const StreamTime& now, kteEphemeris& eph,
                       QByteArray& why);
};

#endif
