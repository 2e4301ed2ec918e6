// Words and packets of a RTCM 2 stream, sent by the tests' own transmitter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "RTCM2packet.h"
#include "ThirtyBitWord.h"
#include "kteRtcm2Encoder.h"

using rtcm2::RTCM2packet;
using rtcm2::ThirtyBitWord;

namespace {

std::vector<uint32_t> randomWords(std::mt19937& rng, int n) {
  std::vector<uint32_t> words;
  for (int i = 0; i < n; ++i) {
    words.push_back(rng() & 0xFFFFFF);
  }
  return words;
}

TEST(ThirtyBitWord, ReadsTrueDataBitsOfNormalAndInvertedWords) {
  std::mt19937 rng(5);
  kteRtcm2Encoder tx;
  const std::vector<uint32_t> data = randomWords(rng, 400);
  int inverted = 0;
  for (uint32_t d : data) {
    inverted += tx.lastTwoBits & 1;
    tx.word(d);
  }
  ASSERT_GT(inverted, 100);  // both forms are exercised

  ThirtyBitWord w;
  std::string buffer = tx.bytes;
  for (uint32_t d : data) {
    w.get(buffer);
    ASSERT_FALSE(w.fail());
    ASSERT_TRUE(w.validParity());
    EXPECT_EQ(w.value() >> 6, d);
  }
  EXPECT_TRUE(buffer.empty());
  w.get(buffer);
  EXPECT_TRUE(w.fail());
}

TEST(ThirtyBitWord, AnySingleFlippedBitFailsTheParity) {
  kteRtcm2Encoder tx;
  tx.filler(true);  // the word under test is sent inverted
  tx.word(0xA5C33C);
  for (int bit = 0; bit < 30; ++bit) {
    std::string buffer = tx.bytes;
    // bit 0 of the word is the first sent bit: byte 5 + bit/6, its bit (bit % 6)
    buffer[static_cast<std::size_t>(5 + bit / 6)] ^= static_cast<char>(1 << (bit % 6));
    ThirtyBitWord w;
    w.get(buffer);
    w.get(buffer);
    EXPECT_FALSE(w.validParity()) << "bit " << bit;
    EXPECT_EQ(w.value(), 0u);
  }
}

TEST(ThirtyBitWord, ByteWithoutBitSixIsNotShiftedIn) {
  ThirtyBitWord w;
  w.append(0x7F);
  ASSERT_FALSE(w.fail());
  const uint32_t before = w.all();
  w.append(0x3F);
  EXPECT_TRUE(w.fail());
  EXPECT_EQ(w.all(), before);
  w.append(0xC1);  // bit 7 is ignored: 000001 reversed is 100000
  EXPECT_EQ(w.all(), (before << 6) | 0x20u);
}

class HeaderAtAnyByte : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(HeaderAtAnyByte, IsFoundAndReadTrue) {
  const auto [junk, invertedHeader] = GetParam();
  kteRtcm2Encoder tx;
  std::mt19937 rng(static_cast<unsigned>(junk));
  for (int i = 0; i < junk; ++i) {
    tx.bytes.push_back(static_cast<char>(0x40 | (rng() & 0x3F)));
  }
  tx.filler(invertedHeader);
  tx.message(18, 1023, 4321, {0x800001, 0x7FFFFE, 0x123456}, 5, 6);

