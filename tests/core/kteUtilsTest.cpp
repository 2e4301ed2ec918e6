/*
 * Checks conversions between calendar time and GPS week plus seconds in both directions, and the
 * expansion of environment references in paths. The two time tests run once per row of their
 * tables; the current time is read from a clock pinned to the row's instant, so results do not
 * depend on the day of the run. The path test sets up its own environment variables before it
 * walks its cases.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "kteClock.h"
#include "kteUtils.h"

namespace {

struct GpsToDateCase {
  int week;
  double seconds;
  const char* expected;  // yyyy-MM-dd hh:mm:ss.zzz
};

class DateAndTimeFromGPSweek : public ::testing::TestWithParam<GpsToDateCase> {};

// No leap seconds are taken off: week 1430 with 345600.5 s is four days and half a second after
// Sunday 2007-06-03, giving 2007-06-07 00:00:00.500.
TEST_P(DateAndTimeFromGPSweek, GivesTheGpsCalendarDateAndTime) {
  const GpsToDateCase& c = GetParam();
  EXPECT_EQ(dateAndTimeFromGPSweek(c.week, c.seconds).toString("yyyy-MM-dd hh:mm:ss.zzz").toStdString(), c.expected);
}

// Milliseconds are truncated, not rounded; 59.6 is 59.59999... in binary and must stay .600.
INSTANTIATE_TEST_SUITE_P(Cases, DateAndTimeFromGPSweek,
                         ::testing::Values(GpsToDateCase{0, 0.0, "1980-01-06 00:00:00.000"},
                                           GpsToDateCase{1430, 345600.5, "2007-06-07 00:00:00.500"},
                                           GpsToDateCase{0, 0.9999, "1980-01-06 00:00:00.999"},
                                           GpsToDateCase{0, 59.6, "1980-01-06 00:00:59.600"},
                                           GpsToDateCase{1599, 604799.5, "2010-09-04 23:59:59.500"},
                                           GpsToDateCase{2345, 86400.0, "2024-12-16 00:00:00.000"}));

// The week follows GPS time, not the UTC date: 2016-12-31 23:59:50 plus 17 leap seconds is already
// Sunday 00:00:07, so week 1930 begins with 7 s.
struct ClockCase {
  const char* utc;  // ISO, UTC
  int week;
  double seconds;
};

class CurrentGpsTime : public ::testing::TestWithParam<ClockCase> {
 protected:
  // Runs after a failed case too, so a pinned time cannot leak into later tests.
  void TearDown() override { kteClock::reset(); }
};

TEST_P(CurrentGpsTime, ReadsTheClockAsGpsTime) {
  const ClockCase& c = GetParam();
  kteClock::setFixed(QDateTime::fromString(c.utc, Qt::ISODateWithMs).toUTC());
  // No row expects -1, so outputs left unwritten fail the case.
  int week = -1;
  double seconds = -1;
  currentGpsTime(week, seconds);
  EXPECT_EQ(week, c.week);
  EXPECT_NEAR(seconds, c.seconds, 1e-6);
}

// GPS time runs ahead of the UTC clock by the leap seconds: none in 1980, 14 s in 2007, 15 s in
// 2011, 18 s since 2017.
INSTANTIATE_TEST_SUITE_P(Cases, CurrentGpsTime,
                         ::testing::Values(ClockCase{"1980-01-06T00:00:00.000Z", 0, 0.0},
                                           ClockCase{"1980-01-12T23:59:59.999Z", 0, 604799.999},  // Saturday: same week
                                           ClockCase{"1980-01-13T00:00:00.000Z", 1, 0.0},
                                           ClockCase{"2007-06-07T00:00:00.500Z", 1430, 345614.5},
                                           ClockCase{"2011-01-15T02:27:30.000Z", 1618, 527265.0},
                                           ClockCase{"2016-12-31T23:59:50.000Z", 1930, 7.0},  // Sunday by GPS
                                           ClockCase{"2017-01-01T00:00:00.000Z", 1930, 18.0}));

TEST(ExpandEnvVar, ReplacesOneReferenceAndLeavesOtherPathsAlone) {
  qputenv("KTE_TEST_DIR", "/data/kte");
  // The value is itself a reference, which would show a second expansion pass.
  qputenv("KTE_SELF", "${KTE_TEST_DIR}");
  // Unset explicitly, so the case expecting an empty replacement holds in any environment.
  qunsetenv("KTE_NO_SUCH_VAR");
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"${KTE_TEST_DIR}/rinex", "/data/kte/rinex"},
      {"/a/${KTE_TEST_DIR}/b/${KTE_TEST_DIR}", "/a//data/kte/b//data/kte"},
      {"${KTE_SELF}/y", "${KTE_TEST_DIR}/y"},  // a value is inserted as it is, never expanded again
      {"${KTE_NO_SUCH_VAR}/x", "/x"},
      {"/plain/path", "/plain/path"},
      {"$HOME/x", "$HOME/x"},
      {"${}", "${}"},
      {"", ""},
  };
  for (const auto& c : cases) {
    QString path = c.in;
    // Rewrites its argument in place, hence a fresh string per case.
    expandEnvVar(path);
    EXPECT_EQ(path.toStdString(), c.out) << c.in;
  }
}

}  // namespace
