// Observation messages turned into records, with frames built by the test encoder: values and
// units, satellite systems, how messages of one epoch are joined, and the bounds of the epoch.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QStringList>
#include <cmath>
#include <memory>
#include <random>

#include "RTCM3Decoder.h"
#include "kteClock.h"
#include "kteDecodedRecords.h"
#include "kteGpsTime.h"
#include "kteRtcm3Encoder.h"

namespace {

using Enc = kteRtcm3Encoder;

// The decoder's clock: Wednesday 2024-03-13 12:00 GPS time (11:59:42 UTC), GPS week 2305, GPS - UTC 18 s.
constexpr int week = 2305;
// This count belongs to the 2024 date of the fixed clock. The epochs of 2009 and 2016 further down
// have other offsets and so send their GLONASS times as plain numbers.
constexpr int gpsMinusUtc = 18;
// Three days and twelve hours after the start of the week: 3 x 86400 + 43200 = 302400 s.
constexpr uint32_t t0 = 302400000;  // Wednesday 12:00:00 GPS, ms of week

// A range of 0 stands for "derive it from the ID", so the ID alone tells a test what to expect: ID
// 5 gives 20617283.945 m. The fixed offsets (0.3 and 0.7 cycles, 2.5 m on the L2 code) keep the
// four observables apart, so a mix-up between them shows.
Enc::Satellite gpsSat(int id, double range = 0) {
  if (range == 0) {
    range = 20000000.0 + id * 123456.789;
  }
  Enc::Satellite s = Enc::fromObservables(id, range, range / Enc::gpsWavelengthL1 + 0.3, range + 2.5,
                                          range / Enc::gpsWavelengthL2 + 0.7, 45.25, 38.5, Enc::gpsAmbiguityUnit,
                                          Enc::gpsWavelengthL1, Enc::gpsWavelengthL2);
  // With this the L2 range is expected in P2, and C2 stays 0.
  s.codeL2 = 1;  // P code on L2, as most receivers send it
  return s;
}

// The channel number sets the wavelengths that turn the range into cycles, so it must be the one
// the message carries. Slot 4 gets the range 20438271.564 m by default.
Enc::Satellite gloSat(int slot, int channelNumber = 0, double range = 0) {
  if (range == 0) {
    range = 19500000.0 + slot * 234567.891;
  }
  Enc::Satellite s = Enc::fromObservables(slot, range, range / Enc::glonassWavelengthL1(channelNumber) - 0.4,
                                          range + 1.5, range / Enc::glonassWavelengthL2(channelNumber) + 0.2, 41.0,
                                          33.75, Enc::glonassAmbiguityUnit, Enc::glonassWavelengthL1(channelNumber),
                                          Enc::glonassWavelengthL2(channelNumber));
  // The field is the channel number shifted by 7 to be unsigned: -7 is sent as 0 and 6 as 13.
  s.channel = channelNumber + 7;
  s.codeL2 = 1;
  return s;
}

// The order given is the order in the message, and the expected strings of the tests depend on it.
QVector<Enc::Satellite> gpsSats(std::initializer_list<int> ids) {
  QVector<Enc::Satellite> v;
  for (int id : ids) {
    v.append(gpsSat(id));
  }
  return v;
}

QVector<Enc::Satellite> gloSats(std::initializer_list<int> numbers) {
  QVector<Enc::Satellite> v;
  for (int slot : numbers) {
    v.append(gloSat(slot));
  }
  return v;
}

// With sync true the message announces more of the same epoch and its records stay in the decoder;
// with sync false it ends the epoch.
QByteArray gpsFrame(int type, uint32_t t, bool sync, const QVector<Enc::Satellite>& sats) {
  return Enc::frame(Enc::gpsMessage(type, t, sync, sats));
}

// A GLONASS message for the GPS epoch t (ms of week).
QByteArray gloFrame(int type, uint32_t t, bool sync, const QVector<Enc::Satellite>& sats) {
  // GLONASS messages carry the time of day in Moscow time, UTC + 3 h. For t0 that is 12:00:00 - 18
  // s + 3 h = 14:59:42, or 53982000 ms.
  return Enc::frame(Enc::glonassMessage(type, Enc::glonassTimeOfDay(t, gpsMinusUtc), sync, sats));
}

// "seconds after t0:satellites" per epoch, epochs joined by ";".
QString describe(const QList<Observation>& records) { return kteDecodedRecords::epochs(records, t0 / 1000.0); }

class RTCM3DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The messages carry only a time of week or a time of day, so the week has to come from
    // elsewhere. The clock is set before the decoder exists, so nothing in it starts from the real
    // date.
    kteClock::setFixed(kteGpsTime::toUtc(week, t0 / 1000.0));
    decoder = std::make_unique<RTCM3Decoder>();
  }
  // The clock is shared by the whole process; left fixed, it would leak into the tests that run
  // next.
  void TearDown() override { kteClock::reset(); }

  // Taken by value because Decode() wants a writable buffer. The decoder keeps its state between
  // calls, so a test may hand over an epoch, or even one frame, in several pieces.
  QList<Observation> decode(QByteArray bytes) {
    EXPECT_EQ(decoder->Decode(bytes.data(), bytes.size()), bytes.size());  // every byte taken
    return kteDecodedRecords::take(*decoder);
  }

  std::unique_ptr<RTCM3Decoder> decoder;
};

