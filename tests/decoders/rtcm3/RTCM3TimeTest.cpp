// Epoch times of RTCM 3 messages (time of week, GLONASS time of day) placed in GPS time: in the
// week or day nearest to the clock, before or after it, with the leap seconds of the table.
#include <gtest/gtest.h>

#include <QDateTime>
#include <cmath>

#include "RTCM3Time.h"
#include "kteGpsTime.h"

namespace {

int64_t gpsMs(int week, double seconds) { return int64_t{week} * rtcm3MsPerWeek + std::llround(seconds * 1000); }
int64_t utcMsOf(int week, double seconds) { return kteGpsTime::toUtc(week, seconds).toMSecsSinceEpoch(); }
int64_t utcMs(const char* iso) { return QDateTime::fromString(iso, Qt::ISODate).toMSecsSinceEpoch(); }

TEST(RTCM3Time, GpsTimeOfUtcAddsTheLeapSecondsOfItsUtcDay) {
  struct Case {
    const char* utc;
    int week;
    double seconds;
  };
  const Case cases[] = {
      {"1980-01-06T00:00:00Z", 0, 0},         {"1980-01-05T23:59:59Z", -1, 604799},  // before GPS time began
      {"2011-01-15T02:26:43Z", 1618, 527218},                                        // 15 s
      {"2016-12-31T23:59:59Z", 1930, 16},  // 17 s on the last day before the leap second
      {"2017-01-01T00:00:00Z", 1930, 18},  // 18 s after it
      {"2024-03-13T11:59:42Z", 2305, 302400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rtcm3GpsFromUtc(utcMs(c.utc)), gpsMs(c.week, c.seconds)) << c.utc;
  }
}

struct WeekCase {
  const char* name;
  int clockWeek;
  double clockSecond;
  int64_t msOfWeek;
  int week;  // where the epoch belongs
};
void PrintTo(const WeekCase& c, std::ostream* os) { *os << c.name; }
class NearestWeek : public ::testing::TestWithParam<WeekCase> {};

TEST_P(NearestWeek, PlacesTheTimeOfWeekNearestToTheClock) {
  const WeekCase& c = GetParam();
  EXPECT_EQ(rtcm3NearestWeek(gpsMs(c.clockWeek, c.clockSecond), c.msOfWeek), c.week * rtcm3MsPerWeek + c.msOfWeek);
}

INSTANTIATE_TEST_SUITE_P(Cases, NearestWeek,
                         ::testing::Values(WeekCase{"sameSecond", 2305, 302400, 302400000, 2305},
                                           // A stream lagging the clock by a minute across the start of a week belongs
                                           // to the week before the clock's, and one running ahead to the week after.
                                           WeekCase{"lagAcrossWeekStart", 2306, 30, 604770000, 2305},
                                           WeekCase{"leadAcrossWeekStart", 2305, 604770, 30000, 2306},
                                           WeekCase{"threeDaysBehind", 2305, 302400, 40000000, 2305},
                                           WeekCase{"threeDaysAhead", 2305, 302400, 560000000, 2305},
                                           WeekCase{"weekZero", 0, 10, 0, 0}),
                         [](const ::testing::TestParamInfo<WeekCase>& info) { return info.param.name; });

struct GlonassTimeCase {
  const char* name;
  int clockWeek;
  double clockSecond;  // GPS time of the clock
  int msOfDay;         // GLONASS epoch, ms of its day (UTC + 3 h)
  int week;
  double second;  // GPS time of that epoch
};
void PrintTo(const GlonassTimeCase& c, std::ostream* os) { *os << c.name; }
class GlonassEpoch : public ::testing::TestWithParam<GlonassTimeCase> {};

TEST_P(GlonassEpoch, LandsOnItsGpsSecond) {
  const GlonassTimeCase& c = GetParam();
  EXPECT_EQ(rtcm3NearestGlonassDay(utcMsOf(c.clockWeek, c.clockSecond), c.msOfDay), gpsMs(c.week, c.second));
}

// Expected values worked out from the calendar: GPS = UTC + (GPS - UTC), GLONASS = UTC + 3 h.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlonassEpoch,
    ::testing::Values(
        // 2011-01-15 02:26:45 UTC, GPS - UTC 15 s: the javad recording.
        GlonassTimeCase{"sameSecond", 1618, 527220, 19605000, 1618, 527220},
        GlonassTimeCase{"clockHalfAMinuteBehind", 1618, 527190, 19605000, 1618, 527220},
        GlonassTimeCase{"withMilliseconds", 1618, 527220, 19605200, 1618, 527220.2},
        // 2024-03-14 00:00:10 in GLONASS time while the clock still reads 23:59:50 of the day before.
        GlonassTimeCase{"justAfterMidnight", 2305, 334808, 10000, 2305, 334828},
        GlonassTimeCase{"justBeforeMidnight", 2305, 334828, 86390000, 2305, 334808},
        // Ten minutes across midnight, either way.
        GlonassTimeCase{"tenMinutesLateAcrossMidnight", 2305, 335400, 86000000, 2305, 334418},
        GlonassTimeCase{"tenMinutesEarlyAcrossMidnight", 2305, 334218, 400000, 2305, 335218},
        // Sunday 2024-03-17 00:00:18 GPS is 03:00:00 GLONASS time: the GPS week begins.
        GlonassTimeCase{"intoTheNextWeek", 2305, 604790, 10800000, 2306, 18},
        GlonassTimeCase{"backIntoTheLastWeek", 2306, 5, 10780000, 2305, 604798},
        // Around the leap second at the end of 2016 (GPS - UTC 17 s, then 18 s).
        GlonassTimeCase{"before2017Leap", 1929, 561617, 54000000, 1929, 561617},
        GlonassTimeCase{"after2017Leap", 1930, 43218, 54000000, 1930, 43218},
        GlonassTimeCase{"acrossTheLeapSecond", 1930, 16, 10800000, 1930, 18},
        GlonassTimeCase{"lastSecondBeforeTheLeapSecond", 1930, 18, 10799000, 1930, 16},
        GlonassTimeCase{"after2012Leap", 1695, 43216, 54000000, 1695, 43216},
        GlonassTimeCase{"in2005", 1325, 302413, 54000000, 1325, 302413}),
    [](const ::testing::TestParamInfo<GlonassTimeCase>& info) { return info.param.name; });

