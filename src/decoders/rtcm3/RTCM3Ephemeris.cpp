#include "RTCM3Ephemeris.h"

#include <cmath>

#include "RTCM3BitReader.h"
#include "RTCM3Time.h"

namespace {

// The value of pi the GPS, Galileo and BeiDou interface documents fix for turning semi-circles
// into radians; the receiver's own orbit computation uses the same.
constexpr double semiCircle = 3.1415926535898;

constexpr int64_t msPerHalfWeek = rtcm3MsPerWeek / 2;
// BeiDou time runs 14 s behind GPS time; its week 0 began at GPS week 1356.
constexpr int64_t beidouBehindGpsMs = 14000;
constexpr int beidouWeekZero = 1356;
// Galileo system time counts its weeks from GPS week 1024.
constexpr int galileoWeekZero = 1024;

// Orbits a navigation satellite can fly: the perigee above the Earth and the orbit within the
// distance of a geostationary one and some. For GLONASS, the distance of the position.
constexpr double minOrbitRadiusM = 6378137.0 + 100000.0;
constexpr double maxOrbitRadiusM = 50000000.0;

// Scaled fields: value x 2^exponent, and in semi-circles (x pi) for angles.
double scaled(int64_t value, int exponent) { return std::ldexp(static_cast<double>(value), exponent); }
double angle(int64_t value, int exponent) { return scaled(value, exponent) * semiCircle; }

// GLONASS numbers come as sign and magnitude.
int64_t signMagnitude(RTCM3BitReader& bits, int width) {
  const bool negative = bits.u(1) != 0;
  const int64_t magnitude = bits.u(width - 1);
  return negative ? -magnitude : magnitude;
}

int64_t distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

void toWeek(int64_t gpsMs, int& week, double& seconds) {
  week = static_cast<int>(gpsMs / rtcm3MsPerWeek);
  seconds = static_cast<double>(gpsMs % rtcm3MsPerWeek) / 1000.0;
}

// What one decoding needs besides the bits.
struct Decoding {
  const RTCM3Ephemeris::StreamTime& now;
  kteEphemeris& eph;
  QByteArray& why;
  int streamWeek() const { return static_cast<int>(now.gpsMs / rtcm3MsPerWeek); }

  // The full week of a week number modulo `modulus` (+ the system's week zero): the one nearest
  // the stream's week.
  int fullWeek(int field, int modulus, int weekZero) const {
    const int target = streamWeek() - weekZero;
    int week = target - ((((target - field) % modulus) + modulus) % modulus);
    if (target - week > modulus / 2) {
      week += modulus;
    }
    return week + weekZero;
  }

  // A time of week of the given GPS week, moved by a week where that brings it within half a
  // week of the stream's time.
  int64_t nearStream(int week, int64_t msOfWeek) const {
    int64_t t = int64_t{week} * rtcm3MsPerWeek + msOfWeek;
    if (t - now.gpsMs > msPerHalfWeek) {
      t -= rtcm3MsPerWeek;
    } else if (now.gpsMs - t > msPerHalfWeek) {
      t += rtcm3MsPerWeek;
    }
    return t;
  }

  RTCM3Ephemeris::Result refuse(const char* text) {
    why = text;
    return RTCM3Ephemeris::implausible;
  }

  // The week the message states must be the stream's (or, at a week's turn, the one beside it);
  // the reference times must lie near the stream's time.
  RTCM3Ephemeris::Result place(int week, int64_t tocMs, int64_t toeMs) {
    if (std::abs(week - streamWeek()) > 1) {
      why = "week " + QByteArray::number(week) + " is not the stream's week " + QByteArray::number(streamWeek());
      return RTCM3Ephemeris::implausible;
    }
    return placeTimes(nearStream(week, tocMs), nearStream(week, toeMs));
  }