TEST_F(RTCM3DecoderTest, GpsEpochGivesOneRecordPerSatelliteWithItsValues) {
  QVector<Enc::Satellite> sats;
  // These IDs cover all remainders modulo 4, the values of the L2 code field set below: 12 gives 0
  // and expects C2, while 5, 2 and 7 give 1, 2 and 3 and expect P2.
  const int ids[] = {2, 5, 7, 12, 13, 20, 29, 32};
  for (int id : ids) {
    Enc::Satellite s = gpsSat(id);
    s.codeL2 = id % 4;  // 0: C/A code on L2, 1 to 3: P code
    sats.append(s);
  }
  const QList<Observation> records = decode(gpsFrame(1004, t0, false, sats));
  ASSERT_EQ(records.size(), 8);
  for (int i = 0; i < 8; ++i) {
    const Observation& o = records[i];
    // Must match the default range in gpsSat(), as the satellites were made without a range of
    // their own.
    const double range = 20000000.0 + ids[i] * 123456.789;
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(o.satSys, 'G');
    EXPECT_EQ(o.satNum, ids[i]);
    EXPECT_EQ(o.gpsWeek, week);
    EXPECT_EQ(o.gpsSeconds, 302400.0);
    // Ranges are sent in steps of 0.02 m, so rounding may cost half a step.
    EXPECT_NEAR(o.C1, range, 0.01);
    EXPECT_EQ(o.P1, 0.0);
    // Phases are sent in steps of 0.0005 m but recorded in cycles; half a step, with a little
    // margin, is divided by the wavelength to compare in cycles.
    EXPECT_NEAR(o.L1, range / Enc::gpsWavelengthL1 + 0.3, 0.00026 / Enc::gpsWavelengthL1);
    EXPECT_NEAR(o.L2, range / Enc::gpsWavelengthL2 + 0.7, 0.00026 / Enc::gpsWavelengthL2);
    EXPECT_NEAR(ids[i] % 4 == 0 ? o.C2 : o.P2, range + 2.5, 0.011);
    EXPECT_EQ(ids[i] % 4 == 0 ? o.P2 : o.C2, 0.0);
    // An exact comparison is right here: the field counts quarters, and 181 x 0.25 has no rounding
    // in binary.
    EXPECT_EQ(o.S1, 45.25);
    EXPECT_EQ(o.S2, 38.5);
    EXPECT_EQ(o.SNR1, 7);  // 181 / 24
    EXPECT_EQ(o.SNR2, 6);  // 154 / 24
    EXPECT_EQ(o.flags, 0);
    EXPECT_EQ(o.slot, 0);
    EXPECT_EQ(o.stationId[0], '\0');
  }
}

TEST_F(RTCM3DecoderTest, L1TrackedOnPCodeFillsP1AndLeavesC1Empty) {
  Enc::Satellite s = gpsSat(9);
  // The code flag only moves the range from C1 to P1. Phase, signal strength and class are
  // expected as for C/A code.
  s.codeL1 = 1;
  const QList<Observation> records = decode(gpsFrame(1004, t0, false, {s}));
  ASSERT_EQ(records.size(), 1);
  const double range = 20000000.0 + 9 * 123456.789;
  EXPECT_EQ(records[0].C1, 0.0);
  EXPECT_NEAR(records[0].P1, range, 0.01);
  EXPECT_NEAR(records[0].L1, range / Enc::gpsWavelengthL1 + 0.3, 0.002);
  EXPECT_EQ(records[0].S1, 45.25);
  EXPECT_EQ(records[0].SNR1, 7);
}

