#ifndef KTEGPSTIME_H
#define KTEGPSTIME_H

#include <QDate>
#include <QDateTime>

// GPS time for the whole program: the leap-second table, GPS - UTC, the present moment as GPS
// week and seconds of week, and the way back from week and seconds to a calendar date. Epochs are
// counted in GPS weeks from 1980-01-06 without roll-over and seconds of week from 0 to below
// 604800. No state but constants; safe from every stream thread.
namespace kteGpsTime {

constexpr int secondsPerDay = 86400;
constexpr int secondsPerWeek = 604800;

// GPS - UTC in seconds in force on a UTC calendar day: a leap second is inserted at the end of a
// day, so the whole day has one value and the next day the new one. Month and day may run one
// past their end (month 13, day 32): such a date counts as the first day of the next month or
// year, which is how the GLONASS calendar walk asks about a day boundary.
int gpsMinusUtc(int year, int month, int day);
int gpsMinusUtc(const QDate& utcDate);
// At an instant (any time spec; judged by its UTC day).
int gpsMinusUtc(const QDateTime& instant);

// A UTC instant as GPS week and seconds of week, with the leap seconds of the table added.
void fromUtc(const QDateTime& utc, int& week, double& seconds);
// The UTC instant of a GPS epoch, the way back from fromUtc; for pinning the clock to a GPS time.
// The inserted leap second (23:59:60 UTC) has no QDateTime and comes back as the second after it.
QDateTime toUtc(int week, double seconds);
// The present moment of kteClock in the same frame: true GPS time, ahead of UTC by the leap seconds.
void now(int& week, double& seconds);

// The GPS calendar date and time of day of an epoch, milliseconds truncated. The result is labelled
// UTC for want of a GPS time spec, but no leap second is taken off: its fields read as GPS time.
QDateTime toDateTime(int week, double seconds);

}  // namespace kteGpsTime

#endif
