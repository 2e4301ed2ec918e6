#ifndef KTEBITWRITER_H
#define KTEBITWRITER_H

#include <QByteArray>
#include <cstdint>

// Appends fields most significant bit first, without padding; the last byte is zero-filled. What
// the RTCM 3 test encoders write their payloads with.
class kteBitWriter {
 public:
  void put(int bits, int64_t value) {
    for (int b = bits - 1; b >= 0; --b) {
      putBit(b < 64 && ((static_cast<uint64_t>(value) >> b) & 1u));
    }
  }
  void putBit(bool bit) {
    if (used % 8 == 0) {
      bytes.append('\0');
    }
    if (bit) {
      bytes[used / 8] = static_cast<char>(bytes[used / 8] | (0x80 >> (used % 8)));
    }
    ++used;
  }
  void putText(const QByteArray& text) {
    put(8, text.size());
    for (char c : text) {
      put(8, static_cast<unsigned char>(c));
    }
  }
  QByteArray bytes;
  int used = 0;
};

#endif