TEST_F(RTCM3DecoderTest, FieldsMarkedInvalidOrZeroLeaveTheirObservablesAtZero) {
  Enc::Satellite noPhases = gpsSat(3);
  // The lowest value of the signed 20-bit field, -2^19, is the mark for "no valid phase" and not a
  // measurement.
  noPhases.phaserangeL1 = -524288;
  noPhases.phaserangeL2 = -524288;
  Enc::Satellite noL2Code = gpsSat(4);
  // The same kind of mark for the signed 14-bit L2 range difference: -2^13.
  noL2Code.pseudorangeL2 = -8192;
  Enc::Satellite noCnr = gpsSat(6);
  noCnr.cnrL1 = 0;
  noCnr.cnrL2 = 0;
  const QList<Observation> r = decode(gpsFrame(1004, t0, false, {noPhases, noL2Code, noCnr}));
  ASSERT_EQ(r.size(), 3);
  EXPECT_GT(r[0].C1, 0.0);
  EXPECT_GT(r[0].P2, 0.0);
  EXPECT_EQ(r[0].L1, 0.0);
  EXPECT_EQ(r[0].L2, 0.0);
  EXPECT_EQ(r[0].SNR1, 0);  // the class goes with the phase
  EXPECT_EQ(r[0].S1, 45.25);
  EXPECT_EQ(r[1].P2, 0.0);
  // The L2 phase is sent relative to the L1 range, so it survives the loss of the L2 code.
  EXPECT_GT(r[1].L2, 0.0);
  // A missing signal strength clears S1 and the class but must not take the phase with it.
  EXPECT_GT(r[2].L1, 0.0);
  EXPECT_EQ(r[2].S1, 0.0);
  EXPECT_EQ(r[2].SNR1, 0);
  EXPECT_EQ(r[2].S2, 0.0);
  EXPECT_EQ(r[2].SNR2, 0);
}

TEST_F(RTCM3DecoderTest, CarrierToNoiseClasses) {
  // The class is the field divided by 24, rounded down and held within 1 to 9: 23 / 24 = 0 becomes
  // 1, 215 / 24 gives 8, 255 / 24 = 10 becomes 9. The pairs sit on both sides of these edges.
  // Field 0 means no value and gives class 0, as tested above.
  const int cases[][2] = {{1, 1}, {23, 1}, {24, 1}, {47, 1}, {48, 2}, {100, 4}, {215, 8}, {216, 9}, {255, 9}};
  for (const auto& c : cases) {
    Enc::Satellite s = gpsSat(1);
    s.cnrL1 = c[0];
    s.cnrL2 = c[0];
    // Each round sends the same epoch time again. As each message ends its epoch, each call must
    // still yield a record of its own.
    const QList<Observation> r = decode(gpsFrame(1004, t0, false, {s}));
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].SNR1, c[1]) << "CNR field " << c[0];
    EXPECT_EQ(r[0].SNR2, c[1]) << "CNR field " << c[0];
    EXPECT_EQ(r[0].S1, c[0] * 0.25);
  }
}

TEST_F(RTCM3DecoderTest, L1OnlyMessagesAndEpochTimeWithMilliseconds) {
  const QList<Observation> r =
      decode(gpsFrame(1002, t0 + 500, false, gpsSats({17})) + gloFrame(1010, t0 + 1500, false, gloSats({4})));
  ASSERT_EQ(r.size(), 2);
  EXPECT_EQ(r[0].gpsSeconds, 302400.5);
  EXPECT_GT(r[0].C1, 0.0);
  EXPECT_GT(r[0].L1, 0.0);
  // The L2 fields must stay at zero, since messages 1002 and 1010 carry L1 only.
  EXPECT_EQ(r[0].P2 + r[0].C2 + r[0].L2 + r[0].S2, 0.0);
  EXPECT_EQ(r[1].satSys, 'R');
  // The GLONASS time went through the time of day and back, and the half second must survive both
  // conversions.
  EXPECT_EQ(r[1].gpsSeconds, 302401.5);
  EXPECT_EQ(r[1].P2 + r[1].C2 + r[1].L2 + r[1].S2, 0.0);
}