  RTCM3Ephemeris::Result placeTimes(int64_t toc, int64_t toe) {
    if (distance(toe, now.gpsMs) > RTCM3Ephemeris::maxReferenceDistanceMs ||
        distance(toc, now.gpsMs) > RTCM3Ephemeris::maxReferenceDistanceMs) {
      why = "reference time " + QByteArray::number(distance(toe, now.gpsMs) / 1000) + " s from the stream's time";
      return RTCM3Ephemeris::implausible;
    }
    toWeek(toc, eph.tocWeek, eph.tocSeconds);
    toWeek(toe, eph.toeWeek, eph.toeSeconds);
    toWeek(now.gpsMs, eph.receivedWeek, eph.receivedSeconds);
    return RTCM3Ephemeris::decoded;
  }

  RTCM3Ephemeris::Result checkOrbit() {
    const double a = eph.sqrtA * eph.sqrtA;
    if (!(eph.e < 1.0) || a * (1.0 - eph.e) < minOrbitRadiusM || a * (1.0 + eph.e) > maxOrbitRadiusM) {
      return refuse("no satellite flies this orbit (sqrt(A), e)");
    }
    return RTCM3Ephemeris::decoded;
  }
};

// GPS 1019: the field table of the message, in order.
RTCM3Ephemeris::Result gps(RTCM3BitReader& bits, Decoding& d) {
  kteEphemeris& e = d.eph;
  e.system = 'G';
  e.prn = static_cast<int>(bits.u(6));
  const int week = static_cast<int>(bits.u(10));
  e.accuracy = static_cast<int>(bits.u(4));
  e.codesOnL2 = static_cast<int>(bits.u(2));
  e.idot = angle(bits.s(14), -43);
  e.iode = static_cast<int>(bits.u(8));
  const int64_t tocMs = int64_t{bits.u(16)} * 16 * 1000;
  e.af2 = scaled(bits.s(8), -55);
  e.af1 = scaled(bits.s(16), -43);
  e.af0 = scaled(bits.s(22), -31);
  e.iodc = static_cast<int>(bits.u(10));
  e.crs = scaled(bits.s(16), -5);
  e.deltaN = angle(bits.s(16), -43);
  e.m0 = angle(bits.s(32), -31);
  e.cuc = scaled(bits.s(16), -29);
  e.e = scaled(bits.u(32), -33);
  e.cus = scaled(bits.s(16), -29);
  e.sqrtA = scaled(bits.u(32), -19);
  const int64_t toeMs = int64_t{bits.u(16)} * 16 * 1000;
  e.cic = scaled(bits.s(16), -29);
  e.omega0 = angle(bits.s(32), -31);
  e.cis = scaled(bits.s(16), -29);
  e.i0 = angle(bits.s(32), -31);
  e.crc = scaled(bits.s(16), -5);
  e.omega = angle(bits.s(32), -31);
  e.omegaDot = angle(bits.s(24), -43);
  e.groupDelay[0] = scaled(bits.s(8), -31);
  e.health = static_cast<int>(bits.u(6));
  e.l2pFlag = static_cast<int>(bits.u(1));
  e.fitFlag = static_cast<int>(bits.u(1));
  if (e.prn < 1 || e.prn > 32) {
    return d.refuse("satellite ID outside GPS PRN 1 to 32");
  }
  if (const auto r = d.checkOrbit(); r != RTCM3Ephemeris::decoded) {
    return r;
  }
  return d.place(d.fullWeek(week, 1024, 0), tocMs, toeMs);
}

// QZSS 1044: the GPS fields in another order, the PRN counted from 192.
RTCM3Ephemeris::Result qzss(RTCM3BitReader& bits, Decoding& d) {
  kteEphemeris& e = d.eph;
  e.system = 'J';
  e.prn = static_cast<int>(bits.u(4));
  const int64_t tocMs = int64_t{bits.u(16)} * 16 * 1000;
  e.af2 = scaled(bits.s(8), -55);
  e.af1 = scaled(bits.s(16), -43);
  e.af0 = scaled(bits.s(22), -31);
  e.iode = static_cast<int>(bits.u(8));
  e.crs = scaled(bits.s(16), -5);
  e.deltaN = angle(bits.s(16), -43);
  e.m0 = angle(bits.s(32), -31);
  e.cuc = scaled(bits.s(16), -29);
  e.e = scaled(bits.u(32), -33);
  e.cus = scaled(bits.s(16), -29);
  e.sqrtA = scaled(bits.u(32), -19);
  const int64_t toeMs = int64_t{bits.u(16)} * 16 * 1000;
  e.cic = scaled(bits.s(16), -29);
  e.omega0 = angle(bits.s(32), -31);
  e.cis = scaled(bits.s(16), -29);
  e.i0 = angle(bits.s(32), -31);
  e.crc = scaled(bits.s(16), -5);
  e.omega = angle(bits.s(32), -31);
  e.omegaDot = angle(bits.s(24), -43);
  e.idot = angle(bits.s(14), -43);
  e.codesOnL2 = static_cast<int>(bits.u(2));
  const int week = static_cast<int>(bits.u(10));
  e.accuracy = static_cast<int>(bits.u(4));
  e.health = static_cast<int>(bits.u(6));
  e.groupDelay[0] = scaled(bits.s(8), -31);
  e.iodc = static_cast<int>(bits.u(10));
  e.fitFlag = static_cast<int>(bits.u(1));
  if (e.prn < 1 || e.prn > 10) {
    return d.refuse("satellite ID outside QZSS PRN 193 to 202");
  }
  if (const auto r = d.checkOrbit(); r != RTCM3Ephemeris::decoded) {
    return r;
  }
  return d.place(d.fullWeek(week, 1024, 0), tocMs, toeMs);
}

// Galileo 1045 (F/NAV) and 1046 (I/NAV): the same orbit and clock, then the group delays and
// the health of the signals the message describes.
RTCM3Ephemeris::Result galileo(RTCM3BitReader& bits, Decoding& d, bool inav) {
  kteEphemeris& e = d.eph;
  e.system = 'E';
  e.source = inav ? kteEphemeris::galileoInav : kteEphemeris::galileoFnav;
  e.prn = static_cast<int>(bits.u(6));
  const int week = static_cast<int>(bits.u(12));
  e.iode = static_cast<int>(bits.u(10));  // IODnav
  e.accuracy = static_cast<int>(bits.u(8));
  e.idot = angle(bits.s(14), -43);
  const int64_t tocMs = int64_t{bits.u(14)} * 60 * 1000;
  e.af2 = scaled(bits.s(6), -59);
  e.af1 = scaled(bits.s(21), -46);
  e.af0 = scaled(bits.s(31), -34);
  e.crs = scaled(bits.s(16), -5);
  e.deltaN = angle(bits.s(16), -43);
  e.m0 = angle(bits.s(32), -31);
  e.cuc = scaled(bits.s(16), -29);
  e.e = scaled(bits.u(32), -33);
  e.cus = scaled(bits.s(16), -29);
  e.sqrtA = scaled(bits.u(32), -19);
  const int64_t toeMs = int64_t{bits.u(14)} * 60 * 1000;
  e.cic = scaled(bits.s(16), -29);
  e.omega0 = angle(bits.s(32), -31);
  e.cis = scaled(bits.s(16), -29);
  e.i0 = angle(bits.s(32), -31);
  e.crc = scaled(bits.s(16), -5);
  e.omega = angle(bits.s(32), -31);
  e.omegaDot = angle(bits.s(24), -43);
  e.groupDelay[0] = scaled(bits.s(10), -32);  // BGD E5a/E1
  // RINEX "SV health" bits: E1-B data validity 0, E1-B signal health 1-2, E5a validity 3,
  // E5a health 4-5, E5b validity 6, E5b health 7-8. Data sources: I/NAV E1-B (bit 0) and E5b
  // (bit 2) with clock and BGD for E5b/E1 (bit 9); F/NAV E5a (bit 1) with those for E5a/E1 (8).
  if (inav) {
    e.groupDelay[1] = scaled(bits.s(10), -32);  // BGD E5b/E1
    const int e5bHealth = static_cast<int>(bits.u(2));
    const int e5bValidity = static_cast<int>(bits.u(1));
    const int e1bHealth = static_cast<int>(bits.u(2));
    const int e1bValidity = static_cast<int>(bits.u(1));
    e.health = e1bValidity | (e1bHealth << 1) | (e5bValidity << 6) | (e5bHealth << 7);
    e.dataSources = (1 << 0) | (1 << 2) | (1 << 9);
  } else {
    const int e5aHealth = static_cast<int>(bits.u(2));
    const int e5aValidity = static_cast<int>(bits.u(1));
    e.health = (e5aValidity << 3) | (e5aHealth << 4);
    e.dataSources = (1 << 1) | (1 << 8);
  }
  if (e.prn < 1 || e.prn > 36) {
    return d.refuse("satellite ID outside Galileo PRN 1 to 36");
  }
  if (const auto r = d.checkOrbit(); r != RTCM3Ephemeris::decoded) {
    return r;
  }
  return d.place(d.fullWeek(week, 4096, galileoWeekZero), tocMs, toeMs);
}

// BeiDou 1042: times of the BeiDou week, placed in GPS time.
RTCM3Ephemeris::Result beidou(RTCM3BitReader& bits, Decoding& d) {
  kteEphemeris& e = d.eph;
  e.system = 'C';
  e.prn = static_cast<int>(bits.u(6));
  const int week = static_cast<int>(bits.u(13));
  e.accuracy = static_cast<int>(bits.u(4));
  e.idot = angle(bits.s(14), -43);
  e.iode = static_cast<int>(bits.u(5));  // AODE
  const int64_t tocMs = int64_t{bits.u(17)} * 8 * 1000;
  e.af2 = scaled(bits.s(11), -66);
  e.af1 = scaled(bits.s(22), -50);
  e.af0 = scaled(bits.s(24), -33);
  e.iodc = static_cast<int>(bits.u(5));  // AODC
  e.crs = scaled(bits.s(18), -6);
  e.deltaN = angle(bits.s(16), -43);
  e.m0 = angle(bits.s(32), -31);
  e.cuc = scaled(bits.s(18), -31);
  e.e = scaled(bits.u(32), -33);
  e.cus = scaled(bits.s(18), -31);
  e.sqrtA = scaled(bits.u(32), -19);
  const int64_t toeMs = int64_t{bits.u(17)} * 8 * 1000;
  e.cic = scaled(bits.s(18), -31);
  e.omega0 = angle(bits.s(32), -31);
  e.cis = scaled(bits.s(18), -31);
  e.i0 = angle(bits.s(32), -31);
  e.crc = scaled(bits.s(18), -6);
  e.omega = angle(bits.s(32), -31);
  e.omegaDot = angle(bits.s(24), -43);
  e.groupDelay[0] = bits.s(10) * 1e-10;  // TGD1
  e.groupDelay[1] = bits.s(10) * 1e-10;  // TGD2
  e.health = static_cast<int>(bits.u(1));
  if (e.prn < 1 || e.prn > 63) {
    return d.refuse("satellite ID outside BeiDou PRN 1 to 63");
  }
  if (const auto r = d.checkOrbit(); r != RTCM3Ephemeris::decoded) {
    return r;
  }
  // The week and times are BeiDou's: a GPS time 14 s later.
  const int gpsWeek = d.fullWeek(week, 8192, beidouWeekZero);
  return d.place(gpsWeek, tocMs + beidouBehindGpsMs, toeMs + beidouBehindGpsMs);
}

// GLONASS 1020: slot, channel, the times of the Moscow day, then the state vector.
RTCM3Ephemeris::Result glonass(RTCM3BitReader& bits, Decoding& d) {
  kteEphemeris& e = d.eph;
  e.system = 'R';
  e.prn = static_cast<int>(bits.u(6));
  e.frequencyChannel = static_cast<int>(bits.u(5)) - 7;
  bits.skip(1 + 1 + 2);  // almanac health, its availability, P1
  const int tkHours = static_cast<int>(bits.u(5));
  const int tkMinutes = static_cast<int>(bits.u(6));
  const int tkHalfMinutes = static_cast<int>(bits.u(1));
  e.health = static_cast<int>(bits.u(1));  // Bn
  bits.skip(1);                            // P2
  const int tb = static_cast<int>(bits.u(7));
  for (int axis = 0; axis < 3; ++axis) {
    e.velocity[axis] = scaled(signMagnitude(bits, 24), -20);
    e.position[axis] = scaled(signMagnitude(bits, 27), -11);
    e.acceleration[axis] = scaled(signMagnitude(bits, 5), -30);
  }
  bits.skip(1);  // P3
  e.gammaN = scaled(signMagnitude(bits, 11), -40);
  bits.skip(2 + 1);  // P, ln
  e.tauN = scaled(signMagnitude(bits, 22), -30);
  bits.skip(5);  // delta tauN
  e.age = static_cast<int>(bits.u(5));
  if (e.prn < 1 || e.prn > 24) {
    return d.refuse("slot outside GLONASS 1 to 24");
  }
  if (e.frequencyChannel > 13) {
    return d.refuse("frequency channel outside -7 to 13");
  }
  const double radiusM =
      1000.0 * std::sqrt(e.position[0] * e.position[0] + e.position[1] * e.position[1] + e.position[2] * e.position[2]);
  if (radiusM < minOrbitRadiusM || radiusM > maxOrbitRadiusM) {
    return d.refuse("no satellite flies at this position");
  }
  if (tb < 1 || tb > 95 || tkHours > 23 || tkMinutes > 59) {
    return d.refuse("tb or tk is no time of the day");
  }
  // Both are Moscow times of a day the message does not name: each is placed in the day nearest
  // the stream's time, so that a frame just after midnight refers to a tb just before it.
  const int64_t toe = rtcm3NearestGlonassDay(d.now.utcMs, int64_t{tb} * 15 * 60 * 1000);
  const int64_t tk =
      rtcm3NearestGlonassDay(d.now.utcMs, (int64_t{tkHours} * 3600 + tkMinutes * 60 + tkHalfMinutes * 30) * 1000);
  const RTCM3Ephemeris::Result r = d.placeTimes(toe, toe);
  toWeek(tk, e.receivedWeek, e.receivedSeconds);
  return r;
}

}  // namespace

