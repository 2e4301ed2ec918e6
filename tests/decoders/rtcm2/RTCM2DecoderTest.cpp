// Epochs of RTCM 2 types 18 and 19 turned into records, from messages of the tests' transmitter.
#include <gtest/gtest.h>

#include <QDateTime>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "RTCM2Decoder.h"
#include "RTCM2_Obs.h"
#include "RTCM2packet.h"
#include "kteClock.h"
#include "kteRtcm2Encoder.h"

using Sat = kteRtcm2Encoder::Sat;

namespace {

constexpr double lambda1 = 0.19029367279836487;
constexpr double twoTo23 = 8388608.0;

// 2009-12-25 23:10:00 UTC: GPS week 1563, second 515400 as the decoder reads the clock.
const QDateTime pinnedNow(QDate(2009, 12, 25), QTime(23, 10, 0), Qt::UTC);
constexpr int pinnedWeek = 1563;
constexpr double hourStart = 514800.0;

class RTCM2DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { kteClock::setFixed(pinnedNow); }
  void TearDown() override { kteClock::reset(); }

  // Feeds the bytes in one call and takes the records it yields.
  std::vector<Observation> feed(const std::string& bytes) {
    std::string copy = bytes;
    EXPECT_EQ(decoder.Decode(copy.data(), static_cast<int>(copy.size())), static_cast<int>(copy.size()));
    std::vector<Observation> out;
    for (Observation& o : decoder.obsList) {
      out.push_back(o);
    }
    decoder.obsList.clear();
    return out;
  }

  RTCM2Decoder decoder;
};

// Range in 0.02 m and phase in 1/256 cycle as sent; the stream's phase has the opposite sign.
int64_t rangeUnits(double metres) { return std::llround(metres / 0.02); }
int64_t phaseUnits(double cycles) { return -std::llround(cycles * 256.0); }

// The four GPS messages of one epoch for satellites with L1 C/A ranges r and phases p.
void gpsEpoch(kteRtcm2Encoder& tx, int zCount, uint32_t us, const std::vector<int>& ids, double r, double p) {
  std::vector<Sat> c1, p2, l1, l2;
  for (int id : ids) {
    c1.push_back({id, false, false, rangeUnits(r + id)});
    p2.push_back({id, false, true, rangeUnits(r + id + 1.5)});
    l1.push_back({id, false, false, phaseUnits(p + id)});
    l2.push_back({id, false, false, phaseUnits(p / 2 + id)});
  }
  tx.type19(zCount, false, us, c1);
  tx.type19(zCount, true, us, p2);
  tx.type18(zCount, false, us, l1);
  tx.type18(zCount, true, us, l2);
}

void glonassEpoch(kteRtcm2Encoder& tx, int zCount, uint32_t us, const std::vector<int>& ids, double r, double p) {
  std::vector<Sat> c1, p2, l1, l2;
  for (int id : ids) {
    c1.push_back({id, true, false, rangeUnits(r + id)});
    p2.push_back({id, true, true, rangeUnits(r + id + 2.5)});
    l1.push_back({id, true, false, phaseUnits(p + id)});
    l2.push_back({id, true, false, phaseUnits(p / 2 + id)});
  }
  tx.type19(zCount, false, us, c1);
  tx.type19(zCount, true, us, p2);
  tx.type18(zCount, false, us, l1);
  tx.type18(zCount, true, us, l2);
}

