// Multiple Signal Messages turned into records, with messages built by the project's own MSM
// encoder: every kind and system, masks and cell counts, resolutions, "no value" markers, GLONASS
// channels, lock times, epochs of several messages and more than 24 satellites or 64 cells.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QStringList>
#include <cmath>
#include <memory>
#include <random>

#include "RTCM3Decoder.h"
#include "RTCM3Msm.h"
#include "kteClock.h"
#include "kteDecodedRecords.h"
#include "kteGpsTime.h"
#include "kteRtcm3Encoder.h"
#include "kteRtcm3MsmEncoder.h"

namespace {

using Msm = kteRtcm3MsmEncoder;
using Enc = kteRtcm3Encoder;

// The decoder's clock: Wednesday 2024-03-13 12:00 GPS time, GPS week 2305, GPS - UTC 18 s.
constexpr int week = 2305;
// Three and a half days into the week: (3 * 86400 + 43200) * 1000 ms.
constexpr uint32_t t0 = 302400000;  // ms of week
constexpr double c = 299792458.0;

// The time field of a system's MSM for the GPS epoch t (ms of week).
uint32_t timeField(int type, uint32_t t) {
  // 1077 / 10 is 107, so one case covers all kinds of a system. GPS, Galileo and QZSS take the
  // default, since their field holds the GPS milliseconds of week unchanged.
  switch (type / 10) {
    case 108:
      return Enc::glonassTimeOfDay(t, 18);
    case 112:
      // Unsigned and without a wrap at the week start, so t must be at least 14000 here. The
      // week-start test builds its BeiDou messages by hand for that reason.
      return t - 14000;  // BeiDou time
    default:
      return t;
  }
}

// A satellite with one cell per signal ID; ranges a few metres apart, phase ranges 150 m off.
Msm::Satellite satellite(int id, std::initializer_list<int> signalIds, double range = 21234567.891,
                         double rate = -432.1234, int extended = 0) {
  Msm::Satellite s;
  s.id = id;
  s.extended = extended;
  int k = 0;
  for (int signalId : signalIds) {
    Msm::Cell cell;
    cell.signalId = signalId;
    // Each cell gets values of its own, so a test can tell which cell a signal was read from: the
    // third signal ID sits at range + 4.69 m.
    cell.pseudorange = range + 2.345 * k;
    cell.phaseRange = range + 150.0 + 0.5 * k;
    cell.rangeRate = rate;
    // 40 plus one sixteenth: kinds with the fine resolution return it exactly, the others round it
    // to 40.
    cell.cnr = 40.0625 + k;
    // An indicator that exists in both lock-time tables, the short one ending at 15, so the same
    // satellite can go into any kind of message.
    cell.lock = 9;
    s.cells.append(cell);
    ++k;
  }
  return s;
}

// A framed message ready for decode(). The time is given as GPS time for every system and
// converted by timeField(); a test that needs a wrong or wrapped time fills Msm::Message itself.
QByteArray msm(int type, uint32_t t, bool more, const QVector<Msm::Satellite>& satellites) {
  Msm::Message m;
  m.type = type;
  m.time = timeField(type, t);
  m.moreFollow = more;
  m.satellites = satellites;
  return Enc::frame(Msm::payload(m));
}

// Compares the text of the codes, not their addresses. The pointer leads into o.received, so it is
// valid only as long as that record lives and is unchanged; nullptr means the signal is absent.
const kteSignal* signalOf(const Observation& o, const char* code) {
  for (const kteSignal& s : o.received) {
    if (std::string(s.code) == code) {
      return &s;
    }
  }
  return nullptr;
}

// "seconds after t0:satellites" per epoch, epochs joined by ";".
QString describe(const QList<Observation>& records) { return kteDecodedRecords::epochs(records, t0 / 1000.0); }

class MsmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the decoder is built, as MSM carry no week number and the tests expect records in
    // this week.
    kteClock::setFixed(kteGpsTime::toUtc(week, t0 / 1000.0));
    decoder = std::make_unique<RTCM3Decoder>();
    decoder->setMessageSink([this](const QByteArray& m) { messages.append(m); });
  }
  // The fixed clock is shared by the whole program and outlives the fixture, so it has to be
  // released for the tests that follow.
  void TearDown() override { kteClock::reset(); }

  QList<Observation> decode(QByteArray bytes) {
    EXPECT_EQ(decoder->Decode(bytes.data(), bytes.size()), bytes.size());
    return kteDecodedRecords::take(*decoder);
  }
  int messagesStartingWith(const char* text) const {
    int n = 0;
    for (const QByteArray& m : messages) {
      n += m.startsWith(text);
    }
    return n;
  }

  std::unique_ptr<RTCM3Decoder> decoder;
  QList<QByteArray> messages;
};

// Every kind of every system: one satellite, two signals.
struct KindCase {
  int type;
  int satellite;
  // Signal IDs as numbered in the system's own signal mask; the same ID can mean different codes,
  // as 2 is 1C for GPS but 2I for BeiDou.
  int signalA, signalB;
  const char* codeA;
  const char* codeB;
  double frequencyA, frequencyB;  // Hz; GLONASS at channel -3
  // The record fields the two signals fill: "C1" or "P1" for A, "C2" or "P2" for B.
  const char* rangeFieldA;
  const char* rangeFieldB;
};
// GoogleTest finds this by the argument's type and shows the message type in a failure instead of
// the bytes of the struct.
void PrintTo(const KindCase& k, std::ostream* os) { *os << k.type; }

