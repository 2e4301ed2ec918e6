// Leap seconds and calendar that place GLONASS epochs (UTC + 3 h) at their GPS second.
#include <gtest/gtest.h>

#include <QDateTime>

#include "RTCM3Time.h"
#include "kteGpsTime.h"

namespace {

struct LeapCase {
  int year, month, day;
  int gpsMinusUtc;
};

TEST(RTCM3Time, GpsMinusUtcOnEachSideOfEveryRecentLeapSecond) {
  const LeapCase cases[] = {
      {1980, 1, 1, 0},  {1981, 6, 30, 0},   {1981, 7, 1, 1},   {2005, 12, 31, 13}, {2006, 1, 1, 14}, {2008, 12, 31, 14},
      {2009, 1, 1, 15}, {2012, 6, 30, 15},  {2012, 7, 1, 16},  {2015, 6, 30, 16},  {2015, 7, 1, 17}, {2016, 12, 31, 17},
      {2017, 1, 1, 18}, {2016, 12, 32, 18}, {2016, 13, 1, 18}, {2030, 6, 15, 18},
  };
  for (const LeapCase& c : cases) {
    EXPECT_EQ(gnumleap(c.year, c.month, c.day), c.gpsMinusUtc) << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(RTCM3Time, LeapYears) {
  const int cases[][3] = {{2000, 0, 1}, {2000, 2, 1}, {2000, 3, 0}, {1900, 0, 0}, {2100, 2, 0},
                          {2024, 2, 1}, {2024, 1, 0}, {2023, 0, 0}, {2023, 2, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(longyear(c[0], c[1]), c[2]) << c[0] << " month " << c[1];
  }
}

struct GlonassTimeCase {
  const char* name;
  int clockWeek, clockSecond;  // GPS time the stream has reached so far
  int msOfDay;                 // GLONASS epoch, ms of its day (UTC + 3 h)
  int week, second;            // GPS time of that epoch
};

void PrintTo(const GlonassTimeCase& c, std::ostream* os) { *os << c.name; }

class GlonassEpoch : public ::testing::TestWithParam<GlonassTimeCase> {};

TEST_P(GlonassEpoch, LandsOnItsGpsSecond) {
  const GlonassTimeCase& c = GetParam();
  int week = c.clockWeek, second = c.clockSecond;
  updatetime(week, second, c.msOfDay);
  EXPECT_EQ(week, c.week);
  EXPECT_EQ(second, c.second);
}

// Expected values worked out from the calendar: GPS = UTC + (GPS - UTC), GLONASS = UTC + 3 h.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlonassEpoch,
    ::testing::Values(
        // 2011-01-15 02:26:45 UTC, GPS - UTC 15 s: the javad recording.
        GlonassTimeCase{"sameSecond", 1618, 527220, 19605000, 1618, 527220},
        GlonassTimeCase{"clockHalfAMinuteBehind", 1618, 527190, 19605000, 1618, 527220},
        // 2024-03-14 00:00:10 in GLONASS time while the clock still reads 23:59:50 of the day before.
        GlonassTimeCase{"justAfterMidnight", 2305, 334808, 10000, 2305, 334828},
        GlonassTimeCase{"justBeforeMidnight", 2305, 334828, 86390000, 2305, 334808},
        // Sunday 2024-03-17 00:00:18 GPS is 03:00:00 GLONASS time: the GPS week begins.
        GlonassTimeCase{"intoTheNextWeek", 2305, 604790, 10800000, 2306, 18},
        GlonassTimeCase{"backIntoTheLastWeek", 2306, 5, 10780000, 2305, 604798},
        // Around the leap second at the end of 2016 (GPS - UTC 17 s, then 18 s).
        GlonassTimeCase{"before2017Leap", 1929, 561617, 54000000, 1929, 561617},
        GlonassTimeCase{"after2017Leap", 1930, 43218, 54000000, 1930, 43218},
        GlonassTimeCase{"acrossTheLeapSecond", 1930, 16, 10800000, 1930, 18},
        GlonassTimeCase{"after2012Leap", 1695, 43216, 54000000, 1695, 43216},
        GlonassTimeCase{"in2005", 1325, 302413, 54000000, 1325, 302413}),
    [](const ::testing::TestParamInfo<GlonassTimeCase>& info) { return info.param.name; });

}  // namespace

namespace {

// One stream's GLONASS epochs second by second, each placed from the GPS time of the one before
// as the parser does, across a GLONASS midnight (21:00 UTC) and across the end of a GPS week:
// every epoch lands on the GPS second of its UTC instant.
TEST(RTCM3Time, EpochAfterEpochAcrossGlonassMidnightAndTheWeekEnd) {
  const char* spanStarts[] = {"2024-03-13T20:55:00Z", "2024-03-16T23:55:00Z"};
  for (const char* start : spanStarts) {
    const QDateTime from = QDateTime::fromString(start, Qt::ISODate);
    int week = 0;
    double gpsSeconds = 0;
    kteGpsTime::fromUtc(from.addSecs(-1), week, gpsSeconds);
    int second = static_cast<int>(gpsSeconds);
    for (int i = 0; i < 600; ++i) {
      const QDateTime utc = from.addSecs(i);
      updatetime(week, second, utc.addSecs(3 * 3600).time().msecsSinceStartOfDay());
      int expectedWeek = 0;
      kteGpsTime::fromUtc(utc, expectedWeek, gpsSeconds);
      ASSERT_EQ(week, expectedWeek) << utc.toString(Qt::ISODate).toStdString();
      ASSERT_EQ(second, static_cast<int>(gpsSeconds)) << utc.toString(Qt::ISODate).toStdString();
    }
  }
}

}  // namespace