TEST_F(RTCM2DecoderTest, GpsEpochYieldsOneRecordPerSatelliteAfterItsFourthMessage) {
  kteRtcm2Encoder tx;
  tx.filler(true);
  gpsEpoch(tx, 1000, 123456, {3, 17, 0}, 20000000.0, 100.5);
  // The first three messages complete nothing.
  const std::size_t lastMessage = 5 * (2 + 7);  // 3 satellites: 7 data words
  const std::size_t firstThree = tx.bytes.size() - lastMessage;
  EXPECT_TRUE(feed(tx.bytes.substr(0, firstThree)).empty());
  const std::vector<Observation> recs = feed(tx.bytes.substr(firstThree));
  ASSERT_EQ(recs.size(), 3u);

  const int ids[] = {3, 17, 32};  // ID 0 is satellite 32
  for (std::size_t i = 0; i < 3; ++i) {
    const Observation& o = recs[i];
    const double r = 20000000.0 + (i == 2 ? 0 : ids[i]);
    EXPECT_EQ(o.satSys, 'G');
    EXPECT_EQ(o.satNum, ids[i]);
    EXPECT_EQ(o.gpsWeek, pinnedWeek);
    EXPECT_DOUBLE_EQ(o.gpsSeconds, hourStart + 600.12);
    EXPECT_NEAR(o.C1, r, 0.011);
    EXPECT_EQ(o.P1, 0.0);
    EXPECT_NEAR(o.P2, r + 1.5, 0.011);
    EXPECT_EQ(o.C2, 0.0);
    EXPECT_EQ(o.S1, 0.0);
    EXPECT_EQ(o.SNR1, 0);
    EXPECT_EQ(o.stationId[0], '\0');
    // The phase keeps its received fraction and sits within half a span of the range.
    const double received = 100.5 + (i == 2 ? 0 : ids[i]);
    EXPECT_NEAR(std::fmod(o.L1 - received, twoTo23), 0.0, 1e-6);
    EXPECT_LT(std::fabs(o.L1 - o.C1 / lambda1), twoTo23 / 2);
    EXPECT_NE(o.L2, 0.0);
  }
  EXPECT_DOUBLE_EQ(recs[0].L1, 100.5 + 3 + 13 * twoTo23);
}

TEST_F(RTCM2DecoderTest, PhaseIsResolvedBy2To23CyclesNextToItsRange) {
  rtcm2::RTCM2_Obs obs;
  obs.satNumbers = {1, 2, 3, 204};
  obs.satCount = 4;
  obs.rangeC1 = {20000000.0, 0.0, 0.0, 21000000.0};
  obs.rangeP1 = {0.0, 22000000.0, 0.0, 0.0};
  obs.rangeP2 = {20000001.0, 22000001.0, 23000000.0, 0.0};
  obs.phaseL1 = {100.5, -4000000.25, 5.0, 12.0};
  obs.phaseL2 = {-77.0, 3.0, 5.0, 0.0};
  obs.received.set();  // complete
  EXPECT_DOUBLE_EQ(obs.resolvedPhase_L1(0), 100.5 + 13 * twoTo23);
  // The L2 phase also follows the L1 range, in L2 cycles.
  EXPECT_DOUBLE_EQ(obs.resolvedPhase_L2(0),
                   -77.0 + std::floor((20000000.0 / 0.24421021342456825 + 77.0) / twoTo23 + 0.5) * twoTo23);
  // Without a C/A range the P1 range serves.
  EXPECT_DOUBLE_EQ(obs.resolvedPhase_L1(1),
                   -4000000.25 + std::floor((22000000.0 / lambda1 + 4000000.25) / twoTo23 + 0.5) * twoTo23);
  EXPECT_EQ(obs.resolvedPhase_L1(2), 0.0);  // no L1 range
  EXPECT_EQ(obs.resolvedPhase_L2(3), 0.0);  // no phase
  EXPECT_EQ(obs.resolvedPhase_L1(4), 0.0);  // no such place
  EXPECT_EQ(obs.resolvedPhase_L1(-1), 0.0);
  obs.received.reset(rtcm2::RTCM2_Obs::GPS_PHASE_L2);
  EXPECT_EQ(obs.resolvedPhase_L1(0), 0.0);  // incomplete epoch
}

struct EpochCase {
  double epochTime;
  int week;
  double seconds;
  int expectedWeek;
  double expectedSeconds;
};

class ResolveEpoch : public ::testing::TestWithParam<EpochCase> {};

TEST_P(ResolveEpoch, PlacesTheHourNearestTheReference) {
  const EpochCase& c = GetParam();
  rtcm2::RTCM2_Obs obs;
  obs.epochTime = c.epochTime;
  int week = 0;
  double seconds = 0.0;
  obs.resolveEpoch(c.week, c.seconds, week, seconds);
  EXPECT_EQ(week, c.expectedWeek);
  EXPECT_DOUBLE_EQ(seconds, c.expectedSeconds);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolveEpoch,
                         ::testing::Values(EpochCase{1800.0, 1400, 345000.0, 1400, 343800.0},
                                           EpochCase{3000.0, 1400, 1000.0, 1399, 604200.0},  // back across the week
                                           EpochCase{10.0, 1400, 604790.0, 1401, 10.0},      // forward across the week
                                           EpochCase{0.0, 1400, 604700.0, 1401,
                                                     0.0},  // the week's end is the next week's start
                                           EpochCase{3599.99, 1400, 3600.0 * 10 + 1799.0, 1400, 3600.0 * 9 + 3599.99},
                                           EpochCase{0.0, 1400, 3600.0 * 10 + 1801.0, 1400, 3600.0 * 11}));

