#ifndef RTCM3BITREADER_H
#define RTCM3BITREADER_H

#include <cstdint>

// Reads the fields of one RTCM 3 payload: they follow each other without padding, most
// significant bit first. Reading past the end gives zero bits; callers check a message's length
// against what its fields need before they read them.
class RTCM3BitReader {
 public:
  RTCM3BitReader(const unsigned char* bytes, int length) : next(bytes), end(bytes + length) {}

  uint32_t u(int bits) {  // 1 <= bits <= 32
    while (held < bits) {
      accumulator = (accumulator << 8) | (next < end ? *next++ : 0u);
      held += 8;
    }
    held -= bits;
    return static_cast<uint32_t>((accumulator >> held) & ((uint64_t{1} << bits) - 1));
  }

  int32_t s(int bits) {  // two's complement
    const int64_t value = u(bits);
    return static_cast<int32_t>(value - ((value & (int64_t{1} << (bits - 1))) << 1));
  }

  int64_t s64(int bits) {  // two's complement, 33 <= bits <= 64
    const uint64_t high = u(bits - 32);
    const uint64_t value = (high << 32) | u(32);
    const uint64_t sign = uint64_t{1} << (bits - 1);
    return static_cast<int64_t>(value ^ sign) - static_cast<int64_t>(sign);
  }

  uint64_t u64(int bits) {  // 33 <= bits <= 64
    const uint64_t high = u(bits - 32);
    return (high << 32) | u(32);
  }

  void skip(int bits) {
    while (bits > 32) {
      u(32);
      bits -= 32;
    }
    if (bits > 0) {
      u(bits);
    }
  }

 private:
  const unsigned char* next;
  const unsigned char* end;
  uint64_t accumulator = 0;
  int held = 0;
};

#endif