  RTCM2packet p;
  std::string buffer = tx.bytes;
  p.getPacket(buffer);
  ASSERT_TRUE(p.valid());
  EXPECT_EQ(p.msgType(), 18);
  EXPECT_EQ(p.ID(), 18);
  EXPECT_EQ(p.stationID(), 1023);
  EXPECT_EQ(p.modZCount(), 4321);
  EXPECT_EQ(p.seqNumber(), 5);
  EXPECT_EQ(p.nDataWords(), 3);
  EXPECT_EQ(p.staHealth(), 6);
  EXPECT_EQ(p.dataWord(0) >> 6, 0x800001u);
  EXPECT_EQ(p.dataWord(1) >> 6, 0x7FFFFEu);
  EXPECT_EQ(p.dataWord(2) >> 6, 0x123456u);
  EXPECT_EQ(p.dataWord(3), 0u);
  EXPECT_EQ(p.dataWord(-1), 0u);
  EXPECT_TRUE(buffer.empty());
}

INSTANTIATE_TEST_SUITE_P(Offsets, HeaderAtAnyByte, ::testing::Combine(::testing::Range(0, 11), ::testing::Bool()));

TEST(RTCM2packet, SplitPacketIsDeliveredOnceWhenComplete) {
  kteRtcm2Encoder tx;
  tx.filler(true);  // a word of no message before the first header
  tx.message(19, 3, 100, {1, 2, 3, 4, 5});
  tx.message(3, 3, 101, {7, 8});
  const std::string all = tx.bytes;
  const std::size_t headerStart = 5;
  const std::size_t firstEnd = headerStart + 7 * 5;
  for (std::size_t cut = 1; cut < all.size(); ++cut) {
    RTCM2packet p;
    std::string buffer = all.substr(0, cut);
    std::vector<int> types;
    for (p.getPacket(buffer); p.valid(); p.getPacket(buffer)) {
      types.push_back(p.msgType());
    }
    if (cut < firstEnd) {
      EXPECT_TRUE(types.empty()) << cut;
      if (cut >= headerStart + 5) {
        // Only what lies before the header may go; the packet itself stays whole.
        EXPECT_EQ(buffer, all.substr(headerStart, cut - headerStart)) << cut;
      }
    }
    buffer += all.substr(cut);
    for (p.getPacket(buffer); p.valid(); p.getPacket(buffer)) {
      types.push_back(p.msgType());
    }
    EXPECT_EQ(types, (std::vector<int>{19, 3})) << cut;
    EXPECT_TRUE(buffer.empty()) << cut;
  }
}

TEST(RTCM2packet, IncompletePacketLeavesBufferAsItWas) {
  kteRtcm2Encoder tx;
  tx.message(19, 3, 100, {1, 2, 3, 4, 5});
  RTCM2packet p;
  std::string buffer = tx.bytes.substr(0, tx.bytes.size() - 1);
  const std::string before = buffer;
  p.getPacket(buffer);
  EXPECT_FALSE(p.valid());
  EXPECT_EQ(buffer, before);
}

TEST(RTCM2packet, ZeroDataWordsIsValidAndHasNoData) {
  kteRtcm2Encoder tx;
  tx.message(6, 12, 200, {});
  RTCM2packet p;
  std::string buffer = tx.bytes;
  p.getPacket(buffer);
  ASSERT_TRUE(p.valid());
  EXPECT_EQ(p.nDataWords(), 0);
  EXPECT_EQ(p.nDataWordsReceived(), 0);
  EXPECT_FALSE(p.fits(0, 1));
  EXPECT_TRUE(p.fits(0, 0));
  EXPECT_EQ(p.getUnsignedBits(0, 0), 0u);
}

TEST(RTCM2packet, BadWordDropsPacketButNotTheNext) {
  for (int badWord = 1; badWord <= 4; ++badWord) {  // second header word .. last data word
    for (bool inverted : {false, true}) {
      kteRtcm2Encoder tx;
      tx.filler(inverted);
      tx.message(18, 1, 10, {0x111111, 0x222222, 0x333333});
      const std::size_t firstLength = tx.bytes.size();
      tx.message(19, 1, 11, {0x444444});
      tx.bytes[firstLength - 5 * (5 - badWord) + 2] ^= 0x04;  // one bit in the middle of that word
      RTCM2packet p;
      std::string buffer = tx.bytes;
      std::vector<int> types;
      for (p.getPacket(buffer); !p.incomplete(); p.getPacket(buffer)) {
        if (p.valid()) {
          types.push_back(p.msgType());
        }
      }
      EXPECT_EQ(types, std::vector<int>{19}) << badWord << " " << inverted;
      EXPECT_TRUE(buffer.empty());
    }
  }
}

TEST(RTCM2packet, BitAccess) {
  kteRtcm2Encoder tx;
  tx.message(18, 1, 10, {0xABCDEF, 0xFF0123});
  RTCM2packet p;
  std::string buffer = tx.bytes;
  p.getPacket(buffer);
  ASSERT_TRUE(p.valid());
  EXPECT_EQ(p.getUnsignedBits(4, 20), 0xBCDEFu);
  EXPECT_EQ(p.getUnsignedBits(0, 24), 0xABCDEFu);
  EXPECT_EQ(p.getUnsignedBits(20, 16), 0xFFF0u);  // across the word boundary
  EXPECT_EQ(p.getUnsignedBits(8, 32), 0xCDEFFF01u);
  EXPECT_EQ(p.getUnsignedBits(24, 8), 255u);
  EXPECT_EQ(p.getBits(24, 8), -1);
  EXPECT_EQ(p.getBits(26, 7), -2);
  EXPECT_EQ(p.getBits(32, 8), 1);
  EXPECT_EQ(p.getBits(8, 32), static_cast<int32_t>(0xCDEFFF01u));

  // Reads the packet cannot satisfy give 0, and fits tells them apart from a field of zeros.
  struct Unsatisfiable {
    int start, n;
    bool fits;
  };
  const Unsatisfiable cases[] = {
      {0, 33, true},  // within the packet, but more than one read gives
      {30, 24, false}, {48, 1, false}, {40, 9, false}, {-1, 2, false},
  };
  for (const Unsatisfiable& c : cases) {
    EXPECT_EQ(p.getUnsignedBits(c.start, c.n), 0u) << c.start << "," << c.n;
    EXPECT_EQ(p.getBits(c.start, c.n), 0) << c.start << "," << c.n;
    EXPECT_EQ(p.fits(c.start, c.n), c.fits) << c.start << "," << c.n;
  }
  EXPECT_TRUE(p.fits(24, 24));
  EXPECT_EQ(p.getUnsignedBits(24, 24), 0xFF0123u);

  // One data word: bits d5..d24, and 24 bits from bit 10 are beyond it.
  kteRtcm2Encoder one;
  one.message(18, 1, 10, {0x9ABCDE});
  std::string b1 = one.bytes;
  RTCM2packet q;
  q.getPacket(b1);
  ASSERT_TRUE(q.valid());
  EXPECT_EQ(q.getUnsignedBits(4, 20), 0xABCDEu);
  EXPECT_FALSE(q.fits(10, 24));
  EXPECT_EQ(q.getUnsignedBits(10, 24), 0u);
}

// A packet as the decoder takes it: both header words and the data words.
struct Words {
  uint32_t header1, header2;
  std::vector<uint32_t> data;
  bool operator==(const Words& o) const { return header1 == o.header1 && header2 == o.header2 && data == o.data; }
};

Words wordsOf(const RTCM2packet& p) {
  Words w{p.header1(), p.header2(), {}};
  for (int i = 0; i < p.nDataWordsReceived(); ++i) {
    w.data.push_back(p.dataWord(i));
  }
  return w;
}

// Messages of every length (0 to 31 data words) with what a broken stream brings among them: a
// word of wrong parity anywhere in a message, words of no message, bytes with bit 6 of no word
// (and chance preambles among them), and bytes without bit 6 within words and between them.
std::string brokenStream() {
  std::mt19937 rng(3);
  kteRtcm2Encoder tx;
  for (int m = 0; m < 320; ++m) {
    const int n = m % 32;
    const std::size_t start = tx.bytes.size();
    tx.message(static_cast<int>(rng() % 64), 1, m, randomWords(rng, n));
    if (m % 5 == 1) {
      const std::size_t word = rng() % static_cast<std::size_t>(2 + n);
      tx.bytes[start + 5 * word + rng() % 5] ^= static_cast<char>(1 << (rng() % 6));
    }
    if (m % 5 == 3) {
      for (int k = static_cast<int>(rng() % 40); k > 0; --k) {
        tx.bytes.push_back(static_cast<char>(0x40 | (rng() & 0xBF)));
      }
    }
    if (m % 7 == 0) {
      tx.filler(rng() & 1);
    }
  }
  std::string stream;
  for (char c : tx.bytes) {
    if (rng() % 500 == 0) {
      for (int k = 1 + static_cast<int>(rng() % 5); k > 0; --k) {
        stream.push_back(static_cast<char>(rng() & 0xBF));
      }
    }
    stream.push_back(c);
  }
  return stream;
}

// Assembled as the bytes come, in reads of any size, a stream gives the very packets that
// getPacket reads from it whole, and keeps no more than one packet's bytes between reads.
TEST(RTCM2packet, AssembledFromReadsOfAnySizeAsReadWhole) {
  const std::string stream = brokenStream();
  std::vector<Words> whole;
  RTCM2packet reader;
  for (std::size_t pos = 0; pos < stream.size();) {
    reader.getPacket(stream.data(), stream.size(), pos);
    if (reader.valid()) {
      whole.push_back(wordsOf(reader));
    } else if (reader.incomplete()) {
      break;
    }
  }
  // The stream loses some of its messages, and keeps most.
  ASSERT_GT(whole.size(), 150u);
  ASSERT_LT(whole.size(), 300u);

  std::mt19937 rng(8);
  std::vector<std::size_t> random;
  for (int i = 0; i < 200; ++i) {
    random.push_back(1 + rng() % 200);
  }
  std::vector<std::vector<std::size_t>> cuts;
  for (std::size_t n : {1, 2, 3, 4, 5, 6, 7, 9, 11, 164, 165, 1460}) {
    cuts.push_back({n});
  }
  cuts.push_back(random);
  for (const std::vector<std::size_t>& cut : cuts) {
    RTCM2packet p;
    std::vector<Words> assembled;
    std::size_t i = 0;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t n = std::min(cut[i++ % cut.size()], stream.size() - at);
      std::size_t pos = 0;
      while (p.assemble(stream.data() + at, n, pos)) {
        assembled.push_back(wordsOf(p));
      }
      ASSERT_EQ(pos, n);
      ASSERT_FALSE(p.valid());
      ASSERT_LE(p.heldBytes(), 5u * 33u - 1u) << at;
      at += n;
    }
    EXPECT_TRUE(assembled == whole) << "reads of " << cut[0] << " (" << cut.size() << " sizes): " << assembled.size()
                                    << " packets, " << whole.size() << " read whole";
  }
}

}  // namespace