TEST_F(RTCM2DecoderTest, EpochTimeIsZCountPlusTimeOfMeasurementInHundredths) {
  kteRtcm2Encoder tx;
  tx.type19(1000, false, 123456, {{5, false, false, rangeUnits(2e7)}});
  rtcm2::RTCM2packet p;
  std::string b = tx.bytes;
  p.getPacket(b);
  rtcm2::RTCM2_Obs obs;
  obs.extract(p);
  EXPECT_DOUBLE_EQ(obs.epochTime, 600.12);
  EXPECT_EQ(obs.satCount, 1);
  EXPECT_TRUE(obs.anyGPS());
}

TEST_F(RTCM2DecoderTest, GlonassRules) {
  kteRtcm2Encoder tx;
  // GLONASS before any GPS message of its epoch: ignored, but the epoch waits for GLONASS.
  tx.type18(10, false, 0, {{5, true, false, phaseUnits(42.0)}});
  gpsEpoch(tx, 10, 0, {1}, 2.1e7, 7.0);
  EXPECT_TRUE(feed(tx.bytes).empty());

  // The next epoch ends the wait: the GPS epoch is complete as it is.
  kteRtcm2Encoder tx2;
  tx2.lastTwoBits = tx.lastTwoBits;
  gpsEpoch(tx2, 20, 0, {1, 2}, 2.1e7, 7.0);
  glonassEpoch(tx2, 45, 0, {5, 24}, 2.2e7, 9.0);  // GLONASS tags are not compared with the epoch's
  std::vector<Observation> recs = feed(tx2.bytes);
  ASSERT_EQ(recs.size(), 5u);
  EXPECT_EQ(recs[0].satSys, 'G');
  EXPECT_EQ(recs[0].satNum, 1);
  EXPECT_DOUBLE_EQ(recs[0].gpsSeconds, hourStart + 6.0);
  recs.erase(recs.begin());
  EXPECT_EQ(recs[0].satSys, 'G');
  EXPECT_EQ(recs[1].satSys, 'G');
  EXPECT_EQ(recs[2].satSys, 'R');
  EXPECT_EQ(recs[2].satNum, 5);
  EXPECT_EQ(recs[3].satNum, 24);
  for (const Observation& o : recs) {
    EXPECT_DOUBLE_EQ(o.gpsSeconds, hourStart + 12.0);
  }
  EXPECT_NEAR(recs[2].C1, 2.2e7 + 5, 0.011);
  EXPECT_NEAR(recs[2].P2, 2.2e7 + 5 + 2.5, 0.011);
  EXPECT_NEAR(std::fmod(recs[2].L1 - 14.0, twoTo23), 0.0, 1e-6);

  // A GPS epoch now waits for GLONASS, but only until the next epoch begins; once one epoch came
  // without GLONASS, GPS alone completes an epoch again.
  kteRtcm2Encoder tx3;
  tx3.lastTwoBits = tx2.lastTwoBits;
  gpsEpoch(tx3, 30, 0, {1, 2}, 2.1e7, 7.0);
  EXPECT_TRUE(feed(tx3.bytes).empty());
  kteRtcm2Encoder tx4;
  tx4.lastTwoBits = tx3.lastTwoBits;
  gpsEpoch(tx4, 31, 0, {1, 2}, 2.1e7, 7.0);
  const std::vector<Observation> late = feed(tx4.bytes);
  ASSERT_EQ(late.size(), 4u);
  EXPECT_DOUBLE_EQ(late[0].gpsSeconds, hourStart + 18.0);
  EXPECT_DOUBLE_EQ(late[2].gpsSeconds, hourStart + 18.6);
  for (const Observation& o : late) {
    EXPECT_EQ(o.satSys, 'G');
    EXPECT_NE(o.L1, 0.0);  // placed by its range like any complete epoch
  }
}