double rangeField(const Observation& o, const std::string& name) {
  // Every name other than C1, P1 and C2 gives P2, so a misspelt name in the table would not be
  // noticed here.
  return name == "C1" ? o.C1 : name == "P1" ? o.P1 : name == "C2" ? o.C2 : o.P2;
}

class EveryKind : public MsmTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(EveryKind, DecodesRangesPhasesDopplersAndCnrAtTheKindsResolution) {
  const KindCase& k = GetParam();
  const int kind = k.type % 10;
  const bool extended = kind == 5 || kind == 7;
  const bool glonass = k.type / 10 == 108;
  const double range = 23456789.0123, rate = -432.1234;
  const QList<Observation> r =
      decode(msm(k.type, t0, false, {satellite(k.satellite, {k.signalA, k.signalB}, range, rate, 4)}));
  ASSERT_EQ(r.size(), 1);
  const Observation& o = r[0];
  EXPECT_EQ(o.satSys, "GREJCS"[std::string("789120").find(char('0' + k.type / 10 % 10))]);
  // SBAS satellite ID 1 is PRN 120, written S20.
  EXPECT_EQ(o.satNum, k.type / 10 == 110 ? k.satellite + 19 : k.satellite);
  EXPECT_EQ(o.gpsWeek, week);
  EXPECT_EQ(o.gpsSeconds, t0 / 1000.0);
  ASSERT_EQ(o.received.size(), 2u);
  EXPECT_STREQ(o.received[0].code, k.codeA);
  EXPECT_STREQ(o.received[1].code, k.codeB);
  // GLONASS phases need the channel: MSM5 and MSM7 carry it (here channel -3).
  const bool phases = !glonass || extended;
  EXPECT_EQ(o.frequencyChannel, glonass && extended ? -3 : Observation::unknownChannel);
  const double rangeTolerance = Msm::rangeResolution(kind) / 2 + 1e-6;
  const double phaseTolerance = Msm::phaseResolution(kind) / 2 + 1e-6;
  const double cnrStep = kind >= 6 ? 1.0 / 16 : 1.0;
  for (int i = 0; i < 2; ++i) {
    const kteSignal& s = o.received[i];
    const double f = i == 0 ? k.frequencyA : k.frequencyB;
    SCOPED_TRACE(s.code);
    EXPECT_NEAR(s.pseudorange, range + 2.345 * i, rangeTolerance);
    if (phases) {
      EXPECT_NEAR(s.phase, (range + 150.0 + 0.5 * i) * f / c, phaseTolerance * f / c);
    } else {
      EXPECT_EQ(s.phase, 0.0);
    }
    if (extended && phases) {
      EXPECT_NEAR(s.doppler, -rate * f / c, 0.00005 * f / c + 1e-9);
    } else {
      EXPECT_EQ(s.doppler, 0.0);
    }
    EXPECT_EQ(s.cnr, std::round((40.0625 + i) / cnrStep) * cnrStep);
    EXPECT_TRUE(s.lostLock);  // first seen
    EXPECT_FALSE(s.halfCycle);
  }
  // The record's fields from the system's table.
  EXPECT_EQ(rangeField(o, k.rangeFieldA), o.received[0].pseudorange);
  EXPECT_EQ(rangeField(o, k.rangeFieldB), o.received[1].pseudorange);
  EXPECT_EQ(o.C1 + o.P1 + o.C2 + o.P2, o.received[0].pseudorange + o.received[1].pseudorange);
  EXPECT_EQ(o.L1, o.received[0].phase);
  EXPECT_EQ(o.L2, o.received[1].phase);
  EXPECT_EQ(o.S1, o.received[0].cnr);
  EXPECT_EQ(o.S2, o.received[1].cnr);
  EXPECT_EQ(o.SNR1, phases ? static_cast<int>(o.S1 * 4) / 24 : 0);
  // First seen: a loss of lock, told with or without a phase (the RINEX writer puts it on the
  // next phase).
  EXPECT_TRUE(o.lostLock1);
}

constexpr double L1 = 1575.42e6, L2 = 1227.60e6, L5 = 1176.45e6, E5b = 1207.14e6, B1I = 1561.098e6;
// Channel -3 lowers the carriers to 1600.3125 MHz and 1244.6875 MHz.
constexpr double G1 = 1602e6 - 3 * 0.5625e6, G2 = 1246e6 - 3 * 0.4375e6;

