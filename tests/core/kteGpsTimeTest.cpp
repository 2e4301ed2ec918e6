// GPS time from the clock: the leap seconds of the table, and weeks that begin by GPS, not UTC.
#include <gtest/gtest.h>

#include <QDateTime>

#include "kteClock.h"
#include "kteGpsTime.h"

namespace {

QDateTime iso(const char* text) { return QDateTime::fromString(text, Qt::ISODateWithMs); }

TEST(GpsTime, GpsMinusUtcChangesAtTheEndOfEachLeapSecondDay) {
  struct {
    const char* instant;
    int gpsMinusUtc;
  } cases[] = {
      {"1980-01-06T00:00:00Z", 0},      {"1981-06-30T23:59:59.999Z", 0},
      {"1981-07-01T00:00:00Z", 1},  // the table's first row
      {"2005-12-31T12:00:00Z", 13},     {"2006-01-01T00:00:00Z", 14},
      {"2016-12-31T23:59:59.999Z", 17}, {"2017-01-01T00:00:00Z", 18},       // its last row
      {"2030-06-15T00:00:00Z", 18},     {"2017-01-01T02:00:00+03:00", 17},  // judged by the UTC day, 2016-12-31
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kteGpsTime::gpsMinusUtc(iso(c.instant)), c.gpsMinusUtc) << c.instant;
  }
}

struct UtcCase {
  const char* utc;
  int week;
  double seconds;
};

class GpsFromUtc : public ::testing::TestWithParam<UtcCase> {};

TEST_P(GpsFromUtc, IsUtcPlusTheLeapSecondsInTheGpsWeekFrame) {
  const UtcCase& c = GetParam();
  const QDateTime utc = iso(c.utc);
  int week = -1;
  double seconds = -1;
  kteGpsTime::fromUtc(utc, week, seconds);
  EXPECT_EQ(week, c.week);
  EXPECT_DOUBLE_EQ(seconds, c.seconds);
  // And back: the GPS calendar reads the UTC instant plus the leap seconds.
  EXPECT_EQ(kteGpsTime::toDateTime(week, seconds), utc.addSecs(kteGpsTime::gpsMinusUtc(utc)));
  EXPECT_EQ(kteGpsTime::toUtc(week, seconds), utc);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GpsFromUtc,
    ::testing::Values(UtcCase{"1980-01-06T00:00:00.000Z", 0, 0.0}, UtcCase{"1981-06-30T23:59:59.000Z", 77, 259199.0},
                      UtcCase{"1981-07-01T00:00:00.000Z", 77, 259201.0},  // the inserted second is skipped
                      // Saturday 2016-12-31 UTC: its last seconds are already Sunday, week 1930, by GPS.
                      UtcCase{"2016-12-31T23:59:40.000Z", 1929, 604797.0},
                      UtcCase{"2016-12-31T23:59:59.000Z", 1930, 16.0}, UtcCase{"2017-01-01T00:00:00.000Z", 1930, 18.0},
                      // The week rolls over 18 s before UTC midnight.
                      UtcCase{"2024-12-14T23:59:41.500Z", 2344, 604799.5},
                      UtcCase{"2024-12-14T23:59:42.000Z", 2345, 0.0}));

TEST(GpsTime, TheInsertedLeapSecondComesBackAsTheUtcSecondAfterIt) {
  // GPS 2017-01-01 00:00:17 is 2016-12-31 23:59:60 UTC.
  EXPECT_EQ(kteGpsTime::toUtc(1930, 17.5), iso("2017-01-01T00:00:00.500Z"));
}

TEST(GpsTime, NowIsTheClockPlusTheLeapSeconds) {
  kteClock::setFixed(iso("2024-03-13T11:59:42.250Z"));
  int week = 0;
  double seconds = 0;
  kteGpsTime::now(week, seconds);
  kteClock::reset();
  EXPECT_EQ(week, 2305);
  EXPECT_DOUBLE_EQ(seconds, 302400.25);  // Wednesday 12:00:00.25 GPS
}

// The clock's GPS time takes its leap seconds from milliseconds, not from a calendar day: on
// either side of each midnight where the count changes it agrees with the day-based conversion.
TEST(GpsTime, NowChangesItsLeapSecondsAtTheSameMidnightsAsTheDayBasedConversion) {
  for (const char* utc : {"1975-05-01T12:00:00.000Z", "1981-06-30T23:59:59.999Z", "1981-07-01T00:00:00.000Z",
                          "1998-12-31T23:59:59.999Z", "1999-01-01T00:00:00.000Z", "2016-12-31T23:59:59.999Z",
                          "2017-01-01T00:00:00.000Z", "2031-08-01T06:00:00.000Z"}) {
    kteClock::setFixed(iso(utc));
    int week = 0, expectedWeek = 0;
    double seconds = 0, expectedSeconds = 0;
    kteGpsTime::now(week, seconds);
    kteGpsTime::fromUtc(iso(utc), expectedWeek, expectedSeconds);
    EXPECT_EQ(week, expectedWeek) << utc;
    EXPECT_DOUBLE_EQ(seconds, expectedSeconds) << utc;
  }
  kteClock::reset();
}

}  // namespace
