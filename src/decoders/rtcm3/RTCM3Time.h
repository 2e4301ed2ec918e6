#ifndef RTCM3TIME_H
#define RTCM3TIME_H

// Calendar and leap-second helpers that place GLONASS epochs (time of day in UTC + 3 h) in the
// GPS week frame.

// Replaces week and second (GPS week, whole GPS second of week, an approximate present) by the
// GPS time of the GLONASS epoch msOfDay (milliseconds of the GLONASS day), whole seconds. An
// epoch just after midnight seen from just before it, or the other way round, goes to the right
// day.
void updatetime(int& week, int& second, int msOfDay);

// GPS - UTC in seconds in force on that date (month and day may run one past their end), from
// the program's one leap-second table (kteGpsTime::gpsMinusUtc).
int gnumleap(int year, int month, int day);

// 1 if year is a leap year and month is 0 (the whole year) or 2 (February), else 0.
int longyear(int year, int month);

#endif