std::vector<KindCase> everyKind() {
  std::vector<KindCase> cases;
  for (int kind = 4; kind <= 7; ++kind) {
    cases.push_back({1070 + kind, 7, 2, 10, "1C", "2W", L1, L2, "C1", "P2"});
    cases.push_back({1080 + kind, 11, 2, 9, "1C", "2P", G1, G2, "C1", "P2"});
    cases.push_back({1090 + kind, 19, 2, 23, "1C", "5Q", L1, L5, "C1", "C2"});
    cases.push_back({1110 + kind, 3, 2, 16, "1C", "2L", L1, L2, "C1", "C2"});
    cases.push_back({1120 + kind, 46, 2, 14, "2I", "7I", B1I, E5b, "C1", "C2"});
    cases.push_back({1100 + kind, 7, 2, 23, "1C", "5Q", L1, L5, "C1", "C2"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Types, EveryKind, ::testing::ValuesIn(everyKind()),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                           return std::to_string(info.param.type);
                         });

TEST_F(MsmTest, MasksFromTheFirstToTheLastSatelliteAndSignal) {
  // Satellite IDs 1, 32 and 64, GPS signal IDs 2 (1C) and 32 (1X); satellites 32 and 64 lack 1X.
  // ID 64 names no GPS satellite: its cells are passed over, with a line.
  Msm::Satellite first = satellite(1, {2, 32});
  Msm::Satellite lastGps = satellite(32, {2});
  Msm::Satellite last = satellite(64, {2});
  const QList<Observation> r = decode(msm(1077, t0, false, {last, lastGps, first}));
  ASSERT_EQ(r.size(), 2);
  EXPECT_EQ(describe(r), "0:G1 G32");
  EXPECT_EQ(messagesStartingWith("Satellite G64 of message 1077 is beyond its constellation"), 1);
  ASSERT_EQ(r[0].received.size(), 2u);
  EXPECT_STREQ(r[0].received[1].code, "1X");
  EXPECT_NEAR(r[0].received[1].pseudorange, 21234567.891 + 2.345, 0.001);
  ASSERT_EQ(r[1].received.size(), 1u);
  EXPECT_NEAR(r[1].received[0].pseudorange, 21234567.891, 0.001);
  EXPECT_EQ(messages.size(), 1);
}

TEST_F(MsmTest, SignalsWithoutACodeAreSkippedWithOneLineAndTheirNeighboursKept) {
  // GPS signal ID 5 and ID 1 name no signal; the cells after them are still read in place.
  const QList<Observation> r = decode(msm(1077, t0, false, {satellite(3, {1, 2, 5, 10}), satellite(4, {5})}) +
                                      msm(1077, t0 + 1000, false, {satellite(3, {5, 2})}));
  ASSERT_EQ(r.size(), 2);  // satellite 4 had only the unknown signal: no record
  EXPECT_EQ(describe(r), "0:G3;1:G3");
  ASSERT_EQ(r[0].received.size(), 2u);
  EXPECT_NEAR(signalOf(r[0], "1C")->pseudorange, 21234567.891 + 2.345, 0.001);
  // 2W is the fourth signal of satellite 3, hence 3 * 2.345. If the cell of ID 5 were dropped
  // without stepping over its bits, 2W would be read from the wrong place.
  EXPECT_NEAR(signalOf(r[0], "2W")->pseudorange, 21234567.891 + 3 * 2.345, 0.001);
  EXPECT_EQ(messagesStartingWith("Signal ID 1 of GPS"), 1);
  // ID 5 occurs in two satellites of the first message and again in the second message, and is
  // still reported once.
  EXPECT_EQ(messagesStartingWith("Signal ID 5 of GPS"), 1);
}

// "No value" markers, each alone, in MSM4 and MSM7 (whose fields have other widths).
struct MarkerCase {
  const char* name;
  // Changes an otherwise complete satellite so that one marker is sent. A plain function pointer
  // is enough because the lambdas capture nothing.
  void (*apply)(Msm::Satellite&);
  bool range, phase, doppler, cnr;  // what is left
};
void PrintTo(const MarkerCase& m, std::ostream* os) { *os << m.name; }
// Each marker is combined with each of the two message types, so a case runs once with the short
// fields and once with the long ones.
class Markers : public MsmTest, public ::testing::WithParamInterface<std::tuple<MarkerCase, int>> {};

TEST_P(Markers, LeaveTheirValueEmptyAndTheOthersAlone) {
  const MarkerCase& m = std::get<0>(GetParam());
  const int type = std::get<1>(GetParam());
  Msm::Satellite s = satellite(9, {2});
  m.apply(s);
  const QList<Observation> r = decode(msm(type, t0, false, {s}));
  ASSERT_EQ(r.size(), 1);
  ASSERT_EQ(r[0].received.size(), 1u);
  const kteSignal& got = r[0].received[0];
  // Empty means 0. The rough range is the common part of pseudorange and phase range, so its
  // marker empties both, while the marker of a fine value empties just the one it belongs to.
  EXPECT_EQ(got.pseudorange != 0, m.range);
  EXPECT_EQ(got.phase != 0, m.phase);
  // MSM4 has no range rates, so the Doppler is 0 there whatever the case says.
  EXPECT_EQ(got.doppler != 0, m.doppler && type == 1077);
  EXPECT_EQ(got.cnr != 0, m.cnr);
  // The record's own fields must follow the signal in both directions: filled with the same value,
  // or 0 with it.
  EXPECT_EQ(r[0].C1, got.pseudorange);
  EXPECT_EQ(r[0].L1, got.phase);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Markers,
    ::testing::Combine(
        ::testing::Values(
            MarkerCase{"none", [](Msm::Satellite&) {}, true, true, true, true},
            MarkerCase{"roughRange", [](Msm::Satellite& s) { s.noRoughRange = true; }, false, false, true, true},
            MarkerCase{"fineRange", [](Msm::Satellite& s) { s.cells[0].pseudorange = 0; }, false, true, true, true},
            MarkerCase{"finePhase", [](Msm::Satellite& s) { s.cells[0].phaseRange = 0; }, true, false, true, true},
            MarkerCase{"roughRate", [](Msm::Satellite& s) { s.noRoughRate = true; }, true, true, false, true},
            MarkerCase{"fineRate", [](Msm::Satellite& s) { s.cells[0].noRate = true; }, true, true, false, true},
            MarkerCase{"cnr", [](Msm::Satellite& s) { s.cells[0].cnr = 0; }, true, true, true, false}),
        ::testing::Values(1074, 1077)),
    [](const ::testing::TestParamInfo<std::tuple<MarkerCase, int>>& info) {
      // The type has to be part of the name, for example "cnr_1074", because each marker occurs
      // twice and test names must be unique.
      return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param));
    });

