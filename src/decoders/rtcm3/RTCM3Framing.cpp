#include "RTCM3Framing.h"

#include <array>
#include <cstring>

namespace {
constexpr unsigned char preamble = 0xD3;
constexpr int headerBytes = 3;
constexpr int crcBytes = 3;

// The bit-serial register of CRC-24Q, eight steps per byte, precomputed for every byte value.
constexpr std::array<unsigned, 256> crcTable() {
  std::array<unsigned, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned crc = byte << 16;
    for (int bit = 0; bit < 8; ++bit) {
      crc <<= 1;
      if (crc & 0x1000000) {
        crc ^= 0x1864CFB;
      }
    }
    table[byte] = crc;
  }
  return table;
}
constexpr std::array<unsigned, 256> crc24Table = crcTable();

// Counts the frame starting at frame by its 12-bit message number; a frame too short to carry
// one is not counted.
void countMessage(RTCM3ParserData& parser, const unsigned char* frame) {
  if (parser.payloadLength < 2) {
    return;
  }
  const int type = (frame[headerBytes] << 4) | (frame[headerBytes + 1] >> 4);
  for (int i = 0; i < parser.messageTypeCount; ++i) {
    if (parser.messageCounts[i].type == type) {
      ++parser.messageCounts[i].count;
      return;
    }
  }
  if (parser.messageTypeCount < rtcm3MaxMessageTypes) {
    parser.messageCounts[parser.messageTypeCount++] = {type, 1};
  }
}
}  // namespace

int CRC24(long length, const unsigned char* bytes) {
  unsigned crc = 0;
  for (long i = 0; i < length; ++i) {
    crc = ((crc << 8) & 0xFFFFFF) ^ crc24Table[(crc >> 16) ^ bytes[i]];
  }
  return static_cast<int>(crc);
}

int GetMessage(RTCM3ParserData& parser) {
  unsigned char* buffer = parser.frameBuffer;
  const int end = parser.bufferedBytes;
  int cursor = parser.searchStart < end ? parser.searchStart : end;
  parser.searchStart = 0;
  parser.bytesWanted = 0;
  bool found = false;

  while (end - cursor >= headerBytes) {
    if (buffer[cursor] != preamble) {
      ++cursor;
      continue;
    }
    // The six bits before the length are reserved: any value is accepted.
    parser.payloadLength = ((buffer[cursor + 1] & 0x03) << 8) | buffer[cursor + 2];
    const int frameLength = headerBytes + parser.payloadLength + crcBytes;
    if (end - cursor < frameLength) {
      parser.bytesWanted = frameLength;  // hold on this preamble until the frame is complete
      break;
    }
    const unsigned char* crc = buffer + cursor + headerBytes + parser.payloadLength;
    const int sent = (crc[0] << 16) | (crc[1] << 8) | crc[2];
    if (CRC24(headerBytes + parser.payloadLength, buffer + cursor) == sent) {
      // The next search begins behind this frame, so no frame is delivered twice, and an empty
      // payload (a six-byte frame) cannot hold the parser on its own first byte.
      parser.searchStart = frameLength;
      countMessage(parser, buffer + cursor);
      found = true;
      break;
    }
    ++cursor;  // a 0xD3 inside data, not a frame start
  }
  if (!found && parser.bytesWanted == 0) {
    parser.bytesWanted = headerBytes;  // no frame start in view; keep what may begin one
  }

  if (cursor > 0) {
    std::memmove(buffer, buffer + cursor, end - cursor);
    parser.bufferedBytes = end - cursor;
  }
  return found ? 1 : 0;
}