TEST_F(RTCM2DecoderTest, OneGlonassMessageDoesNotHoldUpTheGpsEpochsBehindIt) {
  kteRtcm2Encoder tx;
  for (int epoch = 0; epoch < 10; ++epoch) {
    gpsEpoch(tx, 100 + epoch, 0, {4, 9}, 2.0e7, 1.0);
    if (epoch == 4) {
      tx.type18(100 + epoch, false, 0, {{5, true, false, phaseUnits(42.0)}});
    }
  }
  std::set<double> epochs;
  for (const Observation& o : feed(tx.bytes)) {
    epochs.insert(o.gpsSeconds);
  }
  EXPECT_EQ(epochs.size(), 10u);
}

// Streams in which fewer than five bytes carry bit 6 (the mark of a word byte) hold no header;
// whatever they hold, the buffer stays bounded and the next real message is still read.
struct FewWordBytes {
  const char* name;
  char (*byte)(int i);
};

class RTCM2FewWordBytes : public RTCM2DecoderTest, public ::testing::WithParamInterface<FewWordBytes> {};

TEST_P(RTCM2FewWordBytes, KeepTheBufferBounded) {
  std::string chunk(1000, '\0');
  for (int n = 0; n < 200; ++n) {
    for (int i = 0; i < int(chunk.size()); ++i) {
      chunk[std::size_t(i)] = GetParam().byte(n * 1000 + i);
    }
    feed(chunk);
    ASSERT_LE(decoder.bufferedBytes(), 5u * 33u) << n;
  }
  kteRtcm2Encoder tx;
  for (int k = 0; k < 40; ++k) {
    tx.filler(false);
  }
  gpsEpoch(tx, 80, 0, {2}, 2.0e7, 1.0);
  EXPECT_EQ(feed(tx.bytes).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RTCM2FewWordBytes,
    ::testing::Values(FewWordBytes{"Zeros", [](int) { return '\0'; }},
                      FewWordBytes{"OneWordByteThenZeros", [](int i) { return i == 0 ? '\x55' : '\0'; }},
                      FewWordBytes{"FourWordBytesThenHighBytes", [](int i) { return i < 4 ? '\x7F' : '\x80'; }},
                      FewWordBytes{"AWordByteEveryChunk", [](int i) { return i % 1000 == 999 ? '\x41' : '\x3F'; }}),
    [](const ::testing::TestParamInfo<FewWordBytes>& info) { return std::string(info.param.name); });

TEST_F(RTCM2DecoderTest, GlonassSatelliteIsRecordedAsSystemRWithItsSlotNumberBesideTheGpsOneOfTheSameId) {
  kteRtcm2Encoder tx;
  tx.type18(10, false, 0, {{5, true, false, phaseUnits(1.0)}});  // the stream carries GLONASS
  gpsEpoch(tx, 20, 0, {5, 32}, 2.1e7, 7.0);
  glonassEpoch(tx, 20, 0, {5, 32, 1}, 2.3e7, 9.0);  // ID 0 on the wire stands for 32
  const std::vector<Observation> recs = feed(tx.bytes);
  ASSERT_EQ(recs.size(), 5u);
  const struct {
    char sys;
    int num;
    double c1;
  } expected[] = {
      {'G', 5, 2.1e7 + 5}, {'G', 32, 2.1e7 + 32}, {'R', 5, 2.3e7 + 5}, {'R', 32, 2.3e7 + 32}, {'R', 1, 2.3e7 + 1}};
  for (std::size_t i = 0; i < recs.size(); ++i) {
    EXPECT_EQ(recs[i].satSys, expected[i].sys) << i;
    EXPECT_EQ(recs[i].satNum, expected[i].num) << i;
    EXPECT_NEAR(recs[i].C1, expected[i].c1, 0.011) << i;  // each keeps its own values
  }
}

TEST_F(RTCM2DecoderTest, NewGpsTimeDropsTheIncompleteEpoch) {
  kteRtcm2Encoder tx;
  tx.type19(100, false, 0, {{9, false, false, rangeUnits(2.3e7)}});
  tx.type19(100, true, 0, {{9, false, true, rangeUnits(2.3e7)}});
  gpsEpoch(tx, 101, 0, {4}, 2.0e7, 1.0);
  const std::vector<Observation> recs = feed(tx.bytes);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].satNum, 4);
  EXPECT_DOUBLE_EQ(recs[0].gpsSeconds, hourStart + 60.6);
}

