#ifndef RTCM2_RTCM2PACKET_H
#define RTCM2_RTCM2PACKET_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ThirtyBitWord.h"

namespace rtcm2 {

// One RTCM 2 message: two header words and the data words they announce, read with a word
// assembler whose register carries over from packet to packet.
class RTCM2packet {
 public:
  RTCM2packet() = default;

  // Reads one complete packet from the front of the buffer. Not enough bytes: the packet is not
  // valid and nothing is consumed, so it is retried from its header once more bytes are there.
  // A word with wrong parity: the packet is dropped together with the bytes up to that word.
  void getPacket(std::string& buffer);
  // The same on bytes [pos, size) of data, advancing pos past what was consumed.
  void getPacket(const char* data, std::size_t size, std::size_t& pos);

  // Fed in pieces, the way for a stream read in reads of any size: takes bytes [pos, size) until a
  // packet is complete (true: it is valid until the next call, and pos is past its last byte) or
  // the bytes run out (false: all are taken, and the words of the packet under way are kept for
  // the next call). No byte is looked at twice. The packets are those getPacket reads from the
  // whole stream, however the stream is cut: a word of wrong parity drops the packet under way,
  // and the header search goes on behind it. Not mixed with getPacket on one object.
  bool assemble(const char* data, std::size_t size, std::size_t& pos);
  // Stream bytes whose bits assemble keeps for the next call: the words of the packet under way at
  // five bytes each and the bytes of the next word, or the at most four word bytes a header search
  // goes on from. At most 164, two header words and 31 data words less one byte.
  std::size_t heldBytes() const { return static_cast<std::size_t>(wordsDone_ * 5 + word.heldBytes()); }

  bool valid() const { return header1_ != 0; }
  // The last getPacket stopped for want of bytes (rather than at a word of wrong parity).
  bool incomplete() const { return incomplete_; }
  // Register, both headers and the data words to empty.
  void clear();

  uint32_t header1() const { return header1_; }
  uint32_t header2() const { return header2_; }
  uint32_t dataWord(int i) const;
  int nDataWordsReceived() const { return nData_; }

  // Header fields (bit 1 is the first data bit of a word, d1 at bit 29 of a word value).
  int msgType() const { return (header1_ >> 16) & 0x3F; }  // word 1, bits 9-14
  int ID() const { return msgType(); }
  int stationID() const { return (header1_ >> 6) & 0x3FF; }    // word 1, bits 15-24
  int modZCount() const { return (header2_ >> 17) & 0x1FFF; }  // word 2, bits 1-13, 0.6 s
  int seqNumber() const { return (header2_ >> 14) & 0x7; }     // word 2, bits 14-16
  int nDataWords() const { return dataWordsOf(header2_); }     // word 2, bits 17-21
  int staHealth() const { return (header2_ >> 6) & 0x7; }      // word 2, bits 22-24

  // n bits (at most 32) of the data from bit start on (bit 0 is d1 of the first data word), the
  // first of them most significant; unsigned, or two's complement. A read the packet cannot
  // satisfy (more than 32 bits, or bits beyond its data) gives 0: a reader checks with fits
  // before it takes values from a packet whose length it does not know, and skips the packet.
  uint32_t getUnsignedBits(int start, int n) const;
  int32_t getBits(int start, int n) const;
  // Bits [start, start + n) all lie within the data words received.
  bool fits(int start, int n) const;

 private:
  static int dataWordsOf(uint32_t header2) { return (header2 >> 9) & 0x1F; }
  static constexpr std::size_t maxDataWords = 31;

  uint32_t bits(int start, int n) const;
  void drop();

  ThirtyBitWord word;
  bool incomplete_ = false;
  uint32_t header1_ = 0;
  uint32_t header2_ = 0;
  int nData_ = 0;
  std::array<uint32_t, maxDataWords> dataWords{};
  // The packet under way in assemble: its words complete so far (0 while a header is searched
  // for) and its header words, the data words going straight into dataWords.
  int wordsDone_ = 0;
  uint32_t nextHeader1_ = 0;
  uint32_t nextHeader2_ = 0;
};

}  // namespace rtcm2

#endif
