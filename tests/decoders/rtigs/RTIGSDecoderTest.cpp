// RTIGS observation records built by the tests, decoded into records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CGPS_Transform.h"
#include "RTIGSDecoder.h"
#include "kteRtigsEncoder.h"

using kteRtigsEncoder::Sat;

namespace {

// Builds observation records byte by byte, feeds them to the decoder whole, cut up or damaged, and
// compares what comes out with the values put in. The first tests check the header, bit and field
// arithmetic against hand-worked numbers; the later ones encode satellites made by sat() and
// twelve() and mostly run them through decode(). A decoder keeps the unfinished tail of its input
// between Decode calls and appends finished observations to obsList, so the helpers reuse one
// decoder for a stream and empty the list after each read.
constexpr double lambda1 = 299792458.0 / 1575.42e6;
// Metres per cycle, about 0.2442 here and 0.1903 for lambda1; dividing a phase in metres by it
// gives the cycles held in L1 and L2.
constexpr double lambda2 = 299792458.0 / 1227.6e6;
// 2009-12-25 23:12:25 GPS: week 1563, second 515545.
constexpr uint32_t gpsTime = 1563u * 604800u + 515545u;

// Copies the list out and clears it, so a later call on the same decoder returns only what was
// decoded in between.
std::vector<Observation> take(RTIGSDecoder& d) {
  std::vector<Observation> out;
  for (Observation& o : d.obsList) {
    out.push_back(o);
  }
  d.obsList.clear();
  return out;
}

// Without chunks the stream goes in as one read; otherwise the sizes are used in turn and start
// over when they run out. Sizes must be above 0, since a read of 0 bytes would never advance the
// loop.
std::vector<Observation> decode(const std::string& stream, const std::vector<int>& chunks = {}) {
  RTIGSDecoder d;
  std::vector<Observation> out;
  std::string bytes = stream;
  std::size_t at = 0;
  std::size_t c = 0;
  while (at < bytes.size()) {
    // The last read is cut to what is left: 264 bytes in chunks of 7 give 37 full reads and one of
    // 5.
    const std::size_t n = chunks.empty() ? bytes.size()
                                         : std::min<std::size_t>(static_cast<std::size_t>(chunks[c++ % chunks.size()]),
                                                                 bytes.size() - at);
    // Decode has to report the full read as consumed even when it ends inside a record, because
    // the loop moves on by n and never offers those bytes again.
    EXPECT_EQ(d.Decode(bytes.data() + at, static_cast<int>(n)), static_cast<int>(n));
    at += n;
    for (const Observation& o : take(d)) {
      out.push_back(o);
    }
  }
  return out;
}

// The offsets keep both phase terms small enough for their 21-bit field. P2 - C/A is 2.468 m, so
// the L1 term is -1.234 + 3.0915 * 2.468, about 6.4 m, and the L2 term about 15.8 m, against a
// limit of 41.94302 m. Tests that want an overflow set l1 or l2 themselves.
Sat sat(int prn, double ca) {
  Sat s;
  s.prn = prn;
  s.ca = ca;
  s.p1 = ca + 0.731;
  s.p2 = ca + 2.468;
  s.l1 = (ca - 1.234) / lambda1;
  s.l2 = (ca + 5.678) / lambda2;
  s.caStrength = 45;
  s.l2Strength = 30;
  s.l1Strength = 50;
  return s;
}

// The PRNs are 1, 3, 6, ... 30, 32: distinct, and including both ends of the accepted range, as 0
// and 33 are refused.
std::vector<Sat> twelve() {
  std::vector<Sat> sats;
  for (int i = 0; i < 12; ++i) {
    sats.push_back(sat(i == 0 ? 1 : (i == 11 ? 32 : 3 * i), 20000000.0 + 123456.789 * i));
  }
  return sats;
}

TEST(CGPS_Transform, HeaderFieldsAreBigEndianOnThisHost) {
  CGPS_Transform t;
  uint16_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  // The low byte of 1 comes first in memory only on a little-endian host, which is where the
  // big-endian header needs swapping.
  EXPECT_EQ(t.swapBytes, first != 0);
  const std::string h = kteRtigsEncoder::header(200, 0x1234, 0x89ABCDEFu, 0x0102, 7);
  const auto* data = reinterpret_cast<const unsigned char*>(h.data());
  EXPECT_EQ(t.GetRTIGSHdrRecType(data), 200);
  EXPECT_EQ(t.GetRTIGSHdrRecBytes(data), 0x0102);

  rtigs_obs header{};
  // Only the 12 header bytes are copied; they are still in stream order until the swap below. The
  // test values have unequal bytes, so a missed swap shows: 0x0102 would read as 0x0201.
  std::memcpy(&header, data, 12);
  if (t.swapBytes) {
    t.SwitchIGS_Obs_HdrBytes(header);
  }
  EXPECT_EQ(header.rec_id, 200);
  EXPECT_EQ(header.sta_id, 0x1234);
  EXPECT_EQ(header.GPSTime, 0x89ABCDEFu);
  EXPECT_EQ(header.num_bytes, 0x0102);
  EXPECT_EQ(header.num_obs, 7);

  unsigned char b[5] = {1, 2, 3, 4, 5};
  // An odd length leaves the middle byte in place.
  SwitchBytes(b, 5);
  EXPECT_EQ(std::memcmp(b, "\5\4\3\2\1", 5), 0);
}

TEST(CGPS_Transform, BitFields) {
  const unsigned char data[] = {0xA5, 0x0F, 0xF0, 0x81, 0x7E};
  struct Case {
    int start, count;
    uint32_t expected;
  };
  // Bit 0 is the top bit of the first byte. Start 4, count 8 joins the low half of 0xA5 with the
  // high half of 0x0F, giving 0x50. Start 3, count 30 touches all five bytes and ends 7 bits
  // before the end, hence the shift by 7.
  for (const Case& c : {Case{0, 1, 1}, Case{1, 1, 0}, Case{0, 8, 0xA5}, Case{4, 8, 0x50}, Case{12, 8, 0xFF},
                        Case{3, 30, (0xA50FF0817Eull >> 7) & 0x3FFFFFFF}, Case{8, 32, 0x0FF0817E}, Case{39, 1, 0}}) {
    EXPECT_EQ(CGPS_Transform::ExtractBitField(c.start, c.count, data), c.expected) << c.start << "," << c.count;
  }
}

TEST(CGPS_Transform, KnownFieldValues) {
  // C/A valid, L2 phase term overflowed; 36 range bits hold 20000000 mm.
  unsigned char block[21] = {};
  block[0] = 17;
  kteRtigsEncoder::putBits(block + 3, 0, 4, 0b1010);
  // Four flag bits and 36 range bits fill bytes 3 to 7 exactly; 20000000 mm is the 20000.0 m
  // expected in C1.
  kteRtigsEncoder::putBits(block + 3, 4, 36, 20000000);
  block[8] = 45;
  // L2: P2 - C/A = +1.5 m, phase term -(1000 units + overflow).
  kteRtigsEncoder::putBits(block + 9, 0, 1, 0);
  kteRtigsEncoder::putBits(block + 9, 1, 17, 1500);
  kteRtigsEncoder::putBits(block + 9, 18, 1, 1);
  // A phase unit is 0.00002 m, so 1000 units are 0.02 m. The overflow flag adds the largest 21-bit
  // value, 2097151 units or 41.94302 m, and the sign bit applies to the sum.
  kteRtigsEncoder::putBits(block + 9, 19, 21, 1000);
  block[14] = 61;
  // L1: P1 - C/A = -0.25 m, phase term +0.5 m.
  kteRtigsEncoder::putBits(block + 15, 0, 1, 1);
  kteRtigsEncoder::putBits(block + 15, 1, 17, 250);
  kteRtigsEncoder::putBits(block + 15, 18, 1, 0);
  kteRtigsEncoder::putBits(block + 15, 19, 21, 25000);
  block[20] = 200;
  // The length 33 covers the 12-byte header and one 21-byte block.
  const std::string record = kteRtigsEncoder::header(200, 1, gpsTime, 33, 1) + std::string(block, block + 21);

  RTIGSDecoder d;
  std::string bytes = record;
  d.Decode(bytes.data(), static_cast<int>(bytes.size()));
  const std::vector<Observation> recs = take(d);
  ASSERT_EQ(recs.size(), 1u);
  const Observation& o = recs[0];
  EXPECT_EQ(o.satSys, 'G');
  EXPECT_EQ(o.satNum, 17);
  EXPECT_EQ(o.gpsWeek, 1563);
  EXPECT_EQ(o.gpsSeconds, 515545.0);
  EXPECT_DOUBLE_EQ(o.C1, 20000.0);
  EXPECT_DOUBLE_EQ(o.P2, 20001.5);
  EXPECT_DOUBLE_EQ(o.P1, 19999.75);
  EXPECT_DOUBLE_EQ(o.L2, (20000.0 - 4.09145556032632 * 1.5 - (0.02 + 41.94302)) / lambda2);
  // Both phases are rebuilt from C/A and the P2 - C/A difference of 1.5 m; the P1 difference of
  // -0.25 m plays no part, even for L1.
  EXPECT_DOUBLE_EQ(o.L1, (20000.0 - 3.0914555603263203 * 1.5 + 0.5) / lambda1);
  EXPECT_EQ(o.S1, 45.0);
  // The class is the strength times 9/60, rounded up: 45 gives 6.75 and so 7, 61 gives 9.15 and so
  // 10.
  EXPECT_EQ(o.SNR1, 7);
  EXPECT_EQ(o.S2, 61.0);
  EXPECT_EQ(o.SNR2, 10);  // no upper limit
  EXPECT_EQ(o.C2, 0.0);
  EXPECT_EQ(o.stationId[0], '\0');
}

// C/A is sent in whole millimetres, so it may be off by half of one. P1 and P2 add a second
// rounded difference, which doubles the tolerance. The changed L1 term is 60 + 7.63 = 67.63 m and
// the changed L2 term -70 + 10.10 = -59.90 m, both beyond 41.94302 m.
TEST(RTIGSDecoder, PhysicalValuesComeBackFromTwelveSatellites) {
  std::vector<Sat> sats = twelve();
  sats[4].p2 = sats[4].ca - 1.25;              // negative difference
  sats[5].l1 = (sats[5].ca + 60.0) / lambda1;  // phase term beyond 21 bits: overflow flag
  sats[6].l2 = (sats[6].ca - 70.0) / lambda2;
  const std::vector<Observation> recs = decode(kteRtigsEncoder::observationRecord(gpsTime, sats));
  ASSERT_EQ(recs.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    const Observation& o = recs[i];
    const Sat& s = sats[i];
    EXPECT_EQ(o.satNum, s.prn);
    EXPECT_NEAR(o.C1, s.ca, 0.0005);
    EXPECT_NEAR(o.P1, s.p1, 0.0011);
    EXPECT_NEAR(o.P2, s.p2, 0.0011);
    EXPECT_NEAR(o.L1, s.l1, 0.0005) << i;
    EXPECT_NEAR(o.L2, s.l2, 0.0005) << i;
  }
}

TEST(RTIGSDecoder, SignalStrengthClasses) {
  std::vector<Sat> sats;
  // The strengths sit on either side of a class step: 6 gives 0.9 and class 1, 7 gives 1.05 and
  // class 2; 60 is exactly 9, 61 is already 10. L2 gets the mirrored value, so a mix-up of the two
  // signals would show.
  for (int strength : {0, 1, 6, 7, 45, 59, 60, 61, 255}) {
    Sat s = sat(static_cast<int>(sats.size()) + 1, 2.1e7);
    s.caStrength = strength;
    s.l2Strength = 255 - strength;
    sats.push_back(s);
  }
  const std::vector<Observation> recs = decode(kteRtigsEncoder::observationRecord(gpsTime, sats));
  ASSERT_EQ(recs.size(), sats.size());
  const int classes[] = {0, 1, 1, 2, 7, 9, 9, 10, 39};
  for (std::size_t i = 0; i < recs.size(); ++i) {
    EXPECT_EQ(recs[i].S1, sats[i].caStrength);
    EXPECT_EQ(recs[i].SNR1, classes[i]) << sats[i].caStrength;
    EXPECT_EQ(recs[i].SNR2, static_cast<int>(std::ceil((255 - sats[i].caStrength) * 9.0 / 60.0)));
  }
}

TEST(RTIGSDecoder, SatelliteFaults) {
  // A satellite without valid C/A is left out; the blocks behind it still count.
  std::vector<Sat> sats = twelve();
  sats[3].caValid = false;
  std::vector<Observation> recs = decode(kteRtigsEncoder::observationRecord(gpsTime, sats));
  ASSERT_EQ(recs.size(), 11u);
  EXPECT_EQ(recs[2].satNum, sats[2].prn);
  // The left-out satellite leaves no gap in the list, so from here on the record index is one
  // behind the satellite index.
  EXPECT_EQ(recs[3].satNum, sats[4].prn);
  EXPECT_NEAR(recs[3].C1, sats[4].ca, 0.0005);
  EXPECT_EQ(recs[10].satNum, 32);

  // A bad PRN ends its record: the satellites before it stay; the next record is whole.
  for (int prn : {0, 33, 255}) {
    sats = twelve();
    sats[5].prn = prn;
    recs = decode(kteRtigsEncoder::observationRecord(gpsTime, sats) +
                  kteRtigsEncoder::observationRecord(gpsTime + 1, twelve()));
    ASSERT_EQ(recs.size(), 5u + 12u) << prn;
    EXPECT_EQ(recs[4].satNum, sats[4].prn);
    // Index 5 is the first satellite of the second record, recognised by its time one second
    // later.
    EXPECT_EQ(recs[5].gpsSeconds, 515546.0);
  }

  // A record shorter than its satellites: the blocks beyond its length are not read.
  sats = twelve();
  sats.resize(3);
  // The count says 3, but 59 bytes hold the header, two whole blocks and only 5 bytes of the
  // third.
  recs = decode(kteRtigsEncoder::observationRecord(gpsTime, sats, 3, 12 + 2 * 21 + 5));
  EXPECT_EQ(recs.size(), 2u);
}

TEST(RTIGSDecoder, OversizeAndUndersizeRecordsMakeProgress) {
  const std::string good = kteRtigsEncoder::observationRecord(gpsTime, twelve());
  struct Case {
    const char* what;
    std::string bad;
  };
  std::vector<Sat> thirteen = twelve();
  thirteen.push_back(sat(2, 2.2e7));
  // The 13-satellite record gives a length of 264, the same as a full twelve, so only its count is
  // out of range. In the last case the embedded bytes 00 C8 read as record type 200 and are
  // followed by the length 0xFFFF.
  const Case cases[] = {
      {"13 satellites", kteRtigsEncoder::observationRecord(gpsTime, thirteen, 13, 12 + 12 * 21)},
      {"length below the header", kteRtigsEncoder::header(200, 1, gpsTime, 5, 0)},
      {"length 0", kteRtigsEncoder::header(200, 1, gpsTime, 0, 1) + std::string(40, '\x55')},
      {"length beyond any observation record",
       kteRtigsEncoder::header(200, 1, gpsTime, 60000, 2) + std::string(50, 'x')},
      // A marker inside another record is taken as a start; its nonsense length holds nothing up.
      {"marker inside an ephemeris record",
       kteRtigsEncoder::otherRecord(
           300, std::string("\x01\x02\x00\xC8\x00\x00\x00\x00\x00\x00\xFF\xFF\x03", 13) + std::string(60, '\x11'))},
  };
  for (const Case& c : cases) {
    // Exactly 24 means that the bad record yields nothing itself and swallows no part of the two
    // good ones behind it.
    const std::vector<Observation> recs = decode(c.bad + good + good);
    EXPECT_EQ(recs.size(), 24u) << c.what;
    // And in a steady stream of small reads, nothing is held back either.
    EXPECT_EQ(decode(c.bad + good + good, {7}).size(), 24u) << c.what;
  }
}

TEST(RTIGSDecoder, OtherRecordsAndJunkAreSkippedAndNotKept) {
  const std::string obs = kteRtigsEncoder::observationRecord(gpsTime, twelve());
  const std::string stream = kteRtigsEncoder::otherRecord(100, std::string(40, '\x21')) + obs +
                             kteRtigsEncoder::otherRecord(400, std::string(20, '\x33')) + obs;
  EXPECT_EQ(decode(stream).size(), 24u);

  RTIGSDecoder d;
  // 0x5A is neither of the marker bytes 00 C8, so no part of the junk can begin a record and the
  // buffer must end up empty.
  std::string junk(100000, '\x5A');
  d.Decode(junk.data(), static_cast<int>(junk.size()));
  EXPECT_EQ(d.bufferedBytes(), 0u);
  // A read ending between the two marker bytes keeps the first one.
  std::string split = obs;
  std::string first = junk.substr(0, 10) + split.substr(0, 1);
  d.Decode(first.data(), static_cast<int>(first.size()));
  EXPECT_EQ(d.bufferedBytes(), 1u);
  std::string rest = split.substr(1);
  d.Decode(rest.data(), static_cast<int>(rest.size()));
  EXPECT_EQ(take(d).size(), 12u);
  EXPECT_EQ(d.bufferedBytes(), 0u);
}

TEST(RTIGSDecoder, SplitAndJoinedRecords) {
  std::vector<std::string> records;
  std::string stream;
  for (uint32_t k = 0; k < 5; ++k) {
    std::vector<Sat> sats = twelve();
    // The records differ in size, from 8 satellites (180 bytes) to 12 (264 bytes), so a lost or
    // repeated one changes the total of 50.
    sats.resize(8 + k);
    records.push_back(kteRtigsEncoder::observationRecord(gpsTime + k, sats));
    stream += records.back();
    stream += kteRtigsEncoder::otherRecord(300, std::string(30 + k, '\x44'));
  }
  const std::vector<Observation> whole = decode(stream);
  ASSERT_EQ(whole.size(), 8u + 9u + 10u + 11u + 12u);

  // Split at every byte: decoded once, in the call that completes it.
  for (std::size_t cut = 1; cut < records[0].size(); ++cut) {
    // A fresh decoder for each cut keeps one split from affecting the next.
    RTIGSDecoder d;
    std::string a = records[0].substr(0, cut);
    std::string b = records[0].substr(cut);
    d.Decode(a.data(), static_cast<int>(a.size()));
    ASSERT_TRUE(d.obsList.empty()) << cut;
    d.Decode(b.data(), static_cast<int>(b.size()));
    ASSERT_EQ(take(d).size(), 8u) << cut;
  }

  // Joined: all complete records of one read come out of that call.
  RTIGSDecoder d;
  d.Decode(stream.data(), static_cast<int>(stream.size()));
  EXPECT_EQ(d.obsList.size(), static_cast<qsizetype>(whole.size()));
  EXPECT_EQ(d.bufferedBytes(), 0u);
  take(d);

  // The fixed seed gives the same read sizes on each run; adding 1 keeps them between 1 and 400,
  // never 0.
  std::mt19937 rng(7);
  std::vector<int> random;
  for (int i = 0; i < 300; ++i) {
    random.push_back(1 + static_cast<int>(rng() % 400));
  }
  for (const std::vector<int>& chunks : {std::vector<int>{1}, random, std::vector<int>{1460}}) {
    const std::vector<Observation> other = decode(stream, chunks);
    ASSERT_EQ(other.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
      // Exact comparison is right here, as the same bits go through the same arithmetic however
      // the reads were cut.
      ASSERT_TRUE(other[i].satNum == whole[i].satNum && other[i].gpsSeconds == whole[i].gpsSeconds &&
                  other[i].C1 == whole[i].C1 && other[i].P1 == whole[i].P1 && other[i].P2 == whole[i].P2 &&
                  other[i].L1 == whole[i].L1 && other[i].L2 == whole[i].L2 && other[i].S1 == whole[i].S1 &&
                  other[i].S2 == whole[i].S2)
          << i;
    }
  }
}

}  // namespace