// Where a GLONASS satellite's frequency channel comes from, message sequence by sequence. Slot 5
// is at channel -4 when anything tells it.
struct ChannelCase {
  const char* name;
  QVector<QByteArray> before;  // messages of an earlier epoch
  int type;                    // the MSM of the epoch looked at
  // The channel plus 7, so channel -4 is sent as 3. MSM4 has no room for it, and the cases of that
  // type pass 0.
  int extended;                // its extended satellite information
  int channel;                 // what the record says
};
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }
class GlonassChannel : public MsmTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(GlonassChannel, GivesThePhaseOnceKnown) {
  const ChannelCase& cc = GetParam();
  for (const QByteArray& frame : cc.before) {
    // The records are dropped; what counts is what the decoder remembers about the slot from these
    // frames.
    decode(frame);
  }
  // Five seconds later, so this is an epoch of its own that shares nothing with the earlier
  // messages but the decoder's memory.
  const QList<Observation> r = decode(msm(cc.type, t0 + 5000, false, {satellite(5, {2, 9}, 20e6, 100, cc.extended)}));
  ASSERT_EQ(r.size(), 1);
  EXPECT_EQ(r[0].frequencyChannel, cc.channel);
  ASSERT_EQ(r[0].received.size(), 2u);
  // The pseudorange does not depend on the carrier frequency, so it is there whether the channel
  // is known or not.
  EXPECT_GT(r[0].received[0].pseudorange, 0.0);
  if (cc.channel == Observation::unknownChannel) {
    EXPECT_EQ(r[0].L1 + r[0].L2 + r[0].received[0].phase, 0.0);
    EXPECT_EQ(messagesStartingWith("GLONASS phases stay empty until the frequency channel"), 1);
  } else {
    // At channel -4 these are 1599.75 MHz and 1244.25 MHz. A channel off by one would move the
    // phase by tens of thousands of cycles, far beyond the tolerance.
    const double f1 = 1602e6 + cc.channel * 0.5625e6, f2 = 1246e6 + cc.channel * 0.4375e6;
    EXPECT_NEAR(r[0].L1, (20e6 + 150.0) * f1 / c, 0.01);
    EXPECT_NEAR(r[0].L2, (20e6 + 150.5) * f2 / c, 0.01);
  }
}

Enc::Satellite legacyGlonass(int slot, int channel) {
  const double l1 = Enc::glonassWavelengthL1(channel), l2 = Enc::glonassWavelengthL2(channel);
  // Range and phase describe the same distance: 20e6 m, and 20e6 over the wavelength in cycles.
  // The wavelengths need the real channel, not the transmitted number.
  Enc::Satellite s =
      Enc::fromObservables(slot, 20e6, 20e6 / l1, 20e6, 20e6 / l2, 40, 40, Enc::glonassAmbiguityUnit, l1, l2);
  // Sent with 7 added, so that channels from -7 on become non-negative: -4 goes out as 3.
  s.channel = channel + 7;
  return s;
}

Enc::Satellite legacyGps(int id) {
  const double l1 = Enc::gpsWavelengthL1, l2 = Enc::gpsWavelengthL2;
  return Enc::fromObservables(id, 2e7, 2e7 / l1, 2e7, 2e7 / l2, 40, 40, Enc::gpsAmbiguityUnit, l1, l2);
}

