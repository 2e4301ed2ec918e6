#ifndef KTECLOCK_H
#define KTECLOCK_H

#include <QDateTime>

// The one place that reads the system clock for GPS time, the decoders' reference epochs, raw
// file days and the epoch check. Tests pin it to a recorded stream's date; the program never
// touches the seam and gets the system clock.
namespace kteClock {
QDateTime nowUtc();
// The same instant in milliseconds since 1970-01-01 00:00 UTC, without making a date: what the
// stream threads and the synchroniser read several times per read of a stream.
qint64 nowMs();
QDateTime nowLocal();

// Tests only: a fixed instant (an invalid value returns to the system clock), or a shift added
// to the running system clock.
void setFixed(const QDateTime& utc);
void setOffsetMs(qint64 offset);
void reset();
}  // namespace kteClock

#endif