// A channel field beyond 0..20 names no carrier: ranges and CNR stand, no phase, and a line that
// is not repeated for every epoch.
TEST_F(RTCM3DecoderTest, AGlonassChannelFieldBeyondTheDefinedRangeGivesNoPhase) {
  QList<QByteArray> lines;
  decoder->setMessageSink([&](const QByteArray& m) { lines << m; });
  for (int e = 0; e < 3; ++e) {
    Enc::Satellite odd = gloSat(5, 0);
    odd.channel = 26;
    // Slot 4 with a valid channel travels in the same message, to show that the odd one costs only
    // its own phases.
    const QList<Observation> r = decode(gloFrame(1012, t0 + 1000 * e, false, {gloSat(4, 1), odd}));
    ASSERT_EQ(r.size(), 2);
    // The product is nonzero only if both phases are.
    EXPECT_NE(r[0].L1 * r[0].L2, 0.0);
    EXPECT_NEAR(r[1].C1, 19500000.0 + 5 * 234567.891, 0.01);
    EXPECT_EQ(r[1].L1, 0.0);
    EXPECT_EQ(r[1].L2, 0.0);
    EXPECT_EQ(r[1].S1, 41.0);
    EXPECT_EQ(r[1].frequencyChannel, Observation::unknownChannel);
  }
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith("GLONASS R05 of message 1012 has frequency channel field 26"))
      << lines[0].toStdString();
}

TEST_F(RTCM3DecoderTest, GlonassRecordsCarryTheSlotAndChannelFrequencies) {
  QVector<Enc::Satellite> sats;
  // The lowest, middle and highest channel numbers. The slot is derived from the channel, giving
  // slots 3, 10 and 16, so each satellite also has its own range.
  for (int channel : {-7, 0, 6}) {
    sats.append(gloSat(3 + channel + 7, channel));
  }
  const QList<Observation> r = decode(gloFrame(1012, t0, false, sats));
  ASSERT_EQ(r.size(), 3);
  int i = 0;
  for (int channel : {-7, 0, 6}) {
    const Observation& o = r[i++];
    const int slot = 3 + channel + 7;
    const double range = 19500000.0 + slot * 234567.891;
    SCOPED_TRACE(channel);
    EXPECT_EQ(o.satSys, 'R');
    EXPECT_EQ(o.satNum, slot);
    EXPECT_EQ(o.gpsWeek, week);
    EXPECT_EQ(o.gpsSeconds, 302400.0);
    EXPECT_NEAR(o.C1, range, 0.01);
    EXPECT_NEAR(o.P2, range + 1.5, 0.011);
    // Converting with the wavelength of another channel would miss by far more than this
    // tolerance, so the check also proves that the channel field was read correctly.
    EXPECT_NEAR(o.L1, range / Enc::glonassWavelengthL1(channel) - 0.4, 0.002);
    EXPECT_NEAR(o.L2, range / Enc::glonassWavelengthL2(channel) + 0.2, 0.002);
    EXPECT_EQ(o.S1, 41.0);
    EXPECT_EQ(o.S2, 33.75);
  }
}

TEST_F(RTCM3DecoderTest, SatellitesOfTheConstellationsBecomeRecords) {
  // GPS IDs 0 and 33 to 39 name no satellite, 40 to 58 SBAS PRN 120 to 138 (S20 to S38), 59 and
  // up none these messages carry; GLONASS slots 0 and above 24 none.
  QList<QByteArray> lines;
  // The sink is set before decoding so that the first line about a dropped satellite is caught.
  decoder->setMessageSink([&](const QByteArray& m) { lines << m; });
  // G6 and R24 stand behind invalid numbers on purpose: a dropped satellite must not end the
  // reading of the message or shift the fields of those after it.
  const QList<Observation> r = decode(gpsFrame(1004, t0, true, gpsSats({0, 5, 33, 39, 40, 58, 63, 6})) +
                                      gloFrame(1012, t0, false, gloSats({0, 1, 25, 24, 63})));
  EXPECT_EQ(describe(r), "0:G5 S20 S38 G6 R1 R24");
  // One line for the first, then at the 10th, 100th, ...: five dropped here.
  EXPECT_EQ(lines.size(), 1) << QByteArray(lines.join('\n')).toStdString();
  // ID 0 comes first in the message, yet the line names G33: number 0 is passed over without a
  // line and is not among the five counted.
  EXPECT_TRUE(lines.value(0).contains("G33 of message 1004 is beyond its constellation"))
      << lines.value(0).toStdString();
}