// The numbers 0 to 13 stand for channels -7 to +6, so 14 names no channel and the phases stay
// empty. The channel is kept per slot: an ephemeris of slot 6 tells nothing about slot 5. It may
// come from an ephemeris, an extended MSM or a legacy message.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlonassChannel,
    ::testing::Values(
        ChannelCase{"msm7Itself", {}, 1087, -4 + 7, -4}, ChannelCase{"msm5Itself", {}, 1085, -4 + 7, -4},
        ChannelCase{"msm4Unknown", {}, 1084, 0, Observation::unknownChannel},
        ChannelCase{"msm5WithoutIt", {}, 1085, 14, Observation::unknownChannel},
        ChannelCase{"msm4AfterEphemeris", {Enc::frame(Enc::glonassEphemeris(5, -4))}, 1084, 0, -4},
        ChannelCase{"msm4AfterEarlierMsm7", {msm(1087, t0, false, {satellite(5, {2}, 20e6, 0, -4 + 7)})}, 1084, 0, -4},
        ChannelCase{
            "msm4AfterLegacy",
            {Enc::frame(Enc::glonassMessage(1012, Enc::glonassTimeOfDay(t0, 18), false, {legacyGlonass(5, -4)}))},
            1084,
            0,
            -4},
        ChannelCase{"ephemerisOfAnotherSlot",
                    {Enc::frame(Enc::glonassEphemeris(6, -4))},
                    1084,
                    0,
                    Observation::unknownChannel}),
    [](const ::testing::TestParamInfo<ChannelCase>& info) { return info.param.name; });

TEST(MsmLockTime, IndicatorsGiveTheMinimumLockTimesOfTheirTables) {
  // From 1 on the short table doubles at each step, 2^(n + 4) ms: 10 gives 2^14 = 16384. Zero
  // stays 0.
  const uint32_t short4[][2] = {{0, 0}, {1, 32}, {2, 64}, {10, 16384}, {15, 524288}};
  for (const auto& c : short4) {
    EXPECT_EQ(rtcm3MsmLockTime(c[0], false), c[1]) << c[0];
  }
  // Up to 63 the indicator is the time itself. After that each block of 32 starts at double the
  // time and has double the step: 95 is 64 + 31 * 2 = 126, and 127 is 128 + 31 * 4 = 252. From 704
  // on the value stays at 2^26.
  const uint32_t extended10[][2] = {{0, 0},          {1, 1},          {63, 63},        {64, 64},   {95, 126},
                                    {96, 128},       {127, 252},      {128, 256},      {160, 512}, {672, 33554432},
                                    {703, 66060288}, {704, 67108864}, {1023, 67108864}};
  for (const auto& c : extended10) {
    EXPECT_EQ(rtcm3MsmLockTime(c[0], true), c[1]) << c[0];
  }
  // Rising indicators mean rising lock times.
  for (uint32_t i = 1; i <= 704; ++i) {
    ASSERT_LT(rtcm3MsmLockTime(i - 1, true), rtcm3MsmLockTime(i, true)) << i;
  }
}

TEST_F(MsmTest, LockTimesThatFallOrAreZeroAndHalfCyclesFlagTheirEpoch) {
  // Epoch by epoch: the lock-time indicator of 1C and of 2W, and half-cycle on 2W; what each
  // signal's flags and the record's fields then say.
  struct Step {
    int type;
    int lock1, lock2;
    bool half2;
    bool lost1, lost2;  // expected lostLock of the signals
  };
  // Lock times are compared in milliseconds, not as indicators. On 2W the indicator goes from 140
  // to 12 at the change to MSM4, but the time rises from 352 ms to 65536 ms, so no loss is
  // reported. An indicator of zero counts as lost in each epoch it occurs in.
  const Step steps[] = {
      {1077, 100, 100, false, true, true},    // first seen
      {1077, 101, 100, false, false, false},  // held
      {1077, 30, 120, false, true, false},    // fell
      {1077, 0, 130, true, true, false},      // zero; half-cycle
      {1077, 0, 140, false, true, false},     // zero again
      {1074, 1, 12, false, false, false},     // MSM4: 32 ms and 65536 ms, more than before
      {1074, 1, 3, false, false, true},       // 128 ms: fell
      {1077, 40, 200, false, false, false},   // MSM7 again: 40 ms and 1280 ms, more than 32 and 128
  };
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    const Step& st = steps[i];
    Msm::Satellite s = satellite(12, {2, 10});
    s.cells[0].lock = st.lock1;
    s.cells[1].lock = st.lock2;
    s.cells[1].halfCycle = st.half2;
    // One decoder sees all the steps, one second apart; each result depends on the step before, so
    // the rows cannot be reordered.
    const QList<Observation> r = decode(msm(st.type, t0 + 1000 * static_cast<uint32_t>(i), false, {s}));
    ASSERT_EQ(r.size(), 1);
    SCOPED_TRACE(i);
    EXPECT_EQ(r[0].received[0].lostLock, st.lost1);
    EXPECT_EQ(r[0].received[1].lostLock, st.lost2);
    EXPECT_EQ(r[0].received[1].halfCycle, st.half2);
    EXPECT_EQ(r[0].lostLock1, st.lost1);
    // The record has one flag where the signal has two, so a half-cycle ambiguity sets it as well:
    // the fourth step has lost2 false, yet lostLock2 is true.
    EXPECT_EQ(r[0].lostLock2, st.lost2 || st.half2);
  }
}

// How the MSM of one epoch are joined across systems: the multiple-message bit says whether more
// follow.
struct Sequence {
  const char* name;
  QVector<QByteArray> frames;
  const char* epochs;  // as describe() writes them
};
void PrintTo(const Sequence& c, std::ostream* os) { *os << c.name; }
class MsmEpochs : public MsmTest, public ::testing::WithParamInterface<Sequence> {};

