#include "ThirtyBitWord.h"

#include <array>

namespace rtcm2 {

namespace {

// Entry x is x with its six bits in reverse order: bytes carry the first bit of the word stream in
// their least significant bit.
constexpr std::array<unsigned char, 64> makeSwap() {
  std::array<unsigned char, 64> table{};
  for (unsigned x = 0; x < 64; ++x) {
    unsigned r = 0;
    for (int b = 0; b < 6; ++b) {
      r |= ((x >> b) & 1u) << (5 - b);
    }
    table[x] = static_cast<unsigned char>(r);
  }
  return table;
}

// Parity (0 or 1) of the number of set bits of the index.
constexpr std::array<unsigned char, 256> makeByteParity() {
  std::array<unsigned char, 256> table{};
  for (unsigned x = 0; x < 256; ++x) {
    unsigned p = 0;
    for (int b = 0; b < 8; ++b) {
      p ^= (x >> b) & 1u;
    }
    table[x] = static_cast<unsigned char>(p);
  }
  return table;
}

constexpr std::array<unsigned char, 64> swap = makeSwap();
constexpr std::array<unsigned char, 256> byteParity = makeByteParity();

// One mask per parity bit D25..D30 over the register: D29* or D30* and the data bits of the
// navigation-message parity equation of that bit.
constexpr uint32_t PARITY_25 = 0xBB1F3480;
constexpr uint32_t PARITY_26 = 0x5D8F9A40;
constexpr uint32_t PARITY_27 = 0xAEC7CD00;
constexpr uint32_t PARITY_28 = 0x5763E680;
constexpr uint32_t PARITY_29 = 0x6BB1F340;
constexpr uint32_t PARITY_30 = 0x8B7A89C0;

constexpr uint32_t dataBits = 0x3FFFFFC0;  // d1..d24
constexpr uint32_t preamble = 0x66;
constexpr std::size_t wordBytes = 5;

inline unsigned parity(uint32_t x) {
  return byteParity[x & 0xFF] ^ byteParity[(x >> 8) & 0xFF] ^ byteParity[(x >> 16) & 0xFF] ^ byteParity[x >> 24];
}

// A word following one that ended with D30 = 1 was sent with its data bits inverted.
inline uint32_t trueForm(uint32_t bits) { return (bits & 0x40000000u) ? bits ^ dataBits : bits; }

// D25..D30 of a register holding D29* and D30* and the data bits in true form.
inline uint32_t parityBits(uint32_t w) {
  return (parity(w & PARITY_25) << 5) | (parity(w & PARITY_26) << 4) | (parity(w & PARITY_27) << 3) |
         (parity(w & PARITY_28) << 2) | (parity(w & PARITY_29) << 1) | parity(w & PARITY_30);
}

}  // namespace

void ThirtyBitWord::clear() {
  allBits = 0;
  held = 0;
}

bool ThirtyBitWord::validParity() const { return parityBits(trueForm(allBits)) == (allBits & 0x3F); }

uint32_t ThirtyBitWord::encode(uint32_t data24, uint32_t previous) {
  const uint32_t data = (data24 & 0xFFFFFFu) << 6;
  const uint32_t bits = parityBits(((previous & 3u) << 30) | data);
  return ((previous & 1u) ? data ^ dataBits : data) | bits;
}

uint32_t ThirtyBitWord::value() const { return validParity() ? trueForm(allBits) & 0x3FFFFFFFu : 0; }

bool ThirtyBitWord::isHeader() const { return ((value() >> 22) & 0xFF) == preamble; }

void ThirtyBitWord::append(unsigned char c) {
  if ((c & 0x40) == 0) {
    failFlag = true;
    return;
  }
  allBits = (allBits << 6) | swap[c & 0x3F];
}

void ThirtyBitWord::get(const char* data, std::size_t size, std::size_t& pos) {
  if (size - pos < wordBytes) {
    failFlag = true;
    return;
  }
  for (std::size_t i = 0; i < wordBytes; ++i) {
    append(static_cast<unsigned char>(data[pos + i]));
  }
  pos += wordBytes;
  // An invalid byte among the five leaves a misassembled word, which then fails its parity.
  failFlag = false;
}

void ThirtyBitWord::getHeader(const char* data, std::size_t size, std::size_t& pos) {
  // For the last five bytes shifted in: where each one was and the register before it, so that
  // a header can be retried from its first byte and a fruitless search keeps only its tail.
  struct Step {
    std::size_t pos;
    uint32_t bits;
  };
  Step history[wordBytes];
  std::size_t shifted = 0;
  const uint32_t saved = allBits;
  for (std::size_t p = pos; p < size; ++p) {
    const auto c = static_cast<unsigned char>(data[p]);
    if ((c & 0x40) == 0) {
      continue;  // no word byte: skipped like any other byte that does not form a header
    }
    history[shifted % wordBytes] = {p, allBits};
    allBits = (allBits << 6) | swap[c & 0x3F];
    ++shifted;
    if (shifted >= wordBytes && isHeader()) {
      const Step& first = history[(shifted - wordBytes) % wordBytes];
      headerPos = first.pos;
      headerRegister = first.bits;
      pos = p + 1;
      failFlag = false;
      return;
    }
  }
  failFlag = true;
  if (shifted < wordBytes) {
    // Too few word bytes to rule any out: the search resumes at the first of them, and the
    // bytes before it, none a word byte, are dropped.
    allBits = saved;
    pos = shifted == 0 ? size : history[0].pos;
    return;
  }
  // No header ends anywhere in the scanned bytes. Only the last four word bytes could still be
  // the start of one; drop what lies before them and keep the register they continue from.
  const Step& keep = history[(shifted - (wordBytes - 1)) % wordBytes];
  pos = keep.pos;
  allBits = keep.bits;
}

bool ThirtyBitWord::findHeader(const char* data, std::size_t size, std::size_t& pos) {
  uint32_t bits = allBits;
  unsigned n = held;
  while (pos < size) {
    const auto c = static_cast<unsigned char>(data[pos++]);
    if ((c & 0x40) == 0) {
      continue;  // no word byte: skipped like any other byte that does not form a header
    }
    bits = (bits << 6) | swap[c & 0x3F];
    if (n < wordBytes - 1) {
      ++n;
      continue;
    }
    // The same test as isHeader, the preamble first: it is cheaper than the parity and passes
    // only one word in 256 of a search.
    const uint32_t word = trueForm(bits);
    if (((word >> 22) & 0xFF) == preamble && parityBits(word) == (bits & 0x3F)) {
      allBits = bits;
      held = 0;
      return true;
    }
  }
  allBits = bits;
  held = n;
  return false;
}

bool ThirtyBitWord::takeWord(const char* data, std::size_t size, std::size_t& pos) {
  uint32_t bits = allBits;
  unsigned n = held;
  while (pos < size) {
    const auto c = static_cast<unsigned char>(data[pos++]);
    if ((c & 0x40) != 0) {
      bits = (bits << 6) | swap[c & 0x3F];
    }
    if (++n == wordBytes) {
      allBits = bits;
      held = 0;
      return true;
    }
  }
  allBits = bits;
  held = n;
  return false;
}

void ThirtyBitWord::get(std::string& buffer) {
  std::size_t pos = 0;
  get(buffer.data(), buffer.size(), pos);
  buffer.erase(0, pos);
}

void ThirtyBitWord::getHeader(std::string& buffer) {
  std::size_t pos = 0;
  getHeader(buffer.data(), buffer.size(), pos);
  buffer.erase(0, pos);
}

}  // namespace rtcm2
