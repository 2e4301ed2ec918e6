#ifndef KTEWIREREAL_H
#define KTEWIREREAL_H

#include <QtEndian>
#include <cstdint>
#include <cstring>

// A double on the wire of the NATS messages: its IEEE 754 bits, little-endian, whatever the
// machine, so that every instance writes and reads the same eight bytes.
inline void kteWirePutReal(char* out, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  qToLittleEndian<quint64>(bits, out);
}

inline double kteWireGetReal(const char* in) {
  const std::uint64_t bits = qFromLittleEndian<quint64>(in);
  double value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

#endif
