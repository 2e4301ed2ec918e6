/*
 * Writes RTCM 3 payloads field by field through a bit writer and wraps them into frames. The
 * payload methods are independent of each other and return unframed bytes; frame adds the header
 * and the CRC. For observations, fromObservables turns physical values into a Satellite in field
 * units, which gpsMessage or glonassMessage then writes without further scaling.
 */
#include "kteRtcm3Encoder.h"

#include <cmath>

#include "kteBitWriter.h"

namespace {
using BitWriter = kteBitWriter;

// The L2 block is the same for GPS and GLONASS: 51 bits straight after the satellite's L1 fields.
void putL2(BitWriter& w, const kteRtcm3Encoder::Satellite& s) {
  w.put(2, s.codeL2);
  w.put(14, s.pseudorangeL2);
  w.put(20, s.phaserangeL2);
  w.put(7, s.lockL2);
  w.put(8, s.cnrL2);
}
}  // namespace

// GLONASS carriers lie 562.5 kHz apart on L1, so the wavelength depends on the satellite. The
// argument is the signed channel number, not the channel field, which is 7 higher.
double kteRtcm3Encoder::glonassWavelengthL1(int channelNumber) {
  return 299792458.0 / (1602000000.0 + channelNumber * 562500.0);
}

double kteRtcm3Encoder::glonassWavelengthL2(int channelNumber) {
  return 299792458.0 / (1246000000.0 + channelNumber * 437500.0);
}

kteRtcm3Encoder::Satellite kteRtcm3Encoder::fromObservables(int id, double code1, double phase1, double code2,
                                                            double phase2, double cnr1, double cnr2,
                                                            double ambiguityUnit, double wavelength1,
                                                            double wavelength2) {
  Satellite s;
  s.id = id;
  // Splits the code range into whole units and a remainder: with the GPS unit, 21000000 m gives
  // ambiguity 70 and a remainder of 14527.94 m, sent as 726397.
  s.ambiguity = static_cast<int>(std::floor(code1 / ambiguityUnit));
  s.pseudorangeL1 = std::llround((code1 - s.ambiguity * ambiguityUnit) / 0.02);
  // The other observables are sent relative to the rounded L1 range that a receiver rebuilds, not
  // to code1; otherwise its rounding error of up to 0.01 m would leak into them.
  const double sentL1 = s.pseudorangeL1 * 0.02 + s.ambiguity * ambiguityUnit;
  // Cycles become metres before the difference is taken. The signed 20-bit field reaches about 262
  // m, so the phase must already be near the code range; nothing is wrapped here.
  s.phaserangeL1 = static_cast<int>(std::llround((phase1 * wavelength1 - sentL1) / 0.0005));
  // The signed 14-bit field limits the L2 minus L1 difference to about 163 m.
  s.pseudorangeL2 = static_cast<int>(std::llround((code2 - sentL1) / 0.02));
  s.phaserangeL2 = static_cast<int>(std::llround((phase2 * wavelength2 - sentL1) / 0.0005));
  s.cnrL1 = static_cast<int>(std::lround(cnr1 / 0.25));
  s.cnrL2 = static_cast<int>(std::lround(cnr2 / 0.25));
  return s;
}

QByteArray kteRtcm3Encoder::gpsMessage(int type, uint32_t msOfWeek, bool synchronous,
                                       const QVector<Satellite>& satellites, int station) {
  BitWriter w;
  w.put(12, type);
  w.put(12, station);
  w.put(30, msOfWeek);
  w.put(1, synchronous ? 1 : 0);
  // Five bits hold at most 31 satellites.
  w.put(5, satellites.size());
  w.put(4, 0);  // smoothing
  for (const Satellite& s : satellites) {
    w.put(6, s.id);
    w.put(1, s.codeL1);
    w.put(24, s.pseudorangeL1);
    w.put(20, s.phaserangeL1);
    w.put(7, s.lockL1);
    w.put(8, s.ambiguity);
    w.put(8, s.cnrL1);
    // Any type other than 1004 gets the L1 fields alone, even if the satellite has L2 values.
    if (type == 1004) {
      putL2(w, s);
    }
  }
  return w.bytes;
}

QByteArray kteRtcm3Encoder::glonassMessage(int type, uint32_t msOfDay, bool synchronous,
                                           const QVector<Satellite>& satellites, int station) {
  BitWriter w;
  w.put(12, type);
  w.put(12, station);
  // GLONASS time is a time of day in 27 bits where GPS has 30 bits of week, so the headers differ
  // in length: 61 bits against 64.
  w.put(27, msOfDay);
  w.put(1, synchronous ? 1 : 0);
  w.put(5, satellites.size());
  w.put(4, 0);
  for (const Satellite& s : satellites) {
    w.put(6, s.id);
    w.put(1, s.codeL1);
    // Already the field value, channel number plus 7; fromObservables does not set it, so the
    // caller must.
    w.put(5, s.channel);
    w.put(25, s.pseudorangeL1);
    w.put(20, s.phaserangeL1);
    w.put(7, s.lockL1);
    w.put(7, s.ambiguity);
    w.put(8, s.cnrL1);
    if (type == 1012) {
      putL2(w, s);
    }
  }
  return w.bytes;
}

