// Ephemeris messages built from the field reference (widths and scales) and decoded: every value
// at its scale, the times placed in GPS time, implausible sets refused with a bounded number of
// messages, repeated sets handed out once.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "RTCM3Decoder.h"
#include "RTCM3Ephemeris.h"
#include "kteClock.h"
#include "kteGpsTime.h"
#include "kteRtcm3Encoder.h"
#include "kteRtcm3EphemerisEncoder.h"

namespace {

using Enc = kteRtcm3EphemerisEncoder;
constexpr double pi = 3.1415926535898;  // the interface documents' value for semi-circles

// The stream's time of the examples: GPS week 2200, Wednesday.
constexpr int streamWeek = 2200;
constexpr double streamSeconds = 3 * 86400.0 + 12345.0;
constexpr int toe = 3 * 86400 + 14400;  // 4 h after the start of the day: a multiple of 60 s and of 16 s

RTCM3Ephemeris::StreamTime streamTime(int week = streamWeek, double seconds = streamSeconds) {
  const int64_t gps = int64_t{week} * 604800000 + static_cast<int64_t>(seconds * 1000);
  return {gps, kteGpsTime::toUtc(week, seconds).toMSecsSinceEpoch()};
}

RTCM3Ephemeris::Result decode(int type, const Enc::Fields& fields, kteEphemeris& eph,
                              const RTCM3Ephemeris::StreamTime& now = streamTime()) {
  const QByteArray frame = kteRtcm3Encoder::frame(Enc::payload(type, fields));
  QByteArray why;
  const auto result =
      RTCM3Ephemeris::decode(reinterpret_cast<const unsigned char*>(frame.constData()), frame.size(), now, eph, why);
  EXPECT_EQ(result == RTCM3Ephemeris::decoded, why.isEmpty()) << why.constData();
  return result;
}

// A field of the reference with its scale: decoded value = raw x 2^exponent (x pi for angles;
// exponent 0 with a factor for the BeiDou group delays).
struct Scaled {
  const char* field;
  int exponent;
  bool semiCircles;
  std::function<double(const kteEphemeris&)> decoded;
  double factor = 1.0;
};

void expectScales(const Enc::Fields& fields, const kteEphemeris& eph, const std::vector<Scaled>& table) {
  for (const Scaled& s : table) {
    const double expected = std::ldexp(static_cast<double>(Enc::value(fields, s.field)), s.exponent) * s.factor *
                            (s.semiCircles ? pi : 1.0);
    EXPECT_DOUBLE_EQ(s.decoded(eph), expected) << s.field;
  }
}

// What the Galileo and BeiDou messages share, by the widths and scales of each.
std::vector<Scaled> orbit(int harmonicExponent, int radiusExponent) {
  return {
      {"idot", -43, true, [](const kteEphemeris& e) { return e.idot; }},
      {"crs", radiusExponent, false, [](const kteEphemeris& e) { return e.crs; }},
      {"deltaN", -43, true, [](const kteEphemeris& e) { return e.deltaN; }},
      {"m0", -31, true, [](const kteEphemeris& e) { return e.m0; }},
      {"cuc", harmonicExponent, false, [](const kteEphemeris& e) { return e.cuc; }},
      {"e", -33, false, [](const kteEphemeris& e) { return e.e; }},
      {"cus", harmonicExponent, false, [](const kteEphemeris& e) { return e.cus; }},
      {"sqrtA", -19, false, [](const kteEphemeris& e) { return e.sqrtA; }},
      {"cic", harmonicExponent, false, [](const kteEphemeris& e) { return e.cic; }},
      {"omega0", -31, true, [](const kteEphemeris& e) { return e.omega0; }},
      {"cis", harmonicExponent, false, [](const kteEphemeris& e) { return e.cis; }},
      {"i0", -31, true, [](const kteEphemeris& e) { return e.i0; }},
      {"crc", radiusExponent, false, [](const kteEphemeris& e) { return e.crc; }},
      {"omega", -31, true, [](const kteEphemeris& e) { return e.omega; }},
      {"omegaDot", -43, true, [](const kteEphemeris& e) { return e.omegaDot; }},
  };
}

TEST(RTCM3Ephemeris, GalileoInavAndFnavAtTheirScales) {
  for (const bool inav : {true, false}) {
    SCOPED_TRACE(inav ? "1046" : "1045");
    const Enc::Fields fields = Enc::galileo(inav, 11, streamWeek - 1024, toe);
    kteEphemeris eph;
    ASSERT_EQ(decode(inav ? 1046 : 1045, fields, eph), RTCM3Ephemeris::decoded);
    EXPECT_EQ(eph.system, 'E');
    EXPECT_EQ(eph.prn, 11);
    EXPECT_EQ(eph.source, inav ? kteEphemeris::galileoInav : kteEphemeris::galileoFnav);
    EXPECT_EQ(eph.iode, 87);
    EXPECT_EQ(eph.accuracy, 107);
    std::vector<Scaled> table = orbit(-29, -5);
    table.insert(table.end(), {
                                  {"af2", -59, false, [](const kteEphemeris& e) { return e.af2; }},
                                  {"af1", -46, false, [](const kteEphemeris& e) { return e.af1; }},
                                  {"af0", -34, false, [](const kteEphemeris& e) { return e.af0; }},
                                  {"bgdE5a", -32, false, [](const kteEphemeris& e) { return e.groupDelay[0]; }},
                              });
    if (inav) {
      table.push_back({"bgdE5b", -32, false, [](const kteEphemeris& e) { return e.groupDelay[1]; }});
    }
    expectScales(fields, eph, table);
    // Galileo week 1176 is GPS week 2200; toc and toe in 60 s.
    EXPECT_EQ(eph.toeWeek, streamWeek);
    EXPECT_EQ(eph.toeSeconds, toe);
    EXPECT_EQ(eph.tocWeek, streamWeek);
    EXPECT_EQ(eph.tocSeconds, toe);
    // RINEX health bits: I/NAV E1-B validity 1 (bit 0), E1-B health 2 (bits 1-2), E5b health 1
    // (bits 7-8); F/NAV E5a validity 1 (bit 3), E5a health 3 (bits 4-5).
    EXPECT_EQ(eph.health, inav ? 1 + (2 << 1) + (1 << 7) : (1 << 3) + (3 << 4));
    EXPECT_EQ(eph.dataSources, inav ? 517 : 258);
  }
}

TEST(RTCM3Ephemeris, BeidouAtItsScalesAndInGpsTime) {
  const Enc::Fields fields = Enc::beidou(7, streamWeek - 1356, toe);
  kteEphemeris eph;
  ASSERT_EQ(decode(1042, fields, eph), RTCM3Ephemeris::decoded);
  EXPECT_EQ(eph.system, 'C');
  EXPECT_EQ(eph.prn, 7);
  EXPECT_EQ(eph.iode, 13);  // AODE
  EXPECT_EQ(eph.iodc, 21);  // AODC
  EXPECT_EQ(eph.accuracy, 2);
  std::vector<Scaled> table = orbit(-31, -6);
  table.insert(table.end(), {
                                {"a2", -66, false, [](const kteEphemeris& e) { return e.af2; }},
                                {"a1", -50, false, [](const kteEphemeris& e) { return e.af1; }},
                                {"a0", -33, false, [](const kteEphemeris& e) { return e.af0; }},
                                {"tgd1", 0, false, [](const kteEphemeris& e) { return e.groupDelay[0]; }, 1e-10},
                                {"tgd2", 0, false, [](const kteEphemeris& e) { return e.groupDelay[1]; }, 1e-10},
                            });
  expectScales(fields, eph, table);
  // BeiDou week 844, toe in BeiDou time: 14 s later in GPS time.
  EXPECT_EQ(eph.toeWeek, streamWeek);
  EXPECT_EQ(eph.toeSeconds, toe + 14);
  EXPECT_EQ(eph.tocSeconds, toe + 14);
}

TEST(RTCM3Ephemeris, WeeksPlacedByTheStreamsTime) {
  struct {
    const char* name;
    int week;  // of the stream
    double seconds;
    int toeField;  // toe as sent, s
    int toeWeek;   // where it belongs
  } cases[] = {
      {"the stream's week", streamWeek, streamSeconds, toe, streamWeek},
      // Sent at the end of a week, referring to the start of the next one.
      {"toe in the next week", streamWeek, 604800 - 600, 3600, streamWeek + 1},
      // Sent just after a week's turn, still with the last week's toe.
      {"toe in the last week", streamWeek + 1, 300, 604800 - 3600, streamWeek},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kteEphemeris eph;
    // GPS: the week modulo 1024, the stream's week or the one before.
    Enc::Fields gps = Enc::gps(5, streamWeek % 1024, c.toeField);
    ASSERT_EQ(decode(1019, gps, eph, streamTime(c.week, c.seconds)), RTCM3Ephemeris::decoded);
    EXPECT_EQ(eph.toeWeek, c.toeWeek);
    EXPECT_EQ(eph.toeSeconds, c.toeField);
    EXPECT_EQ(eph.receivedWeek, c.week);
    EXPECT_EQ(eph.receivedSeconds, c.seconds);
  }
  // BeiDou 14 s before the end of its week is the start of the next GPS week.
  kteEphemeris eph;
  ASSERT_EQ(decode(1042, Enc::beidou(7, streamWeek - 1356, 604800 - 8), eph, streamTime(streamWeek, 604000)),
            RTCM3Ephemeris::decoded);
  EXPECT_EQ(eph.toeWeek, streamWeek + 1);
  EXPECT_EQ(eph.toeSeconds, 6);
}

TEST(RTCM3Ephemeris, ImplausibleSetsRefused) {
  struct {
    const char* name;
    int type;
    std::function<Enc::Fields()> fields;
  } cases[] = {
      {"week three weeks off", 1019, [] { return Enc::gps(5, (streamWeek + 3) % 1024, toe); }},
      {"toe two days from the stream", 1019, [] { return Enc::gps(5, streamWeek % 1024, toe + 2 * 86400); }},
      {"no orbit at all (sqrt(A) 0)", 1045,
       [] {
         Enc::Fields f = Enc::galileo(false, 11, streamWeek - 1024, toe);
         Enc::value(f, "sqrtA") = 0;
         return f;
       }},
      {"beyond any navigation orbit", 1042,
       [] {
         Enc::Fields f = Enc::beidou(7, streamWeek - 1356, toe);
         Enc::value(f, "sqrtA") = 0xFFFFFFFFLL;  // sqrt(A) 8192: 67000 km
         return f;
       }},
      {"perigee inside the Earth", 1046,
       [] {
         Enc::Fields f = Enc::galileo(true, 11, streamWeek - 1024, toe);
         Enc::value(f, "sqrtA") = 3000LL << 19;             // A 9000 km
         Enc::value(f, "e") = int64_t(0.3 * 8589934592.0);  // perigee 6300 km
         return f;
       }},
      {"GPS PRN 0", 1019, [] { return Enc::gps(0, streamWeek % 1024, toe); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kteEphemeris eph;
    EXPECT_EQ(decode(c.type, c.fields(), eph), RTCM3Ephemeris::implausible);
  }
  kteEphemeris eph;
  // A message shorter than its fields.
  QByteArray payload = Enc::payload(1019, Enc::gps(5, streamWeek % 1024, toe));
  payload.chop(2);
  const QByteArray frame = kteRtcm3Encoder::frame(payload);
  QByteArray why;
  EXPECT_EQ(RTCM3Ephemeris::decode(reinterpret_cast<const unsigned char*>(frame.constData()), frame.size(),
                                   streamTime(), eph, why),
            RTCM3Ephemeris::malformed);
}

class RTCM3EphemerisStream : public ::testing::Test {
 protected:
  void SetUp() override {
    kteClock::setFixed(kteGpsTime::toUtc(streamWeek, streamSeconds));
    decoder.setMessageSink([this](const QByteArray& text) { messages << text; });
  }
  void TearDown() override { kteClock::reset(); }
  void feed(const QByteArray& bytes) {
    QByteArray copy = bytes;
    decoder.Decode(copy.data(), copy.size());
  }
  RTCM3Decoder decoder;
  QList<QByteArray> messages;
};

TEST_F(RTCM3EphemerisStream, EachSetHandedOutOnceWithItsFrame) {
  const QByteArray inav = kteRtcm3Encoder::frame(Enc::payload(1046, Enc::galileo(true, 11, streamWeek - 1024, toe)));
  const QByteArray fnav = kteRtcm3Encoder::frame(Enc::payload(1045, Enc::galileo(false, 11, streamWeek - 1024, toe)));
  Enc::Fields next = Enc::galileo(true, 11, streamWeek - 1024, toe + 600);
  Enc::value(next, "iodnav") = 88;
  const QByteArray inavNext = kteRtcm3Encoder::frame(Enc::payload(1046, next));
  const QByteArray gps = kteRtcm3Encoder::frame(Enc::payload(1019, Enc::gps(5, streamWeek % 1024, toe)));

  // Repeats of a set, the F/NAV set of the same issue (a record of its own), a new issue.
  feed(inav + inav + fnav + gps + inav + gps);
  std::vector<kteEphemeris> sets;
  ASSERT_TRUE(decoder.takeEphemerides(sets));
  // The next issue, split across reads, then the older set once more: nothing new.
  feed(inavNext.left(10));
  feed(inavNext.mid(10) + inav);
  ASSERT_TRUE(decoder.takeEphemerides(sets));

  ASSERT_EQ(sets.size(), 4u);
  EXPECT_EQ(sets[0].frame, inav);
  EXPECT_EQ(sets[1].frame, fnav);
  EXPECT_EQ(sets[2].frame, gps);
  EXPECT_EQ(sets[3].frame, inavNext);
  EXPECT_EQ(sets[3].iode, 88);
  EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').constData();
  std::vector<kteEphemeris> none;
  ASSERT_TRUE(decoder.takeEphemerides(none));
  EXPECT_TRUE(none.empty());
}

TEST_F(RTCM3EphemerisStream, RefusedSetsSaidAtTheFirstAndTenthTime) {
  // A GLONASS ephemeris without an orbit (all zero), twelve times.
  const QByteArray bad = kteRtcm3Encoder::frame(kteRtcm3Encoder::glonassEphemeris(3, 1));
  for (int i = 0; i < 12; ++i) {
    feed(bad);
  }
  std::vector<kteEphemeris> sets;
  ASSERT_TRUE(decoder.takeEphemerides(sets));
  EXPECT_TRUE(sets.empty());
  ASSERT_EQ(messages.size(), 2) << messages.join('\n').constData();
  EXPECT_TRUE(messages[0].startsWith("Ephemeris message 1020 dropped: ")) << messages[0].constData();
  EXPECT_TRUE(messages[1].endsWith("(10 dropped so far)")) << messages[1].constData();
}

}  // namespace
