#include "RTCM3Time.h"

#include <QDate>

#include "kteClock.h"
#include "kteGpsTime.h"

namespace {
// 1980-01-06 00:00 UTC, when GPS time began, in ms since 1970-01-01.
constexpr int64_t gpsStartUtcMs = 315964800000LL;
constexpr int64_t glonassAheadOfUtcMs = 3 * 3600 * 1000LL;
// 1970-01-01 as a Julian day.
constexpr qint64 unixEpochJulianDay = 2440588;

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) {
    --q;
  }
  return q;
}

int64_t distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

// GPS - UTC of one UTC day, in ms; empty (from > to) until a day has been asked about. Trivial,
// so that each thread's copy needs no construction.
struct DayOffset {
  int64_t from;  // the day's first ms
  int64_t to;    // the next day's first ms
  int64_t gpsMinusUtcMs;
};
thread_local DayOffset lastDay{1, 0, 0};
}  // namespace

void rtcm3Now(int64_t& utcMs, int64_t& gpsMs) {
  utcMs = kteClock::nowMs();
  gpsMs = rtcm3GpsFromUtc(utcMs);
}

int64_t rtcm3GpsFromUtc(int64_t utcMs) {
  if (utcMs < lastDay.from || utcMs >= lastDay.to) {
    const int64_t dayNumber = floorDiv(utcMs, rtcm3MsPerDay);
    const QDate day = QDate::fromJulianDay(unixEpochJulianDay + dayNumber);
    lastDay.from = dayNumber * rtcm3MsPerDay;
    lastDay.to = lastDay.from + rtcm3MsPerDay;
    lastDay.gpsMinusUtcMs = int64_t{kteGpsTime::gpsMinusUtc(day.year(), day.month(), day.day())} * 1000;
  }
  return utcMs - gpsStartUtcMs + lastDay.gpsMinusUtcMs;
}

int64_t rtcm3NearestWeek(int64_t clockGpsMs, int64_t msOfWeek) {
  const int64_t weekStart = floorDiv(clockGpsMs, rtcm3MsPerWeek) * rtcm3MsPerWeek;
  int64_t best = weekStart + msOfWeek;
  for (int64_t candidate : {best - rtcm3MsPerWeek, best + rtcm3MsPerWeek}) {
    if (distance(candidate, clockGpsMs) < distance(best, clockGpsMs)) {
      best = candidate;
    }
  }
  return best;
}

int64_t rtcm3NearestGlonassDay(int64_t referenceUtcMs, int64_t msOfDay, int64_t collectingGpsMs) {
  // The time of day is what a GLONASS clock reads: UTC + 3 h counted from its midnight, so the
  // UTC instant is that midnight plus the reading; GPS time follows from the UTC day it falls on.
  const int64_t midnightUtc =
      floorDiv(referenceUtcMs + glonassAheadOfUtcMs, rtcm3MsPerDay) * rtcm3MsPerDay - glonassAheadOfUtcMs;
  int64_t bestUtc = midnightUtc + msOfDay;
  for (int64_t candidate : {bestUtc - rtcm3MsPerDay, bestUtc + rtcm3MsPerDay}) {
    if (distance(candidate, referenceUtcMs) < distance(bestUtc, referenceUtcMs)) {
      bestUtc = candidate;
    }
  }
  const int64_t gps = rtcm3GpsFromUtc(bestUtc);
  // Within the first second of a UTC day that began with a new leap second, the reading may as
  // well be the inserted second, one second earlier in GPS time.
  const int64_t secondBefore = bestUtc - 1000;
  if (collectingGpsMs == gps - 1000 && rtcm3GpsFromUtc(secondBefore) == gps - 2000) {
    return gps - 1000;
  }
  return gps;
}
