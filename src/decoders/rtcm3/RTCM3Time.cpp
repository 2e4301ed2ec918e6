#include "RTCM3Time.h"

#include "kteGpsTime.h"

namespace {
constexpr int months[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr int secondsPerDay = kteGpsTime::secondsPerDay;
constexpr int secondsPerWeek = kteGpsTime::secondsPerWeek;
// From 1980-01-06 00:00 back to 1980-01-01 00:00, plus the 3 h by which the GLONASS day runs ahead.
constexpr int gpsStartToGlonassYear = 5 * secondsPerDay + 3 * 3600;

// One GLONASS day as the span [start, end) of the count s of updatetime that falls on it; its
// second of day is s - start. A day with a leap second at its end is one second longer.
struct GlonassDay {
  long long start = 0;
  long long end = 0;  // empty until a day has been found
};

// The calendar walk from 1980, asking the leap-second table at every year, month and day it
// passes. The thresholds it compares with grow with every day, so the day it stops at is the
// whole span between its own threshold and the next day's.
GlonassDay findDay(long long s) {
  const long long count = s;
  int year = 1980;
  while (s >= (365 + longyear(year, 0)) * static_cast<long long>(secondsPerDay) + gnumleap(year + 1, 1, 1)) {
    s -= (365 + longyear(year, 0)) * static_cast<long long>(secondsPerDay);
    ++year;
  }
  int month = 1;
  while (month < 12 && s >= (months[month] + longyear(year, month)) * secondsPerDay + gnumleap(year, month + 1, 1)) {
    s -= (months[month] + longyear(year, month)) * secondsPerDay;
    ++month;
  }
  int day = 1;
  while (s >= secondsPerDay + gnumleap(year, month, day + 1)) {
    s -= secondsPerDay;
    ++day;
  }
  const long long dayBase = count - s;
  return {dayBase + gnumleap(year, month, day), dayBase + secondsPerDay + gnumleap(year, month, day + 1)};
}

// The day of the last GLONASS epoch placed in this thread (each stream has its own). Nearly every
// 1010 and 1012 message lands on it, and walking the calendar from 1980 for each of them took
// more than a quarter of the RTCM 3 decoding time; the walk now runs once per day. The span is
// exact, so a count from another stream of the same thread at worst walks again.
thread_local GlonassDay lastDay;
}  // namespace

int longyear(int year, int month) {
  const bool leapYear = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return leapYear && (month == 0 || month == 2) ? 1 : 0;
}

int gnumleap(int year, int month, int day) { return kteGpsTime::gpsMinusUtc(year, month, day); }

void updatetime(int& week, int& second, int msOfDay) {
  // Seconds since 1980-01-01 00:00 in the GLONASS day's scale, leap seconds still included.
  const long long s = static_cast<long long>(week) * secondsPerWeek + second + gpsStartToGlonassYear;
  if (s < lastDay.start || s >= lastDay.end) {
    lastDay = findDay(s);
  }
  // A count before 1980 (a clock far off) lies before even the first day: a negative second of
  // day, as the walk has always given it.
  const int secondOfDay = static_cast<int>(s - lastDay.start);

  if (msOfDay < 300000 && secondOfDay > 82800) {
    second += secondsPerDay;  // the epoch is just past midnight, our clock just before it
  } else if (secondOfDay < 300 && msOfDay > 82800000) {
    second -= secondsPerDay;
  }
  second += msOfDay / 1000 - secondOfDay;
  if (second < 0) {
    second += secondsPerWeek;
    --week;
  } else if (second >= secondsPerWeek) {
    second -= secondsPerWeek;
    ++week;
  }
}