TEST_F(RTCM2DecoderTest, MessagesThatCarryNothingUsableAreIgnored) {
  kteRtcm2Encoder tx;
  tx.message(19, 1, 50, kteRtcm2Encoder::observations(false, 0, {{8, false, false, rangeUnits(1e7)}}, true));
  tx.message(19, 1, 50, {0x000000});  // fewer than two data words
  tx.message(3, 1, 50, {1, 2, 3, 4});
  tx.message(18, 1, 50, {});
  gpsEpoch(tx, 50, 0, {2}, 2.0e7, 1.0);
  // A satellite in some messages only keeps zeros where it was not received.
  std::vector<Observation> recs = feed(tx.bytes);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].satNum, 2);

  kteRtcm2Encoder tx2;
  tx2.lastTwoBits = tx.lastTwoBits;
  tx2.type19(60, false, 0, {{2, false, false, rangeUnits(2e7)}});
  tx2.type19(60, true, 0, {{2, false, true, rangeUnits(2e7)}, {6, false, true, rangeUnits(2.1e7)}});
  tx2.type18(60, false, 0, {{2, false, false, phaseUnits(1.0)}, {6, false, false, phaseUnits(3.0)}});
  tx2.type18(60, true, 0, {{2, false, false, phaseUnits(1.0)}, {11, false, false, phaseUnits(3.0)}});
  recs = feed(tx2.bytes);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[1].satNum, 6);
  EXPECT_EQ(recs[1].C1, 0.0);
  EXPECT_NE(recs[1].P2, 0.0);
  EXPECT_EQ(recs[1].L1, 0.0);  // no L1 range to place it by
  EXPECT_EQ(recs[2].satNum, 11);
  EXPECT_EQ(recs[2].P2, 0.0);
  EXPECT_EQ(recs[2].L2, 0.0);
}

TEST_F(RTCM2DecoderTest, PCodeOnL1IsP1) {
  kteRtcm2Encoder tx;
  tx.type19(70, false, 0, {{12, false, true, rangeUnits(2.05e7)}});
  tx.type19(70, true, 0, {{12, false, true, rangeUnits(2.05e7 + 3)}});
  tx.type18(70, false, 0, {{12, false, false, phaseUnits(2.0)}});
  tx.type18(70, true, 0, {{12, false, false, phaseUnits(2.0)}});
  const std::vector<Observation> recs = feed(tx.bytes);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].C1, 0.0);
  EXPECT_NEAR(recs[0].P1, 2.05e7, 0.011);
  EXPECT_LT(std::fabs(recs[0].L1 - recs[0].P1 / lambda1), twoTo23 / 2);
}

TEST_F(RTCM2DecoderTest, StreamWithoutHeadersKeepsOnlyATail) {
  std::mt19937 rng(11);
  std::string junk;
  for (int chunk = 0; chunk < 200; ++chunk) {
    junk.clear();
    for (int i = 0; i < 1000; ++i) {
      junk.push_back(static_cast<char>(0x40 | (rng() & 0x3F)));
    }
    feed(junk);
    // At most the tail of a search, or one packet announced by a chance preamble.
    ASSERT_LE(decoder.bufferedBytes(), 5u * 33u) << chunk;
  }
  // Words of no message outlast any packet a chance preamble announced and bring the parity
  // state in step with the transmitter.
  kteRtcm2Encoder tx;
  for (int k = 0; k < 40; ++k) {
    tx.filler(false);
  }
  gpsEpoch(tx, 80, 0, {2}, 2.0e7, 1.0);
  EXPECT_EQ(feed(tx.bytes).size(), 1u);
}

// Bytes without bit 6 scattered through real messages, in reads of any length: the header search
// skips them, so a header spread among them, even behind a packet still waiting for its words,
// never makes the decoder keep more than one packet.
TEST_F(RTCM2DecoderTest, NoWordBytesAmongMessagesNeverKeepMoreThanOnePacket) {
  kteRtcm2Encoder tx;
  for (int z = 0; z < 400; ++z) {
    gpsEpoch(tx, z % 6000, 0, {2, 7, 11, 19, 23, 30}, 2.0e7, 1.0);
  }
  std::mt19937 rng(5);
  std::string stream;
  for (char c : tx.bytes) {
    if (rng() % 3 == 0) {
      stream.append(rng() % 100, '\0');
    }
    stream.push_back(c);
  }
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t n = std::min<std::size_t>(1 + rng() % 300, stream.size() - at);
    feed(stream.substr(at, n));
    at += n;
    // Two header words and 31 data words, less the one byte still missing.
    ASSERT_LE(decoder.bufferedBytes(), 5u * 33u - 1u) << at;
  }
}

}  // namespace
