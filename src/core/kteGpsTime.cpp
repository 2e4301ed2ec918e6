#include "kteGpsTime.h"

#include <iterator>
#include <vector>

#include "kteClock.h"

namespace {

// The last day before each leap second and TAI - UTC after it, in date order. A new leap second
// is one more row here; every user of GPS time picks it up from this table.
struct LeapSecond {
  int day;
  int month;
  int year;
  int taiMinusUtc;
};
constexpr LeapSecond leap[] = {
    {30, 6, 1981, 20},  {30, 6, 1982, 21},  {30, 6, 1983, 22},  {30, 6, 1985, 23},  //
    {31, 12, 1987, 24}, {31, 12, 1989, 25}, {31, 12, 1990, 26}, {30, 6, 1992, 27},  //
    {30, 6, 1993, 28},  {30, 6, 1994, 29},  {31, 12, 1995, 30}, {30, 6, 1997, 31},  //
    {31, 12, 1998, 32}, {31, 12, 2005, 33}, {31, 12, 2008, 34}, {30, 6, 2012, 35},  //
    {30, 6, 2015, 36},  {31, 12, 2016, 37},
};
constexpr int taiMinusGps = 19;

// 1980-01-06 00:00 UTC, when GPS time began, in milliseconds since 1970-01-01 00:00 UTC.
constexpr qint64 gpsStartMs = 315964800000LL;
constexpr qint64 msPerWeek = qint64{kteGpsTime::secondsPerWeek} * 1000;
// The Julian day of 1970-01-01.
constexpr qint64 unixEpochJulianDay = 2440588;

bool earlier(const LeapSecond& row, int year, int month, int day) {
  if (row.year != year) {
    return row.year < year;
  }
  if (row.month != month) {
    return row.month < month;
  }
  return row.day < day;
}

}  // namespace

int kteGpsTime::gpsMinusUtc(int year, int month, int day) {
  // From the newest row back: the dates asked about are nearly always after the last leap second,
  // and this is asked for every GLONASS day and every clock reading.
  for (auto row = std::rbegin(leap); row != std::rend(leap); ++row) {
    if (earlier(*row, year, month, day)) {
      return row->taiMinusUtc - taiMinusGps;
    }
  }
  return 0;
}

int kteGpsTime::gpsMinusUtc(const QDate& utcDate) {
  return gpsMinusUtc(utcDate.year(), utcDate.month(), utcDate.day());
}

int kteGpsTime::gpsMinusUtc(const QDateTime& instant) { return gpsMinusUtc(instant.toUTC().date()); }

namespace {

// GPS milliseconds as week and seconds of week.
void splitWeek(qint64 ms, int& week, double& seconds) {
  qint64 w = ms / msPerWeek;
  if (ms < 0 && w * msPerWeek != ms) {
    --w;  // seconds of week stay within 0 .. 604800 before 1980 too
  }
  week = static_cast<int>(w);
  seconds = static_cast<double>(ms - w * msPerWeek) / 1000.0;
}

// GPS - UTC at a UTC instant in milliseconds since 1970, by the same table as by the day: from
// the midnight after a row's day on, its value holds. The clock is read for every record, and
// this needs no calendar date.
int gpsMinusUtcAtMs(qint64 utcMs) {
  constexpr qint64 msPerDay = qint64{kteGpsTime::secondsPerDay} * 1000;
  static const std::vector<qint64> fromMs = [] {
    std::vector<qint64> starts;
    for (const LeapSecond& row : leap) {
      starts.push_back((QDate(row.year, row.month, row.day).toJulianDay() + 1 - unixEpochJulianDay) * msPerDay);
    }
    return starts;
  }();
  for (size_t i = fromMs.size(); i-- > 0;) {
    if (utcMs >= fromMs[i]) {
      return leap[i].taiMinusUtc - taiMinusGps;
    }
  }
  return 0;
}

}  // namespace

void kteGpsTime::fromUtc(const QDateTime& utc, int& week, double& seconds) {
  splitWeek(utc.toMSecsSinceEpoch() - gpsStartMs + qint64{gpsMinusUtc(utc)} * 1000, week, seconds);
}

QDateTime kteGpsTime::toUtc(int week, double seconds) {
  const QDateTime gps = toDateTime(week, seconds);
  // The offset of the GPS date is wrong for the first seconds of a day after a leap second,
  // which are still the day before in UTC; the offset of that first guess is then the right one.
  const int guess = gpsMinusUtc(gps.date());
  const int offset = gpsMinusUtc(gps.addSecs(-guess));
  return gps.addSecs(-offset);
}

void kteGpsTime::now(int& week, double& seconds) {
  const qint64 utcMs = kteClock::nowMs();
  splitWeek(utcMs - gpsStartMs + qint64{gpsMinusUtcAtMs(utcMs)} * 1000, week, seconds);
}

QDateTime kteGpsTime::toDateTime(int week, double seconds) {
  static const QDate zeroEpoch(1980, 1, 6);
  const int days = int(seconds) / secondsPerDay;
  const QDate date = zeroEpoch.addDays(7 * qint64(week) + days);
  // Truncated to the millisecond, but a second of week like 59.6 is 59.59999... in binary: a
  // microsecond of slack keeps such values from losing a whole millisecond.
  const int msecs = int((seconds - days * double(secondsPerDay)) * 1000.0 + 1e-3);
  return QDateTime(date, QTime(0, 0).addMSecs(msecs), Qt::UTC);
}