// Around the leap seconds inserted at the end of 2015-06-30 (GPS - UTC 16 s, then 17 s) and
// 2016-12-31 (17 s, then 18 s), at GLONASS times of day on both sides of Moscow midnight (21:00
// UTC) and of the leap second (03:00 Moscow), the clock on the epoch, behind it or ahead of it.
// Each epoch takes GPS - UTC of its own instant. The inserted second reads 02:59:60, the same
// milliseconds of day as the 03:00:00 after it: the GPS epoch it comes with tells them apart.
struct LeapCase {
  const char* name;
  const char* clockUtc;
  int msOfDay;
  double collecting;  // GPS second of week of the epoch being collected in the week below; -1: none
  int week;
  double second;  // GPS time of the GLONASS epoch
};
void PrintTo(const LeapCase& c, std::ostream* os) { *os << c.name; }
class GlonassLeapSecond : public ::testing::TestWithParam<LeapCase> {};

TEST_P(GlonassLeapSecond, TakesTheLeapSecondsInForceAtTheEpoch) {
  const LeapCase& c = GetParam();
  const int64_t collecting = c.collecting < 0 ? 0 : gpsMs(c.week, c.collecting);
  EXPECT_EQ(rtcm3NearestGlonassDay(utcMs(c.clockUtc), c.msOfDay, collecting), gpsMs(c.week, c.second));
}