TEST_P(MsmEpochs, DeliverEachEpochOnceWithAllItsSatellites) {
  QList<Observation> records;
  for (const QByteArray& frame : GetParam().frames) {
    // Each frame goes in by a call of its own, so an epoch must survive between calls until it is
    // complete. An epoch that was never handed over would be missing from the text.
    records += decode(frame);
  }
  EXPECT_EQ(describe(records).toStdString(), GetParam().epochs);
}

const uint32_t t1 = t0 + 1000;
INSTANTIATE_TEST_SUITE_P(
    Cases, MsmEpochs,
    ::testing::Values(Sequence{"fiveSystems",
                               {msm(1077, t0, true, {satellite(1, {2})}),
                                msm(1087, t0, true, {satellite(2, {2}, 2e7, 0, 7)}),
                                msm(1097, t0, true, {satellite(3, {2})}), msm(1117, t0, true, {satellite(4, {2})}),
                                msm(1127, t0, false, {satellite(5, {2})})},
                               "0:G1 R2 E3 J4 C5"},
                      Sequence{"legacyAndMsmTogether",
                               {Enc::frame(Enc::gpsMessage(1004, t0, true, {legacyGps(6)})),
                                msm(1097, t0, false, {satellite(3, {2})})},
                               "0:G6 E3"},
                      // The next epoch's first message hands the collected one on, though its last message
                      // said more would follow; nothing of it is lost.
                      Sequence{"newTimeHandsOn",
                               {msm(1077, t0, true, {satellite(1, {2})}), msm(1127, t0, true, {satellite(5, {2})}),
                                msm(1077, t1, false, {satellite(1, {2})})},
                               "0:G1 C5;1:G1"},
                      Sequence{"sameSatelliteInTwoMessagesJoinsItsSignals",
                               {msm(1077, t0, true, {satellite(1, {2})}), msm(1077, t0, false, {satellite(1, {10})})},
                               "0:G1"},
                      Sequence{"otherMessagesInBetween",
                               {msm(1077, t0, true, {satellite(1, {2})}), Enc::frame(Enc::otherMessage(1019, 58)),
                                Enc::frame(Enc::otherMessage(1230, 10)), msm(1097, t0, false, {satellite(3, {2})})},
                               "0:G1 E3"},
                      // MSM1 to MSM3 are counted but not decoded; they change no epoch.
                      Sequence{"notDecodedMessagesInBetween",
                               {msm(1077, t0, true, {satellite(1, {2})}), msm(1073, t1, false, {satellite(1, {2})}),
                                msm(1103, t1, false, {satellite(1, {2})}), msm(1097, t0, false, {satellite(3, {2})})},
                               "0:G1 E3"}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return info.param.name; });

TEST_F(MsmTest, NotDecodableObservationMessagesAreNamedOnce) {
  decode(msm(1073, t0, false, {satellite(1, {2})}) + msm(1073, t1, false, {satellite(1, {2})}) +
         msm(1103, t0, false, {satellite(1, {2})}) + Enc::frame(Enc::otherMessage(1003, 20)));
  EXPECT_EQ(messagesStartingWith("Message type 1073 is not decoded: MSM1 to MSM3"), 1);
  EXPECT_EQ(messagesStartingWith("Message type 1103 is not decoded: MSM1 to MSM3"), 1);
  EXPECT_EQ(messagesStartingWith("Message type 1003 is not decoded"), 1);
  EXPECT_EQ(messages.size(), 3);
}

TEST_F(MsmTest, SignalsOfTheSameSatelliteInTwoMessagesOfAnEpochAreJoined) {
  const QList<Observation> r =
      decode(msm(1077, t0, true, {satellite(1, {2, 10})}) + msm(1077, t0, false, {satellite(1, {10, 16}, 21e6)}));
  ASSERT_EQ(r.size(), 1);
  // Two signals from each message with 2W in both make three: the repeated one is overwritten in
  // place and 2L is appended.
  ASSERT_EQ(r[0].received.size(), 3u);
  EXPECT_STREQ(r[0].received[2].code, "2L");
  EXPECT_NEAR(signalOf(r[0], "1C")->pseudorange, 21234567.891, 0.001);
  EXPECT_NEAR(signalOf(r[0], "2W")->pseudorange, 21e6, 0.001);  // the later message's value
  EXPECT_EQ(r[0].P2, signalOf(r[0], "2W")->pseudorange);
  EXPECT_EQ(r[0].C2, signalOf(r[0], "2L")->pseudorange);
  // 2L arrives with the later message and fills C2, but must not displace the phase of 2W.
  EXPECT_EQ(r[0].L2, signalOf(r[0], "2W")->phase);  // P(Y) first for the L2 phase
}

