#ifndef KTEEPHEMERIS_H
#define KTEEPHEMERIS_H

#include <QByteArray>
#include <cstdint>

// One broadcast ephemeris of one satellite, as a stream sent it: the values in SI units (seconds,
// metres, radians; GLONASS in km as RINEX writes them), every reference time placed in full GPS
// time (week without roll-over, seconds of that week), and the RTCM 3 frame it came in, header and
// CRC included, so that a merged feed can send it on byte for byte. A plain value: copied freely,
// owned by whoever holds it.
//
// Which fields a system fills:
//  - GPS, QZSS, Galileo, BeiDou: the clock (af0..af2 at toc) and the Keplerian orbit (at toe);
//  - GLONASS: the clock (-tauN, gammaN at toe), position, velocity and acceleration at toe.
// BeiDou times are GPS times too (BeiDou time + 14 s); the RINEX writer turns them back.
struct kteEphemeris {
  char system = 0;  // RINEX letter: G GPS, R GLONASS, E Galileo, J QZSS, C BeiDou
  int prn = 0;      // GPS/Galileo/BeiDou PRN, GLONASS slot, QZSS PRN - 192 (RINEX J01 = PRN 193)

  // Galileo carries two kinds of set, each written as a record of its own.
  enum Source { singleSource = 0, galileoFnav = 1, galileoInav = 2 };
  int source = singleSource;

  int tocWeek = 0;  // clock reference time (GLONASS: the same as toe)
  double tocSeconds = 0.0;
  int toeWeek = 0;  // orbit reference time (GLONASS: tb)
  double toeSeconds = 0.0;
  // When the stream delivered the set, by the stream's own time: what RINEX calls the
  // transmission time for want of the navigation message's own (GLONASS: the frame time tk).
  int receivedWeek = 0;
  double receivedSeconds = 0.0;

  // Clock: s, s/s, s/s^2.
  double af0 = 0.0, af1 = 0.0, af2 = 0.0;

  // Keplerian orbit: m, rad, rad/s, m^1/2.
  double crs = 0.0, deltaN = 0.0, m0 = 0.0;
  double cuc = 0.0, e = 0.0, cus = 0.0, sqrtA = 0.0;
  double cic = 0.0, omega0 = 0.0, cis = 0.0;
  double i0 = 0.0, crc = 0.0, omega = 0.0, omegaDot = 0.0;
  double idot = 0.0;

  // Issues of data: GPS/QZSS IODE and IODC, Galileo IODnav (in iode), BeiDou AODE and AODC.
  int iode = 0;
  int iodc = 0;
  int accuracy = 0;  // GPS/QZSS/BeiDou URA index, Galileo SISA index
  int health = 0;    // GPS/QZSS/BeiDou as sent; Galileo the RINEX bit field; GLONASS Bn
  int codesOnL2 = 0;
  int l2pFlag = 0;
  int fitFlag = 0;  // 0: the nominal fit interval (GPS 4 h, QZSS 2 h), 1: longer
  // Group delays, s: GPS/QZSS TGD; Galileo BGD E5a/E1 and E5b/E1; BeiDou TGD1 and TGD2.
  double groupDelay[2] = {0.0, 0.0};
  // Galileo: the RINEX "data sources" bits of the message the set came in.
  int dataSources = 0;

  // GLONASS: PZ-90 position km, velocity km/s, acceleration km/s^2 at toe; frequency channel
  // -7..13; tauN and gammaN as sent (RINEX writes -tauN); age of the data En, days.
  double position[3] = {0.0, 0.0, 0.0};
  double velocity[3] = {0.0, 0.0, 0.0};
  double acceleration[3] = {0.0, 0.0, 0.0};
  int frequencyChannel = 0;
  double tauN = 0.0;
  double gammaN = 0.0;
  int age = 0;

  QByteArray frame;  // the RTCM 3 frame as received: preamble, length, payload, CRC

  // The satellite and kind of set: two sets with the same satellite key replace each other.
  int satelliteKey() const { return (static_cast<unsigned char>(system) << 16) | (source << 8) | prn; }
  // What tells one set of a satellite from the next (GPS/QZSS: IODE and IODC; Galileo: IODnav;
  // BeiDou: toe and AODE; GLONASS: tb and health): equal keys of one satellite are the same set,
  // repeated by the stream.
  uint64_t issueKey() const {
    switch (system) {
      case 'G':
      case 'J':
        return (uint64_t(iode) << 16) | uint64_t(iodc);
      case 'E':
        return uint64_t(iode);
      case 'C':
        return (uint64_t(toeWeek) << 32) | (uint64_t(toeSeconds) << 8) | uint64_t(iode);
      case 'R':
        return (uint64_t(toeWeek) << 32) | (uint64_t(toeSeconds) << 8) | uint64_t(health);
      default:
        return 0;
    }
  }
  bool sameSet(const kteEphemeris& other) const {
    return satelliteKey() == other.satelliteKey() && issueKey() == other.issueKey();
  }
};

#endif