TEST_F(RTCM3DecoderTest, AnEpochHoldsEverySatellite) {
  QVector<Enc::Satellite> gps;
  for (int id = 1; id <= 20; ++id) {
    gps.append(gpsSat(id));
  }
  QVector<Enc::Satellite> glonass;
  for (int slot = 1; slot <= 8; ++slot) {
    glonass.append(gloSat(slot));
  }
  QList<Observation> r = decode(gpsFrame(1004, t0, true, gps) + gloFrame(1012, t0, false, glonass));
  EXPECT_EQ(describe(r),
            "0:G1 G2 G3 G4 G5 G6 G7 G8 G9 G10 G11 G12 G13 G14 G15 G16 G17 G18 G19 G20 R1 R2 R3 R4 R5 R6 R7 R8");
  // The largest message: 31 satellites, and one more GPS message of the same epoch.
  QVector<Enc::Satellite> many;
  // The satellite count of a message is a five-bit field, so 31 is the most one message can
  // announce.
  for (int id = 1; id <= 31; ++id) {
    many.append(gpsSat(id));
  }
  r = decode(gpsFrame(1004, t0 + 1000, true, many) + gpsFrame(1004, t0 + 1000, false, {gpsSat(32)}));
  ASSERT_EQ(r.size(), 32);
  EXPECT_EQ(r.last().satNum, 32);
  // Index 30 is satellite 31, the last of the full message, so the reading has stayed in step over
  // its whole length.
  EXPECT_NEAR(r[30].C1, 20000000.0 + 31 * 123456.789, 0.01);
}

// How the messages of one epoch are joined: the synchronous flag says whether more follow.
struct Sequence {
  // Also used as the name of the test case, so it must be unique and made of letters, digits and
  // underscores only.
  const char* name;
  QVector<QByteArray> frames;
  const char* epochs;  // as describe() writes them
};

// GoogleTest finds this by the type of its argument, so it must stay in the namespace of Sequence.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Sequence& c, std::ostream* os) { *os << c.name; }

// Deriving from the fixture gives each case a fresh decoder and the fixed clock, so no open epoch
// carries over from one case to the next.
class EpochAssembly : public RTCM3DecoderTest, public ::testing::WithParamInterface<Sequence> {};

TEST_P(EpochAssembly, DeliversEachEpochOnceWithAllItsSatellites) {
  QList<Observation> records;
  for (const QByteArray& frame : GetParam().frames) {
    // An epoch still open after the last frame is never handed out, which is why some expected
    // strings lack the satellites sent last: "newTimeClosesTheEpoch" ends with G2 of t1 waiting
    // and expects only "0:G1".
    records += decode(frame);
  }
  EXPECT_EQ(describe(records).toStdString(), GetParam().epochs);
}