TEST_F(MsmTest, SixtyFourCellsInOneMessageAndMoreThan24SatellitesInAnEpoch) {
  QVector<Msm::Satellite> gps;
  for (int id = 1; id <= 32; ++id) {
    // 32 satellites with two signals each are exactly 64 cells, the most that a single message may
    // hold.
    gps.append(satellite(id, {2, 10}, 2e7 + id * 1000.0));
  }
  QVector<Msm::Satellite> beidou;
  for (int id = 1; id <= 40; ++id) {
    beidou.append(satellite(id, {2}, 3e7 + id * 1000.0));
  }
  QByteArray stream = msm(1077, t0, true, gps) + msm(1127, t0, false, beidou);
  const QList<Observation> r = decode(stream);
  // 32 GPS and 40 BeiDou satellites in one epoch. The cells below are 64 + 40 = 104.
  ASSERT_EQ(r.size(), 72);
  int cells = 0;
  for (const Observation& o : r) {
    cells += static_cast<int>(o.received.size());
  }
  EXPECT_EQ(cells, 104);
  // Records keep the order of the messages and of the satellites in them: index 31 is GPS 32 and
  // index 71 is BeiDou 40, recognised by the 1000 m added per ID.
  EXPECT_NEAR(r[31].received[1].pseudorange, 2e7 + 32000.0 + 2.345, 0.001);
  EXPECT_NEAR(r[71].C1, 3e7 + 40000.0, 0.001);
  EXPECT_TRUE(messages.isEmpty());
}

TEST_F(MsmTest, MessagesWhoseFieldsDoNotAddUpAreIgnoredWithALogLine) {
  QVector<Msm::Satellite> tooMany;
  for (int id = 1; id <= 33; ++id) {
    tooMany.append(satellite(id, {2, 10}));  // 66 cells
  }
  Msm::Message cut;
  cut.type = 1077;
  cut.time = t0;
  cut.satellites = {satellite(2, {2, 10})};
  cut.cutBytes = 2;
  Msm::Message lateTime = cut;
  lateTime.cutBytes = 0;
  // The first millisecond after the week; the last valid one is 604799999.
  lateTime.time = 604800000;
  // Four unusable messages stand between the two good ones. 20 bytes are 160 bits, fewer than the
  // 169 in front of the cell mask. None of them may close or alter the epoch that G1 opened, so E3
  // still joins it.
  QByteArray stream = msm(1077, t0, true, {satellite(1, {2})}) + msm(1077, t0, true, tooMany) +
                      Enc::frame(Msm::payload(cut)) + Enc::frame(Msm::payload(lateTime)) +
                      Enc::frame(Msm::payload(lateTime).left(20)) + msm(1097, t0, false, {satellite(3, {2})});
  const QList<Observation> r = decode(stream);
  EXPECT_EQ(describe(r), "0:G1 E3");
  EXPECT_EQ(messagesStartingWith("Message 1077 ignored: a cell mask of more than 64 cells"), 1);
  // Said for the 1st, 10th, 100th ... only.
  EXPECT_EQ(messagesStartingWith("Message 1077 ignored"), 1);
  // Four were ignored above, so the sixth round is the tenth and writes the second line. The count
  // ends at 24, well before the next line at 100.
  for (int i = 0; i < 20; ++i) {
    decode(Enc::frame(Msm::payload(cut)));
  }
  EXPECT_EQ(messagesStartingWith("Message 1077 ignored"), 2);
  EXPECT_TRUE(messages.last().contains("(10 observation messages ignored so far)")) << messages.last().toStdString();
}

TEST_F(MsmTest, BeiDouTimeIsFourteenSecondsBehindGpsTimeAndStreamsStampingItInGpsTimeAreRecognised) {
  // BeiDou time, as it should be: joins the GPS epoch of the same instant.
  QList<Observation> r = decode(msm(1077, t0, true, {satellite(1, {2})}) + msm(1127, t0, false, {satellite(5, {2})}));
  EXPECT_EQ(describe(r), "0:G1 C5");
  EXPECT_TRUE(messages.isEmpty());
  // A receiver that stamps BeiDou with GPS time: its BeiDou message would sit 14 s away.
  Msm::Message gpsStamped;
  gpsStamped.type = 1127;
  gpsStamped.time = t1;
  gpsStamped.satellites = {satellite(5, {2})};
  r = decode(msm(1077, t1, true, {satellite(1, {2})}) + Enc::frame(Msm::payload(gpsStamped)));
  EXPECT_EQ(describe(r), "1:G1 C5");
  EXPECT_EQ(messagesStartingWith("BeiDou epochs are stamped in GPS time"), 1);
  // From then on, also when the BeiDou message comes first.
  gpsStamped.time = t0 + 2000;
  // Now the BeiDou message opens the epoch, with nothing to compare it to. It lands at the right
  // second only if the decoder remembers what it found out before.
  gpsStamped.moreFollow = true;
  r = decode(Enc::frame(Msm::payload(gpsStamped)) + msm(1077, t0 + 2000, false, {satellite(1, {2})}));
  EXPECT_EQ(describe(r), "2:C5 G1");
}

