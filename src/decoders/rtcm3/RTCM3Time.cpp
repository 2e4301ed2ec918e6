#include "RTCM3Time.h"

namespace {
// The last day before each leap second and TAI - UTC after it, in date order. A new leap second
// is one more row here.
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

constexpr int months[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr int secondsPerDay = 86400;
constexpr int secondsPerWeek = 604800;
// From 1980-01-06 00:00 back to 1980-01-01 00:00, plus the 3 h by which the GLONASS day runs ahead.
constexpr int gpsStartToGlonassYear = 5 * secondsPerDay + 3 * 3600;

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

int longyear(int year, int month) {
  const bool leapYear = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return leapYear && (month == 0 || month == 2) ? 1 : 0;
}

int gnumleap(int year, int month, int day) {
  int result = 0;
  for (const LeapSecond& row : leap) {
    if (row.year > year) {
      break;
    }
    if (earlier(row, year, month, day)) {
      result = row.taiMinusUtc - taiMinusGps;
    }
  }
  return result;
}

void updatetime(int& week, int& second, int msOfDay) {
  // Seconds since 1980-01-01 00:00 in the GLONASS day's scale, leap seconds still included.
  long long s = static_cast<long long>(week) * secondsPerWeek + second + gpsStartToGlonassYear;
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
  const int secondOfDay = static_cast<int>(s) - gnumleap(year, month, day);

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
