#include "RTCM3Framing.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {
constexpr unsigned char preamble = 0xD3;
constexpr int headerBytes = 3;
constexpr int crcBytes = 3;
constexpr int shortestFrame = headerBytes + crcBytes;
constexpr int longestFrame = headerBytes + 1023 + crcBytes;
constexpr unsigned polynomial = 0x1864CFB;

// The polynomial x^24 * x^(8 * extraBytes) * byte, reduced modulo the CRC polynomial, for every
// byte value. With extraBytes 0 this is the bit-serial register of CRC-24Q run over one byte.
constexpr std::array<unsigned, 256> byteTimesPower(int extraBytes) {
  std::array<unsigned, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned crc = byte << 16;
    for (int bit = 0; bit < 8 * (1 + extraBytes); ++bit) {
      crc <<= 1;
      if (crc & 0x1000000) {
        crc ^= polynomial;
      }
    }
    table[byte] = crc;
  }
  return table;
}
constexpr std::array<unsigned, 256> crc24Table = byteTimesPower(0);
constexpr std::array<unsigned, 256> reduce32 = byteTimesPower(1);
constexpr std::array<unsigned, 256> reduce40 = byteTimesPower(2);

// x^(8n) modulo the CRC polynomial for every frame length n.
constexpr std::array<unsigned, longestFrame + 1> bytePowers() {
  std::array<unsigned, longestFrame + 1> table{};
  unsigned p = 1;
  for (int n = 0; n <= longestFrame; ++n) {
    table[n] = p;
    for (int bit = 0; bit < 8; ++bit) {
      p <<= 1;
      if (p & 0x1000000) {
        p ^= polynomial;
      }
    }
  }
  return table;
}
constexpr std::array<unsigned, longestFrame + 1> powerOfBytes = bytePowers();

inline unsigned crcStep(unsigned crc, unsigned char byte) {
  return ((crc << 8) & 0xFFFFFF) ^ crc24Table[(crc >> 16) ^ byte];
}

// a * b modulo the CRC polynomial: a carry-less product four bits of b at a time, then its
// upper three bytes folded back with the tables above.
inline unsigned crcMultiply(unsigned a, unsigned b) {
  const uint64_t a1 = a;
  const uint64_t a2 = a1 << 1;
  const uint64_t a4 = a1 << 2;
  const uint64_t a8 = a1 << 3;
  const uint64_t multiples[16] = {0,       a1,           a2,           a2 ^ a1,          a4,      a4 ^ a1,
                                  a4 ^ a2, a4 ^ a2 ^ a1, a8,           a8 ^ a1,          a8 ^ a2, a8 ^ a2 ^ a1,
                                  a8 ^ a4, a8 ^ a4 ^ a1, a8 ^ a4 ^ a2, a8 ^ a4 ^ a2 ^ a1};
  // Even and odd nibbles in two independent chains.
  const uint64_t even = multiples[b & 15] ^ (multiples[(b >> 8) & 15] << 8) ^ (multiples[(b >> 16) & 15] << 16);
  const uint64_t odd = multiples[(b >> 4) & 15] ^ (multiples[(b >> 12) & 15] << 8) ^ (multiples[(b >> 20) & 15] << 16);
  const uint64_t product = even ^ (odd << 4);
  return static_cast<unsigned>(product & 0xFFFFFF) ^ crc24Table[(product >> 24) & 0xFF] ^
         reduce32[(product >> 32) & 0xFF] ^ reduce40[(product >> 40) & 0xFF];
}

// Whether the length bytes from start are a frame with a correct CRC.
//
// The register is run once over the buffered bytes and kept for every position, so that a
// frame candidate costs a multiplication instead of a pass over up to 1029 bytes: for registers
// S(i) taken from any common origin, the CRC of bytes [a, b) is S(b) ^ S(a) * x^(8 (b - a)), and
// the CRC of a whole frame, its own CRC included, is 0. Junk full of headers (0xD3 0x03 0xFF ...)
// then costs no more than a real stream.
bool crcMatches(RTCM3ParserData& parser, int start, int length) {
  if (parser.crcFrom > start || start > parser.crcTo || parser.crcTo > parser.bufferedBytes) {
    parser.crcFrom = parser.crcTo = start;
    parser.crcState[start] = 0;
  }
  const int end = start + length;
  unsigned crc = parser.crcState[parser.crcTo];
  for (int k = parser.crcTo; k < end; ++k) {
    crc = crcStep(crc, parser.frameBuffer[k]);
    parser.crcState[k + 1] = crc;
  }
  if (end > parser.crcTo) {
    parser.crcTo = end;
  }
  const unsigned before = parser.crcState[start];
  return parser.crcState[end] == (before == 0 ? 0 : crcMultiply(before, powerOfBytes[length]));
}

