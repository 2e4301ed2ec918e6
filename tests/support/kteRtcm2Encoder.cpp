/*
 * Turns message fields into the RTCM 2 byte stream: observations packs the fields into 24-bit
 * words, message puts two header words before them, encodeWord adds parity and pack appends five
 * bytes per word. The words form a chain through lastTwoBits, so they must be encoded in the order
 * they are sent, and a word encoded but not sent has to be undone.
 */
#include "kteRtcm2Encoder.h"

namespace {

// The data bits d1..d24 that enter each parity bit D25..D30, and whether D29* (29) or D30* (30)
// of the previous word does.
struct Equation {
  int previous;
  std::vector<int> d;
};

// Rows are in the order D25 to D30. encodeWord shifts each result in from the right, so D25 ends
// as bit 5 of the parity and D30 as bit 0.
const Equation equations[6] = {
    {29, {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23}},
    {30, {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24}},
    {29, {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22}},
    {30, {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23}},
    {30, {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}},
    {29, {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}},
};

}  // namespace

uint32_t kteRtcm2Encoder::encodeWord(uint32_t data24) {
  data24 &= 0xFFFFFF;
  const int d29 = (lastTwoBits >> 1) & 1;
  const int d30 = lastTwoBits & 1;
  // Bits are numbered from 1 in sending order: d(1) is bit 23 of data24 and d(24) is bit 0.
  auto d = [&](int k) { return static_cast<int>((data24 >> (24 - k)) & 1u); };
  uint32_t parity = 0;
  for (const Equation& e : equations) {
    int p = e.previous == 29 ? d29 : d30;
    for (int k : e.d) {
      p ^= d(k);
    }
    parity = (parity << 1) | static_cast<uint32_t>(p);
  }
  // Only the sent data bits are inverted; the parity above is computed from the true ones.
  const uint32_t sent = d30 ? (~data24 & 0xFFFFFF) : data24;
  const uint32_t word30 = (sent << 6) | parity;
  lastTwoBits = static_cast<int>(parity & 3u);
  return word30;
}

void kteRtcm2Encoder::pack(uint32_t word30) {
  for (int b = 0; b < 5; ++b) {
    const uint32_t six = (word30 >> (24 - 6 * b)) & 0x3F;  // first sent bit is the group's top bit
    // Bit 6 is set in every byte and the six data bits are mirrored below it: a group 100000,
    // first bit set, becomes 0x41.
    unsigned char byte = 0x40;
    for (int i = 0; i < 6; ++i) {
      byte |= static_cast<unsigned char>(((six >> (5 - i)) & 1u) << i);
    }
    bytes.push_back(static_cast<char>(byte));
  }
}

void kteRtcm2Encoder::word(uint32_t data24) { pack(encodeWord(data24)); }

void kteRtcm2Encoder::message(int type, int stationId, int modZCount, const std::vector<uint32_t>& data, int seq,
                              int health) {
  const uint32_t h1 =
      (0x66u << 16) | ((static_cast<uint32_t>(type) & 0x3F) << 10) | (static_cast<uint32_t>(stationId) & 0x3FF);
  // The word count has five bits, so data may hold at most 31 words. An observation message takes
  // one word plus two per satellite, which makes 15 satellites the limit.
  const uint32_t h2 = ((static_cast<uint32_t>(modZCount) & 0x1FFF) << 11) | ((static_cast<uint32_t>(seq) & 7) << 8) |
                      ((static_cast<uint32_t>(data.size()) & 0x1F) << 3) | (static_cast<uint32_t>(health) & 7);
  word(h1);
  word(h2);
  for (uint32_t w : data) {
    word(w);
  }
}

void kteRtcm2Encoder::filler(bool lastBitOne) {
  // Try data values until the parity ends as asked; a few tries suffice.
  for (uint32_t data = 0x123456;; ++data) {
    const int saved = lastTwoBits;
    const uint32_t w = encodeWord(data);
    if (static_cast<bool>(w & 1u) == lastBitOne) {
      pack(w);
      return;
    }
    // encodeWord has already advanced the state, so a rejected try must put it back or the next
    // parity would follow a word that was never sent.
    lastTwoBits = saved;
  }
}

void kteRtcm2Encoder::BitWriter::put(uint64_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    bits.push_back(((value >> i) & 1u) != 0);
  }
}

std::vector<uint32_t> kteRtcm2Encoder::BitWriter::words() const {
  // Rounds up to whole words: 25 bits give two words, the last 23 bits staying zero.
  std::vector<uint32_t> out((bits.size() + 23) / 24, 0);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) {
      out[i / 24] |= 1u << (23 - i % 24);
    }
  }
  return out;
}

std::vector<uint32_t> kteRtcm2Encoder::observations(bool l2, uint32_t timeOfMeasurementUs, const std::vector<Sat>& sats,
                                                    bool badFrequency) {
  BitWriter w;
  w.put(l2 ? 1 : 0, 1);
  w.put(badFrequency ? 1 : 0, 1);
  w.put(0, 2);
  w.put(timeOfMeasurementUs, 20);
  for (std::size_t i = 0; i < sats.size(); ++i) {
    const Sat& s = sats[i];
    w.put(i + 1 < sats.size() ? 1 : 0, 1);  // more messages follow for this epoch: not read
    w.put(s.pCode ? 1 : 0, 1);
    w.put(s.glonass ? 1 : 0, 1);
    // Only the low five bits are written, so satellite 32 goes out as 0.
    w.put(static_cast<uint64_t>(s.id), 5);
    w.put(0x5A, 8);  // quality and continuity: not read
    // A negative phase is sent as 32-bit two's complement: -1 becomes 0xFFFFFFFF.
    w.put(static_cast<uint64_t>(s.value) & 0xFFFFFFFFu, 32);
  }
  return w.words();
}

void kteRtcm2Encoder::type18(int modZCount, bool l2, uint32_t timeUs, const std::vector<Sat>& sats, int stationId) {
  message(18, stationId, modZCount, observations(l2, timeUs, sats));
}

void kteRtcm2Encoder::type19(int modZCount, bool l2, uint32_t timeUs, const std::vector<Sat>& sats, int stationId) {
  message(19, stationId, modZCount, observations(l2, timeUs, sats));
}