const uint32_t t1 = t0 + 1000, t2 = t0 + 2000;
// The frames are built when the tests are registered, before any SetUp() has fixed the clock, so
// they may depend only on the constants above. The expected strings also fix the order: satellites
// stand in the order they first arrived, so a repeat in the order 2, 1 still gives "G1 G2".
INSTANTIATE_TEST_SUITE_P(
    Cases, EpochAssembly,
    ::testing::Values(
        Sequence{"gpsAlone", {gpsFrame(1004, t0, false, gpsSats({1, 2}))}, "0:G1 G2"},
        Sequence{"gpsThenGlonass",
                 {gpsFrame(1004, t0, true, gpsSats({1, 2})), gloFrame(1012, t0, false, gloSats({3}))},
                 "0:G1 G2 R3"},
        Sequence{"glonassThenGps",
                 {gloFrame(1012, t0, true, gloSats({3})), gpsFrame(1004, t0, false, gpsSats({1, 2}))},
                 "0:R3 G1 G2"},
        Sequence{"gpsInTwoMessages",
                 {gpsFrame(1004, t0, true, gpsSats({1, 2})), gpsFrame(1004, t0, false, gpsSats({3, 4}))},
                 "0:G1 G2 G3 G4"},
        Sequence{"sameSatellitesTwiceKeepTheLater",
                 {gpsFrame(1002, t0, true, gpsSats({1, 2})), gpsFrame(1004, t0, false, gpsSats({2, 1}))},
                 "0:G1 G2"},
        Sequence{"emptyGlonassMessageClosesTheEpoch",
                 {gpsFrame(1004, t0, true, gpsSats({1})), gloFrame(1012, t0, false, {})},
                 "0:G1"},
        Sequence{"newTimeClosesTheEpoch",
                 {gpsFrame(1004, t0, true, gpsSats({1})), gpsFrame(1004, t1, true, gpsSats({2}))},
                 "0:G1"},
        Sequence{"messageClosingByTimeWaitsForTheNextTime",
                 {gpsFrame(1004, t0, true, gpsSats({1})), gpsFrame(1004, t1, false, gpsSats({2})),
                  gpsFrame(1004, t2, true, gpsSats({3}))},
                 "0:G1;1:G2"},
        Sequence{"otherMessagesInBetweenChangeNothing",
                 {gpsFrame(1004, t0, true, gpsSats({1})), Enc::frame(Enc::otherMessage(1005, 15)),
                  Enc::frame(Enc::otherMessage(1019, 58)), Enc::frame(Enc::otherMessage(1001, 30)),
                  Enc::frame(Enc::otherMessage(1003, 30)), Enc::frame(Enc::otherMessage(1009, 30)),
                  Enc::frame(Enc::otherMessage(1011, 30)), Enc::frame(QByteArray()),
                  gloFrame(1012, t0, false, gloSats({3}))},
                 "0:G1 R3"},
        // Cut short by one byte, with a good CRC: ignored as a whole, so it neither closes the
        // epoch by its time nor adds satellites.
        Sequence{
            "shortMessagesAreIgnored",
            {gpsFrame(1004, t0, true, gpsSats({1})),
             Enc::frame(Enc::gpsMessage(1004, t1, false, gpsSats({5, 6})).chopped(1)),
             Enc::frame(Enc::gpsMessage(1002, t1, false, gpsSats({5})).chopped(1)),
             Enc::frame(
                 Enc::glonassMessage(1012, Enc::glonassTimeOfDay(t1, gpsMinusUtc), false, gloSats({5})).chopped(1)),
             Enc::frame(
                 Enc::glonassMessage(1010, Enc::glonassTimeOfDay(t1, gpsMinusUtc), false, gloSats({5})).chopped(1)),
             Enc::frame(Enc::gpsMessage(1004, t1, false, {}).left(7)),
             Enc::frame(Enc::gpsMessage(1004, t1, false, {}).left(1)), gloFrame(1012, t0, false, gloSats({3}))},
            "0:G1 R3"},
        // Epoch times beyond the end of the week or of the day are not believed.
        Sequence{"epochTimesOutOfRangeAreIgnored",
                 {gpsFrame(1004, t0, true, gpsSats({1})), gpsFrame(1004, 604800000, false, gpsSats({2})),
                  Enc::frame(Enc::glonassMessage(1012, 86401000, false, gloSats({4}))),
                  gloFrame(1012, t0, false, gloSats({3}))},
                 "0:G1 R3"},
        // Faster than 1 Hz: GLONASS keeps its milliseconds and meets its GPS epoch.
        Sequence{"fiveHertz",
                 {gpsFrame(1004, t0 + 200, true, gpsSats({1})), gloFrame(1012, t0 + 200, false, gloSats({3})),
                  gpsFrame(1004, t0 + 400, true, gpsSats({1})), gloFrame(1012, t0 + 400, false, gloSats({3}))},
                 "0.2:G1 R3;0.4:G1 R3"}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return info.param.name; });