// Moves the buffered bytes from `from` on to the front, with the registers still of use: those
// from keepFrom on (positions before it are never a search's start again).
void moveToFront(RTCM3ParserData& parser, int from, int keepFrom) {
  const int end = parser.bufferedBytes;
  std::memmove(parser.frameBuffer, parser.frameBuffer + from, end - from);
  parser.bufferedBytes = end - from;
  const int first = parser.crcFrom > keepFrom ? parser.crcFrom : keepFrom;
  if (first <= parser.crcTo && parser.crcTo <= end && first >= from) {
    std::memmove(parser.crcState + (first - from), parser.crcState + first,
                 sizeof(unsigned) * static_cast<size_t>(parser.crcTo - first + 1));
    parser.crcFrom = first - from;
    parser.crcTo -= from;
  } else {
    parser.crcFrom = 1;  // none known
    parser.crcTo = 0;
  }
}

// Counts the frame starting at frame by its 12-bit message number; a frame too short to carry
// one is not counted.
void countMessage(RTCM3ParserData& parser, const unsigned char* frame) {
  if (parser.payloadLength < 2) {
    return;
  }
  const int type = (frame[headerBytes] << 4) | (frame[headerBytes + 1] >> 4);
  int place = 0;
  while (place < parser.messageTypeCount && parser.messageCounts[place].type != type) {
    ++place;
  }
  if (place == parser.messageTypeCount) {
    if (place == rtcm3MaxMessageTypes) {
      return;
    }
    parser.messageCounts[parser.messageTypeCount++] = {type, 0, 0};
  }
  RTCM3MessageCount& counted = parser.messageCounts[place];
  ++counted.count;
  if (counted.seen++ == 0) {
    parser.seenOrder[parser.seenTypes++] = static_cast<unsigned char>(place);
  }
}
}  // namespace

int CRC24(long length, const unsigned char* bytes) {
  unsigned crc = 0;
  for (long i = 0; i < length; ++i) {
    crc = crcStep(crc, bytes[i]);
  }
  return static_cast<int>(crc);
}

int GetMessage(RTCM3ParserData& parser) {
  unsigned char* buffer = parser.frameBuffer;
  const int end = parser.bufferedBytes;
  int cursor = parser.searchStart < end ? parser.searchStart : end;
  parser.searchStart = 0;
  parser.bytesWanted = 0;

  while (end - cursor >= headerBytes) {
    // Only a preamble whose header is complete can be judged now. The next few bytes are looked
    // at in place, longer stretches by the library's search.
    const int last = end - headerBytes;
    const int near = cursor + 8 < last ? cursor + 8 : last;
    while (cursor < near && buffer[cursor] != preamble) {
      ++cursor;
    }
    if (buffer[cursor] != preamble) {
      const void* next = std::memchr(buffer + cursor, preamble, static_cast<size_t>(last - cursor + 1));
      if (next == nullptr) {
        cursor = last + 1;
        break;
      }
      cursor = static_cast<int>(static_cast<const unsigned char*>(next) - buffer);
    }
    // The six bits before the length are reserved and sent as zeros: a preamble followed by
    // anything else is a 0xD3 inside data, rejected without a CRC.
    if (buffer[cursor + 1] & 0xFC) {
      ++cursor;
      continue;
    }
    const int frameLength = headerBytes + (((buffer[cursor + 1] & 0x03) << 8) | buffer[cursor + 2]) + crcBytes;
    if (end - cursor < frameLength) {
      // Hold on this preamble until its frame is complete. The bytes before it stay where they
      // are while the whole frame fits behind them, so that junk full of false preambles is not
      // moved through the buffer again for each of them.
      if (cursor + frameLength > rtcm3BufferSize) {
        moveToFront(parser, cursor, cursor);
        cursor = 0;
      }
      parser.searchStart = cursor;
      parser.bytesWanted = cursor + frameLength;
      return 0;
    }
    if (crcMatches(parser, cursor, frameLength)) {
      // The frame goes to the front; the next search begins behind it, so no frame is delivered
      // twice, and an empty payload (a six-byte frame) cannot hold the parser on its own first byte.
      if (cursor > 0) {
        moveToFront(parser, cursor, cursor + frameLength);
      }
      parser.payloadLength = frameLength - headerBytes - crcBytes;
      parser.searchStart = frameLength;
      countMessage(parser, buffer);
      return 1;
    }
    ++cursor;
  }

  // No frame start in view. Of the last bytes, only a preamble not ruled out by its next byte
  // may begin one; the shortest frame from there is what the next search needs.
  int keep = end;
  for (int i = cursor; i < end; ++i) {
    if (buffer[i] == preamble && (i + 1 == end || (buffer[i + 1] & 0xFC) == 0)) {
      keep = i;
      break;
    }
  }
  moveToFront(parser, keep, end + 1);
  parser.bytesWanted = shortestFrame;
  return 0;
}