TEST_F(MsmTest, ItsMessageTypesAreCountedInTheOrderTheyFirstCame) {
  decode(Enc::frame(Enc::otherMessage(1230, 4)) + msm(1077, t0, true, {satellite(1, {2})}) +
         Enc::frame(Enc::otherMessage(1230, 4)) + msm(1073, t0, false, {satellite(1, {2})}) +
         msm(1077, t1, false, {satellite(1, {2})}));
  std::vector<kteDecoder::MessageCount> counts;
  ASSERT_TRUE(decoder->takeMessageCounts(counts));
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_EQ(counts[0].type, 1230);
  EXPECT_EQ(counts[0].count, 2);
  EXPECT_EQ(counts[1].type, 1077);
  EXPECT_EQ(counts[1].count, 2);
  EXPECT_EQ(counts[2].type, 1073);
  EXPECT_EQ(counts[2].count, 1);
  // Taken: counting starts afresh.
  decode(Enc::frame(Enc::otherMessage(1005, 19)));
  counts.clear();
  ASSERT_TRUE(decoder->takeMessageCounts(counts));
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].type, 1005);
  EXPECT_EQ(counts[0].count, 1);
}

TEST_F(MsmTest, ValidMessagesWithBitsFlippedYieldOnlyPlausibleRecordsAndNeverMore) {
  std::mt19937 random(11);
  const int types[] = {1074, 1075, 1076, 1077, 1084, 1085, 1087, 1094, 1097, 1114, 1117, 1124, 1127};
  int records = 0;
  for (int i = 0; i < 3000; ++i) {
    QVector<Msm::Satellite> sats;
    for (int id = 1 + static_cast<int>(random() % 5); id <= 64; id += 1 + static_cast<int>(random() % 9)) {
      sats.append(satellite(id, {2, 10}, 2e7 + id * 1000.0, 100, 3));
    }
    while (sats.size() > 32) {
      sats.removeLast();
    }
    Msm::Message m;
    m.type = types[random() % (sizeof types / sizeof types[0])];
    m.time = timeField(m.type, t0 + 1000u * static_cast<uint32_t>(i % 20));
    m.satellites = sats;
    QByteArray payload = Msm::payload(m);
    for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips) {
      const int bit = 12 + static_cast<int>(random() % (payload.size() * 8 - 12));  // keep the type
      payload[bit / 8] = static_cast<char>(payload[bit / 8] ^ (0x80 >> (bit % 8)));
    }
    for (const Observation& o : decode(Enc::frame(payload))) {
      ++records;
      ASSERT_TRUE(QByteArray("GREJC").contains(o.satSys) && o.satNum >= 1 && o.satNum <= 64) << o.satSys << o.satNum;
      ASSERT_LE(o.received.size(), 32u);
      ASSERT_TRUE(std::isfinite(o.C1) && std::isfinite(o.L1) && std::isfinite(o.received[0].doppler));
      ASSERT_GE(o.gpsSeconds, 0.0);
      ASSERT_LT(o.gpsSeconds, 604800.0);
    }
  }
  EXPECT_GT(records, 1000);
}

// A stream whose epochs lag the clock by 60 s (or run 60 s ahead of it) across the start of a
// GPS week, in legacy messages and MSM of every system, the clock advancing with the stream:
// every record lands in its own week and second.
TEST(RTCM3WeekStart, AStreamAMinuteOffTheClockAcrossAWeekStartDecodesIntoTheRightWeek) {
  for (int offset : {60, -60}) {
    SCOPED_TRACE(offset);
    // From 90 s before the start of week 2306 to 90 s after it.
    kteClock::setFixed(kteGpsTime::toUtc(week, 604800 - 90 + offset));
    RTCM3Decoder decoder;
    int records = 0;
    for (int s = -90; s <= 90; ++s) {
      const int epochWeek = s < 0 ? week : week + 1;
      const uint32_t tow = static_cast<uint32_t>((s < 0 ? 604800 + s : s) * 1000);
      kteClock::setFixed(kteGpsTime::toUtc(week, 604800.0 + s + offset));
      Msm::Message beidou;
      beidou.type = 1127;
      beidou.time = (tow + 604800000u - 14000u) % 604800000u;  // BeiDou's week starts 14 s later
      beidou.satellites = {satellite(7, {2})};
      QByteArray bytes =
          Enc::frame(Enc::gpsMessage(1004, tow, true, {legacyGps(3)})) +
          Enc::frame(Enc::glonassMessage(1012, Enc::glonassTimeOfDay(tow, 18), true, {legacyGlonass(4, 1)})) +
          msm(1077, tow, true, {satellite(8, {2})}) + msm(1087, tow, true, {satellite(9, {2}, 2e7, 0, 8)}) +
          msm(1097, tow, true, {satellite(10, {2})}) + Enc::frame(Msm::payload(beidou));
      decoder.Decode(bytes.data(), bytes.size());
      // The BeiDou message said nothing more follows.
      ASSERT_EQ(decoder.obsList.size(), 6) << s;
      for (Observation& o : decoder.obsList) {
        EXPECT_EQ(o.gpsWeek, epochWeek) << s << " " << o.satSys;
        EXPECT_EQ(o.gpsSeconds, tow / 1000.0) << s << " " << o.satSys;
        ++records;
      }
      decoder.obsList.clear();
    }
    EXPECT_EQ(records, 181 * 6);
  }
  kteClock::reset();
}

}  // namespace