QByteArray kteRtcm3Encoder::stationPosition(int type, double x, double y, double z, double height, int station) {
  BitWriter w;
  w.put(12, type);
  w.put(12, station);
  w.put(6, 0);  // ITRF realisation year
  w.put(3, 7);  // GPS, GLONASS, Galileo
  w.put(1, 0);  // reference-station indicator
  // In units of 0.1 mm an Earth-centred coordinate exceeds 32 bits: 4000000 m becomes 40000000000.
  // The signed 38-bit field reaches about 13743 km.
  w.put(38, std::llround(x / 0.0001));
  w.put(1, 0);  // single-receiver oscillator
  w.put(1, 0);  // reserved
  w.put(38, std::llround(y / 0.0001));
  w.put(2, 0);  // quarter-cycle indicator
  w.put(38, std::llround(z / 0.0001));
  if (type == 1006) {
    w.put(16, std::llround(height / 0.0001));
  }
  return w.bytes;
}

QByteArray kteRtcm3Encoder::antennaDescriptor(int type, const QByteArray& descriptor, const QByteArray& serial,
                                              int setupId, int station) {
  BitWriter w;
  w.put(12, type);
  w.put(12, station);
  w.putText(descriptor);
  w.put(8, setupId);
  if (type == 1008) {
    w.putText(serial);
  }
  return w.bytes;
}

QByteArray kteRtcm3Encoder::receiverDescriptor(const QByteArray& antenna, const QByteArray& antennaSerial,
                                               const QByteArray& receiver, const QByteArray& firmware,
                                               const QByteArray& receiverSerial, int station) {
  BitWriter w;
  w.put(12, 1033);
  w.put(12, station);
  w.putText(antenna);
  w.put(8, 0);  // setup ID
  w.putText(antennaSerial);
  w.putText(receiver);
  w.putText(firmware);
  w.putText(receiverSerial);
  return w.bytes;
}

QByteArray kteRtcm3Encoder::glonassEphemeris(int slot, int channelNumber) {
  BitWriter w;
  w.put(12, 1020);
  w.put(6, slot);
  // The offset keeps the field unsigned: channel -7 is sent as 0 and channel 6 as 13.
  w.put(5, channelNumber + 7);
  while (w.used < 360) {  // the orbit: 45 bytes in all
    w.put(1, 0);
  }
  return w.bytes;
}

QByteArray kteRtcm3Encoder::otherMessage(int type, int fillerBytes) {
  BitWriter w;
  w.put(12, type);
  // The repeating pattern 1, 0, 0 keeps the filler from being all zeros.
  for (int i = 0; i < fillerBytes * 8; ++i) {
    w.put(1, i % 3 == 0);
  }
  return w.bytes;
}

QByteArray kteRtcm3Encoder::frame(const QByteArray& payload, int reservedBits) {
  QByteArray f;
  f.append(static_cast<char>(0xD3));
  // The length has ten bits, its top two sharing this byte with the reserved bits, so a payload
  // may have at most 1023 bytes. A length of 300 is sent as 0x01, 0x2C when the reserved bits are
  // zero.
  f.append(static_cast<char>(((reservedBits & 0x3F) << 2) | ((payload.size() >> 8) & 0x03)));
  f.append(static_cast<char>(payload.size() & 0xFF));
  f.append(payload);
  // Must be taken now: the CRC covers the three header bytes and the payload, but not itself.
  const uint32_t crc = crc24(f);
  f.append(static_cast<char>(crc >> 16));
  f.append(static_cast<char>(crc >> 8));
  f.append(static_cast<char>(crc));
  return f;
}

uint32_t kteRtcm3Encoder::crc24(const QByteArray& bytes) {
  // Bit by bit, as the standard describes it.
  uint32_t crc = 0;
  for (char c : bytes) {
    for (int b = 7; b >= 0; --b) {
      const bool in = (static_cast<unsigned char>(c) >> b) & 1u;
      const bool top = (crc >> 23) & 1u;
      crc = (crc << 1) & 0xFFFFFF;
      if (in != top) {
        // The polynomial without its top term, which the mask above has already dropped.
        crc ^= 0x864CFB;
      }
    }
  }
  return crc;
}

uint32_t kteRtcm3Encoder::glonassTimeOfDay(uint32_t gpsMsOfWeek, int gpsMinusUtc) {
  const int64_t msPerDay = 86400000;
  // Week start with an offset of 18 s gives -18000 + 10800000 = 10782000 ms, which is 02:59:42
  // GLONASS time.
  int64_t t = static_cast<int64_t>(gpsMsOfWeek) - gpsMinusUtc * 1000 + 3 * 3600000;
  t %= msPerDay;
  if (t < 0) {
    t += msPerDay;
  }
  return static_cast<uint32_t>(t);
}
