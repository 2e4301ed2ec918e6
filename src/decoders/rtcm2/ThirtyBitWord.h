#ifndef RTCM2_THIRTYBITWORD_H
#define RTCM2_THIRTYBITWORD_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace rtcm2 {

// Reassembles the 30-bit words of a RTCM 2 stream (24 data bits and 6 parity bits of the GPS
// navigation-message parity) from bytes that carry six bits each, and checks their parity.
//
// The register slides over the stream: bits 31 and 30 hold D29* and D30* of the previous word,
// bits 29..6 the data bits d1..d24 of the current word and bits 5..0 its parity bits D25..D30.
// It carries over from word to word, since the parity of a word needs the end of the one before.
class ThirtyBitWord {
 public:
  ThirtyBitWord() = default;

  void clear();
  bool fail() const { return failFlag; }
  uint32_t all() const { return allBits; }

  bool validParity() const;
  // The word with its data bits in true form; 0 when its parity is wrong.
  uint32_t value() const;
  // A word of correct parity whose first eight data bits are the preamble.
  bool isHeader() const;

  // The other way: the 30-bit word as sent for the data bits d1..d24 (data24) after a word that
  // ended with previous (D29* in bit 1, D30* in bit 0), with the parity of the same equations and
  // the data bits inverted after a D30* of 1. Its own last two bits are the next word's previous.
  static uint32_t encode(uint32_t data24, uint32_t previous);

  // Shifts one stream byte into the register; a byte without bit 6 is no word byte.
  void append(unsigned char c);

  // One word (five bytes) from the front of the buffer; sets the fail flag and consumes nothing
  // when fewer than five bytes are there.
  void get(std::string& buffer);
  // Searches the buffer for a header word, consuming the bytes up to and including it. When there
  // is none, only the bytes from the first of the last four word bytes on stay, together with the
  // register state they need (bytes without bit 6 among them are skipped by every search, so a
  // caller may drop them).
  void getHeader(std::string& buffer);

  // The same on bytes [pos, size) of data, advancing pos past what was consumed.
  void get(const char* data, std::size_t size, std::size_t& pos);
  void getHeader(const char* data, std::size_t size, std::size_t& pos);

  // Fed in pieces, for a stream read in reads of any size: the bytes of the word under way are
  // counted across calls, so that a word may come one byte at a time and no byte is read twice.
  // These keep a count of their own and are not mixed with get and getHeader on one object.
  //
  // Searches bytes [pos, size) for a header word, skipping bytes without bit 6 as getHeader does:
  // the first word judged is the one that ends with the fifth word byte since beginSearch. True
  // when a header word is complete (pos is past its last byte); false when the bytes ran out, all
  // of them taken.
  bool findHeader(const char* data, std::size_t size, std::size_t& pos);
  // Takes bytes from [pos, size) until the word under way has its five, as get does: every byte
  // counts, and one without bit 6 is not shifted in, so that the word fails its parity. True when
  // the word is complete (judge it with validParity and value); false when the bytes ran out.
  bool takeWord(const char* data, std::size_t size, std::size_t& pos);
  // The next header search begins: the words before it are not looked at again.
  void beginSearch() { held = 0; }
  // Stream bytes held toward the next word: those of the word under way, or in a header search the
  // word bytes (at most four) from which a header could still begin.
  int heldBytes() const { return static_cast<int>(held); }

  // Where the last header found by getHeader began, and the register before it: a packet that is
  // still incomplete is retried from there.
  std::size_t headerStart() const { return headerPos; }
  uint32_t registerBeforeHeader() const { return headerRegister; }

  // Restores an earlier state (for a packet retried when more bytes have arrived).
  void restore(bool fail, uint32_t bits) {
    failFlag = fail;
    allBits = bits;
  }

 private:
  bool failFlag = false;
  uint32_t allBits = 0;
  unsigned held = 0;
  std::size_t headerPos = 0;
  uint32_t headerRegister = 0;
};

}  // namespace rtcm2

#endif