// The GLONASS message of an epoch meets the GPS message before it when the GLONASS day is
// placed by the stream's own time: with a clock hours away from the epoch (a conversion whose
// clock starts at the recording's date) and in the leap second, whose GLONASS time of day
// (02:59:60) reads like the second after it.
TEST(RTCM3GlonassEpoch, MeetsItsGpsEpochWithTheClockHoursOffAndInTheLeapSecond) {
  struct Case {
    const char* name;
    QDateTime clock;
    QVector<QByteArray> frames;
    const char* epochs;  // week:second:satellites, epochs joined by ";"
    // The clock jumps here after the first frame, as a conversion's clock jumps from the date
    // given to the stream's own time once it has an epoch; invalid: it stays.
    QDateTime jumpTo = QDateTime();
  };
  // The GPS message always announces more and the GLONASS message always ends the epoch. A pair
  // therefore comes out as one epoch only if both times are placed at the same instant.
  auto gps = [](uint32_t msOfWeek) { return Enc::frame(Enc::gpsMessage(1004, msOfWeek, true, gpsSats({1}))); };
  auto glo = [](uint32_t msOfDay) { return Enc::frame(Enc::glonassMessage(1012, msOfDay, false, gloSats({3}))); };
  // 2009-12-18 23:07:00 GPS (week 1562, GPS - UTC 15 s) is 02:06:45 of the 19th in GLONASS time.
  const uint32_t oemvGps = 515220000, oemvGlonass = 7605000;
  // In the leap second case the time of day 10800000 is sent twice, first for 02:59:60 and then
  // for 03:00:00. Nothing in the GLONASS message tells them apart; only the GPS message before
  // each does, at 17 s and at 18 s.
  const Case cases[] = {
      {"clockAtTheStartOfTheRecordingsDay",
       QDateTime(QDate(2009, 12, 18), QTime(0, 0), Qt::UTC),
       {gps(oemvGps), glo(oemvGlonass), gps(oemvGps + 1000), glo(oemvGlonass + 1000)},
       "1562:515220:G1 R3;1562:515221:G1 R3"},
      {"clockThirteenHoursAhead",
       QDateTime(QDate(2009, 12, 19), QTime(12, 7), Qt::UTC),
       {gps(oemvGps), glo(oemvGlonass)},
       "1562:515220:G1 R3"},
      {"clockJumpsFromThirteenHoursBeforeToTheStream",
       QDateTime(QDate(2009, 12, 18), QTime(10, 0), Qt::UTC),
       {gps(oemvGps), glo(oemvGlonass), gps(oemvGps + 1000), glo(oemvGlonass + 1000)},
       "1562:515220:G1 R3;1562:515221:G1 R3",
       QDateTime(QDate(2009, 12, 18), QTime(23, 6, 45), Qt::UTC)},
      // 2016-12-31 23:59:60 UTC is 2017-01-01 00:00:17 GPS (week 1930); 00:00:00 UTC is 00:00:18.
      {"theLeapSecondAndTheSecondAfterIt",
       QDateTime(QDate(2017, 1, 1), QTime(0, 0), Qt::UTC),
       {gps(16000), glo(10799000), gps(17000), glo(10800000), gps(18000), glo(10800000)},
       "1930:16:G1 R3;1930:17:G1 R3;1930:18:G1 R3"},
  };
  for (const Case& c : cases) {
    // Set before the decoder is made, which is new for each case so that no stream time is left
    // from the one before.
    kteClock::setFixed(c.clock);
    RTCM3Decoder decoder;
    QStringList epochs;
    for (QByteArray frame : c.frames) {
      decoder.Decode(frame.data(), frame.size());
      // Runs after each frame, but only the first time changes anything: the first GPS message is
      // decoded under the old clock and everything after it under the new one.
      if (c.jumpTo.isValid()) kteClock::setFixed(c.jumpTo);
      for (Observation& o : decoder.obsList) {
        // The seconds are written with six significant digits, enough for whole seconds up to
        // 604799; a fraction would be rounded away at this size.
        const QString at = QString("%1:%2:").arg(o.gpsWeek).arg(o.gpsSeconds);
        // The colon at the end of the key keeps one time from matching the beginning of a longer
        // one. A GLONASS record placed at another time starts an entry of its own, and the
        // comparison fails.
        if (epochs.isEmpty() || !epochs.last().startsWith(at)) {
          epochs.append(at + QString("%1%2").arg(o.satSys).arg(o.satNum));
        } else {
          epochs.last() += QString(" %1%2").arg(o.satSys).arg(o.satNum);
        }
      }
      // The list is read in place here, not taken from the decoder, so without clearing it the
      // next frame would count these records again.
      decoder.obsList.clear();
    }
    EXPECT_EQ(epochs.join(";").toStdString(), c.epochs) << c.name;
  }
  // This test has no fixture to restore the clock, so it does so itself.
  kteClock::reset();
}

// The ranges are 100 m apart, so a value kept from the first message shows. The second must also
// add the L2 range the first lacked: 21000100 + 2.5 m.
TEST_F(RTCM3DecoderTest, LaterMessageOfTheSameSatelliteReplacesItsValues) {
  Enc::Satellite l1Only = gpsSat(1, 21000000.0);
  Enc::Satellite full = gpsSat(1, 21000100.0);
  const QList<Observation> r = decode(gpsFrame(1002, t0, true, {l1Only}) + gpsFrame(1004, t0, false, {full}));
  ASSERT_EQ(r.size(), 1);
  EXPECT_NEAR(r[0].C1, 21000100.0, 0.01);
  EXPECT_NEAR(r[0].P2, 21000102.5, 0.011);
}