// Expected values from the calendar: GPS = UTC + GPS - UTC of that instant; GLONASS = UTC + 3 h.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlonassLeapSecond,
    ::testing::Values(
        // 2016-12-31 (Saturday of week 1929) into 2017-01-01 (Sunday, week 1930).
        LeapCase{"lastGlonassSecondOf2016", "2016-12-31T20:59:59Z", 86399000, -1, 1929, 594016},
        LeapCase{"glonassMidnightBeforeTheLeap", "2016-12-31T21:00:00Z", 0, -1, 1929, 594017},
        LeapCase{"glonassMidnightClockBehind", "2016-12-31T20:59:30Z", 10000, -1, 1929, 594027},
        LeapCase{"glonassMidnightClockAhead", "2016-12-31T21:00:30Z", 86390000, -1, 1929, 594007},
        LeapCase{"lastSecondBeforeTheLeap", "2016-12-31T23:59:59Z", 10799000, -1, 1930, 16},
        LeapCase{"lastSecondBeforeTheLeapClockAhead", "2017-01-01T00:01:00Z", 10799000, -1, 1930, 16},
        LeapCase{"theLeapSecondWithItsGpsEpoch", "2017-01-01T00:00:00Z", 10800000, 17, 1930, 17},
        LeapCase{"theLeapSecondWithMilliseconds", "2017-01-01T00:00:00Z", 10800500, 17.5, 1930, 17.5},
        LeapCase{"secondAfterTheLeapWithItsGpsEpoch", "2017-01-01T00:00:00Z", 10800000, 18, 1930, 18},
        LeapCase{"secondAfterTheLeapWithoutGpsEpoch", "2017-01-01T00:00:00Z", 10800000, -1, 1930, 18},
        LeapCase{"secondAfterTheLeapWithAnOlderGpsEpoch", "2017-01-01T00:00:00Z", 10800000, 16, 1930, 18},
        LeapCase{"twoSecondsAfterTheLeapClockBehind", "2016-12-31T23:59:00Z", 10801000, -1, 1930, 19},
        LeapCase{"noonAfterTheLeap", "2017-01-01T12:00:00Z", 54000000, -1, 1930, 43218},
        LeapCase{"lastGlonassSecondOfTheLeapDay", "2017-01-01T20:59:59Z", 86399000, -1, 1930, 75617},
        LeapCase{"nextGlonassMidnight", "2017-01-01T21:00:00Z", 0, -1, 1930, 75618},
        LeapCase{"nextGlonassMidnightClockElevenHoursBehind", "2017-01-01T10:00:00Z", 0, -1, 1930, 75618},
        // 2015-06-30 (Tuesday of week 1851) into 2015-07-01.
        LeapCase{"lastGlonassSecondOf20150630", "2015-06-30T20:59:59Z", 86399000, -1, 1851, 248415},
        LeapCase{"glonassMidnightBefore2015Leap", "2015-06-30T21:00:00Z", 0, -1, 1851, 248416},
        LeapCase{"lastSecondBefore2015Leap", "2015-06-30T23:59:59Z", 10799000, -1, 1851, 259215},
        LeapCase{"the2015LeapSecondWithItsGpsEpoch", "2015-07-01T00:00:00Z", 10800000, 259216, 1851, 259216},
        LeapCase{"secondAfter2015Leap", "2015-07-01T00:00:00Z", 10800000, -1, 1851, 259217},
        LeapCase{"noonAfter2015Leap", "2015-07-01T12:00:00Z", 54000000, -1, 1851, 302417},
        // 2016-07-01 00:00:00 UTC (Friday of week 1903, GPS - UTC 17 s) came without a leap second:
        // an epoch one second before is no reason to move the reading there.
        LeapCase{"noLeapSecondAtThisMidnight", "2016-07-01T00:00:00Z", 10800000, 432016, 1903, 432017}),
    [](const ::testing::TestParamInfo<LeapCase>& info) { return info.param.name; });

// One stream's epochs second by second, each placed against a clock that runs 60 s behind or
// ahead of it, across a GLONASS midnight (21:00 UTC) and across the end of a GPS week: every
// epoch lands on the GPS second of its UTC instant.
TEST(RTCM3Time, EpochAfterEpochWithTheClockAMinuteOffAcrossMidnightAndTheWeekEnd) {
  // Also across the GLONASS midnight and the leap second of the last day of 2016.
  const char* spanStarts[] = {"2024-03-13T20:55:00Z", "2024-03-16T23:55:00Z", "2016-12-31T20:55:00Z",
                              "2016-12-31T23:55:00Z"};
  for (const char* start : spanStarts) {
    const QDateTime from = QDateTime::fromString(start, Qt::ISODate);
    for (int lag : {60, -60}) {
      for (int i = 0; i < 600; ++i) {
        const QDateTime utc = from.addSecs(i);
        const int64_t clockUtc = utc.addSecs(lag).toMSecsSinceEpoch();
        const int64_t expected = rtcm3GpsFromUtc(utc.toMSecsSinceEpoch());
        const int msOfDay = utc.addSecs(3 * 3600).time().msecsSinceStartOfDay();
        ASSERT_EQ(rtcm3NearestGlonassDay(clockUtc, msOfDay), expected) << utc.toString(Qt::ISODate).toStdString();
        ASSERT_EQ(rtcm3NearestWeek(rtcm3GpsFromUtc(clockUtc), expected % rtcm3MsPerWeek), expected)
            << utc.toString(Qt::ISODate).toStdString();
      }
    }
  }
}

}  // namespace
