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
}  // namespace

void rtcm3Now(int64_t& utcMs, int64_t& gpsMs) {
  utcMs = kteClock::nowMs();
  gpsMs = rtcm3GpsFromUtc(utcMs);
}

int64_t rtcm3GpsFromUtc(int64_t utcMs) {
  const QDate day = QDate::fromJulianDay(unixEpochJulianDay + floorDiv(utcMs, rtcm3MsPerDay));
  return utcMs - gpsStartUtcMs + int64_t{kteGpsTime::gpsMinusUtc(day.year(), day.month(), day.day())} * 1000;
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

int64_t rtcm3NearestGlonassDay(int64_t clockUtcMs, int64_t msOfDay) {
  // The time of day is what a GLONASS clock reads: UTC + 3 h counted from its midnight, so the
  // UTC instant is that midnight plus the reading; GPS time follows from the UTC day it falls on.
  const int64_t midnightUtc =
      floorDiv(clockUtcMs + glonassAheadOfUtcMs, rtcm3MsPerDay) * rtcm3MsPerDay - glonassAheadOfUtcMs;
  int64_t bestUtc = midnightUtc + msOfDay;
  for (int64_t candidate : {bestUtc - rtcm3MsPerDay, bestUtc + rtcm3MsPerDay}) {
    if (distance(candidate, clockUtcMs) < distance(bestUtc, clockUtcMs)) {
      bestUtc = candidate;
    }
  }
  return rtcm3GpsFromUtc(bestUtc);
}
