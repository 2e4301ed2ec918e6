/*
 * Packs satellites given in metres and cycles into fixed 21-byte blocks and puts a 12-byte
 * big-endian header in front of them. observationRecord calls socBlock per satellite; socBlock
 * turns phases into small terms relative to the C/A range and writes them bit by bit through
 * differenceBlock and putBits. There is no shared state, and values too wide for their field lose
 * their top bits instead of being rejected.
 */
#include "kteRtigsEncoder.h"

#include <cmath>

namespace kteRtigsEncoder {

namespace {

constexpr double lambda1 = 299792458.0 / 1575.42e6;
constexpr double lambda2 = 299792458.0 / 1227.6e6;
constexpr double f1sq = 1575.42 * 1575.42;
constexpr double f2sq = 1227.6 * 1227.6;
constexpr double maxPhaseTerm = ((1 << 21) - 1) * 0.00002;  // m, what 21 bits hold
// Equals maxPhaseTerm, so a term of 50 m is sent as 50 - 41.94302 = 8.05698 m, field value 402849,
// with the overflow flag set.
constexpr double overflowStep = 41.94302;                   // m, what the overflow flag adds

std::string put16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

// Sign and magnitude of a range difference (mm) and of a phase term (0.00002 m) in a 40-bit block.
void differenceBlock(unsigned char* block, double difference, double phaseTerm, bool& overflow) {
  putBits(block, 0, 1, difference < 0 ? 1 : 0);
  // 17 bits of millimetres hold differences up to 131.071 m.
  putBits(block, 1, 17, static_cast<uint64_t>(std::llround(std::fabs(difference) * 1000.0)));
  double magnitude = std::fabs(phaseTerm);
  overflow = magnitude > maxPhaseTerm;
  if (overflow) {
    magnitude -= overflowStep;
  }
  putBits(block, 18, 1, phaseTerm < 0 ? 1 : 0);
  putBits(block, 19, 21, static_cast<uint64_t>(std::llround(magnitude / 0.00002)));
}

}  // namespace

// Clears bits as well as setting them, so earlier content of the field does not matter. Bits of
// value above count are dropped, and the caller must provide enough bytes.
void putBits(unsigned char* data, int start, int count, uint64_t value) {
  for (int j = 0; j < count; ++j) {
    const int bit = start + j;
    const unsigned char mask = static_cast<unsigned char>(0x80 >> (bit % 8));
    if ((value >> (count - 1 - j)) & 1u) {
      data[bit / 8] |= mask;
    } else {
      data[bit / 8] &= static_cast<unsigned char>(~mask);
    }
  }
}

std::string socBlock(const Sat& s) {
  unsigned char b[21] = {};
  b[0] = static_cast<unsigned char>(s.prn);
  b[1] = static_cast<unsigned char>(s.sequence >> 8);
  b[2] = static_cast<unsigned char>(s.sequence & 0xFF);
  // What the receiver would send as differences, rounded as the fields hold them.
  const double d2 = std::llround((s.p2 - s.ca) * 1000.0) / 1000.0;
  // The phase terms below use the rounded d2, not the exact difference, because a decoder has only
  // the rounded field to undo them with.
  const double d1 = std::llround((s.p1 - s.ca) * 1000.0) / 1000.0;
  // Phase in metres = C/A minus twice the ionospheric delay (from P2 - C/A) plus the phase term.
  const double g2 = s.l2 * lambda2 - s.ca + (f1sq + f2sq) / (f1sq - f2sq) * d2;
  // The factor is about 3.09 here and 4.09 for L2, whose own delay is larger by d2.
  const double g1 = s.l1 * lambda1 - s.ca + 2.0 * f2sq / (f1sq - f2sq) * d2;
  bool l2Overflow = false;
  bool l1Overflow = false;
  // Both difference blocks come before the flag bits, since they determine the overflow flags.
  differenceBlock(b + 9, d2, g2, l2Overflow);
  differenceBlock(b + 15, d1, g1, l1Overflow);
  putBits(b + 3, 0, 1, s.caValid ? 1 : 0);
  putBits(b + 3, 1, 1, 0);
  putBits(b + 3, 2, 1, l2Overflow ? 1 : 0);
  putBits(b + 3, 3, 1, l1Overflow ? 1 : 0);
  putBits(b + 3, 4, 36, static_cast<uint64_t>(std::llround(s.ca * 1000.0)));
  b[8] = static_cast<unsigned char>(s.caStrength);
  b[14] = static_cast<unsigned char>(s.l2Strength);
  b[20] = static_cast<unsigned char>(s.l1Strength);
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

std::string header(uint16_t type, uint16_t station, uint32_t gpsTime, uint16_t length, uint8_t satellites) {
  std::string h = put16(type) + put16(station);
  h += static_cast<char>(gpsTime >> 24);
  h += static_cast<char>((gpsTime >> 16) & 0xFF);
  h += static_cast<char>((gpsTime >> 8) & 0xFF);
  h += static_cast<char>(gpsTime & 0xFF);
  h += put16(length);
  h += '\0';
  h += static_cast<char>(satellites);
  return h;
}

std::string observationRecord(uint32_t gpsTime, const std::vector<Sat>& sats, int announcedSats, int lengthField) {
  std::string blocks;
  for (const Sat& s : sats) {
    blocks += socBlock(s);
  }
  // The length counts the header too: two satellites give 12 + 42 = 54. Only a negative argument
  // means "compute", so 0 can be forced.
  const int length = lengthField >= 0 ? lengthField : static_cast<int>(12 + blocks.size());
  const int announced = announcedSats >= 0 ? announcedSats : static_cast<int>(sats.size());
  return header(200, 42, gpsTime, static_cast<uint16_t>(length), static_cast<uint8_t>(announced)) + blocks;
}

std::string otherRecord(uint16_t type, const std::string& body) {
  return header(type, 42, 0, static_cast<uint16_t>(12 + body.size()), 0) + body;
}

}  // namespace kteRtigsEncoder