TEST_F(RTCM3DecoderTest, FrameSplitOverTwoReadsYieldsItsRecordsOnceInTheSecond) {
  const QByteArray frame = gpsFrame(1004, t0, false, gpsSats({1, 2, 3}));
  // The frame is 61 bytes long (3 of header, 55 of payload, 3 of CRC), so the cut falls inside the
  // payload. The decoder must take all 40 bytes and keep them for the next call.
  EXPECT_TRUE(decode(frame.left(40)).isEmpty());
  EXPECT_EQ(describe(decode(frame.mid(40))), "0:G1 G2 G3");
  // A few bytes that start no frame must not bring the delivered records out a second time.
  EXPECT_TRUE(decode(QByteArray(3, '\0')).isEmpty());
}

TEST_F(RTCM3DecoderTest, RangesWithoutAmbiguityAreConvertedBelowOneLightMillisecondAndSaidSoOnce) {
  QVector<Enc::Satellite> sats = gpsSats({1, 2});
  for (Enc::Satellite& s : sats) {
    // The ambiguity counts whole light milliseconds of 299792.458 m. Without it only the remainder
    // is left: for G1, 20123456.789 m is 67 of them plus about 37362.10 m.
    s.ambiguity = 0;
  }
  QList<QByteArray> messages;
  decoder->setMessageSink([&](const QByteArray& text) { messages.append(text); });
  // The capture spans both decoders, so it shows that neither writes to stderr, with a sink or
  // without. It has to be ended by GetCapturedStderr() below.
  testing::internal::CaptureStderr();
  const QList<Observation> r = decode(gpsFrame(1002, t0, false, sats));
  // Three more epochs with the same defect, to show that the message is not repeated.
  for (uint32_t t = t0 + 1000; t < t0 + 4000; t += 1000) {
    EXPECT_EQ(decode(gpsFrame(1002, t, false, sats)).size(), 2);
  }
  // Without a sink the message is dropped.
  RTCM3Decoder silent;
  QByteArray frame = gpsFrame(1002, t0, false, sats);
  silent.Decode(frame.data(), frame.size());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(messages, QList<QByteArray>{"No valid RINEX! All values are modulo 299792.458!"});
  ASSERT_EQ(r.size(), 2);
  for (const Observation& o : r) {
    EXPECT_GT(o.C1, 0.0);
    EXPECT_LT(o.C1, 299792.458);
  }
}

TEST_F(RTCM3DecoderTest, RandomObservationPayloadsWithGoodCrcsYieldOnlyPlausibleRecords) {
  // A fixed seed gives the same stream on each run, so a failure can be repeated.
  std::mt19937 random(5);
  // Observation messages of every kind decoded, station messages and GLONASS ephemerides.
  const int types[] = {1002, 1004, 1010, 1012, 1074, 1075, 1076, 1077, 1084, 1085, 1086, 1087,
                       1094, 1097, 1114, 1117, 1124, 1127, 1005, 1006, 1007, 1008, 1033, 1020};
  constexpr int typeCount = sizeof types / sizeof types[0];
  QByteArray stream;
  for (int i = 0; i < 6000; ++i) {
    // Lengths run from 0 to 1023, the most the ten-bit length field of a frame can state.
    QByteArray payload(random() % 1024, '\0');
    for (char& c : payload) {
      c = static_cast<char>(random());
    }
    if (payload.size() >= 2) {  // a message number of ours, then anything
      const int type = types[random() % typeCount];
      // The message number is the first 12 bits: its upper eight fill the first byte, and its
      // lower four the upper half of the second. For 1004 (0x3EC) that is 0x3E, then 0xC above
      // four random bits.
      payload[0] = static_cast<char>(type >> 4);
      payload[1] = static_cast<char>(((type & 0xF) << 4) | (payload[1] & 0x0F));
    }
    // The good CRC matters: without it the frames would be rejected before any message decoder saw
    // the random content.
    stream += Enc::frame(payload);
  }
  const QList<Observation> records = decode(stream);
  // With no records at all, the loop below would pass without having checked anything.
  EXPECT_FALSE(records.isEmpty());
  for (const Observation& o : records) {
    // Assertions, unlike expectations, stop at the first bad record and so keep one fault from
    // filling the log.
    ASSERT_TRUE(QByteArray("GREJCS").contains(o.satSys) && o.satNum >= 1 && o.satNum <= 64) << o.satSys << o.satNum;
    ASSERT_LE(o.received.size(), 32u);
    ASSERT_GE(o.gpsSeconds, 0.0);
    ASSERT_LT(o.gpsSeconds, 604800.0);
    ASSERT_GE(o.SNR1, 0);
    ASSERT_LE(o.SNR1, 9);
  }
}

}  // namespace
