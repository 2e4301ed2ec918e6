#ifndef KTERTIGSENCODER_H
#define KTERTIGSENCODER_H

#include <cstdint>
#include <string>
#include <vector>

// Builds RTIGS records for tests: observation records (type 200) whose satellites are packed in
// the SOC form from physical values, and records of other types.
namespace kteRtigsEncoder {

struct Sat {
  int prn = 1;
  bool caValid = true;
  double ca = 0.0, p1 = 0.0, p2 = 0.0;  // m
  double l1 = 0.0, l2 = 0.0;            // cycles
  int caStrength = 0, l2Strength = 0, l1Strength = 0;
  uint16_t sequence = 0;
};

// Writes count bits of value from bit start of data on, bit 0 being the top bit of data[0].
void putBits(unsigned char* data, int start, int count, uint64_t value);

// A 21-byte satellite block.
std::string socBlock(const Sat& sat);

// A 12-byte header, all fields big-endian.
std::string header(uint16_t type, uint16_t station, uint32_t gpsTime, uint16_t length, uint8_t satellites);

// A whole observation record; its length and satellite count fields follow the blocks unless
// given.
std::string observationRecord(uint32_t gpsTime, const std::vector<Sat>& sats, int announcedSats = -1,
                              int lengthField = -1);

// A record of another type (100, 300, 400) with the given body.
std::string otherRecord(uint16_t type, const std::string& body);

}  // namespace kteRtigsEncoder

#endif
