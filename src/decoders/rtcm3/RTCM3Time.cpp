#include "RTCM3Time.h"

#include "kteGpsTime.h"

namespace {
constexpr int months[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr int secondsPerDay = kteGpsTime::secondsPerDay;
constexpr int secondsPerWeek = kteGpsTime::secondsPerWeek;
// From 1980-01-06 00:00 back to 1980-01-01 00:00, plus the 3 h by which the GLONASS day runs ahead.
constexpr int gpsStartToGlonassYear = 5 * secondsPerDay + 3 * 3600;
}  // namespace

int longyear(int year, int month) {
  const bool leapYear = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return leapYear && (month == 0 || month == 2) ? 1 : 0;
}

int gnumleap(int year, int month, int day) { return kteGpsTime::gpsMinusUtc(year, month, day); }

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