bool RTCM3Ephemeris::isEphemeris(int messageType) {
  switch (messageType) {
    case 1019:
    case 1020:
    case 1042:
    case 1044:
    case 1045:
    case 1046:
      return true;
    default:
      return false;
  }
}

RTCM3Ephemeris::Result RTCM3Ephemeris::decode(const unsigned char* frame, int length, const StreamTime& now,
                                              kteEphemeris& eph, QByteArray& why) {
  why.clear();
  if (length < 6 + 2) {
    return notEphemeris;
  }
  const int payloadLength = ((frame[1] & 0x03) << 8) | frame[2];
  if (payloadLength + 6 > length) {
    why = "frame shorter than its length field";
    return malformed;
  }
  RTCM3BitReader bits(frame + 3, payloadLength);
  const int type = static_cast<int>(bits.u(12));
  // Bits each message needs after its number.
  int needed = 0;
  switch (type) {
    case 1019:
      needed = 476;
      break;
    case 1020:
      needed = 348;
      break;
    case 1042:
      needed = 499;
      break;
    case 1044:
      needed = 473;
      break;
    case 1045:
      needed = 484;
      break;
    case 1046:
      needed = 492;
      break;
    default:
      return notEphemeris;
  }
  if (8L * payloadLength < 12 + needed) {
    why = "shorter than its fields need";
    return malformed;
  }
  eph = kteEphemeris{};
  Decoding d{now, eph, why};
  Result r = implausible;
  switch (type) {
    case 1019:
      r = gps(bits, d);
      break;
    case 1020:
      r = glonass(bits, d);
      break;
    case 1042:
      r = beidou(bits, d);
      break;
    case 1044:
      r = qzss(bits, d);
      break;
    case 1045:
      r = galileo(bits, d, false);
      break;
    case 1046:
      r = galileo(bits, d, true);
      break;
    default:
      break;
  }
  if (r == decoded) {
    eph.frame = QByteArray(reinterpret_cast<const char*>(frame), payloadLength + 6);
  }
  return r;
}
