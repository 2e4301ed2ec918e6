#ifndef RTCM3TIME_H
#define RTCM3TIME_H

#include <cstdint>

// Places the epoch times of RTCM 3 messages, which give only the time of the week (GLONASS: of the
// day), in GPS time: in the week or day nearest to the present moment, before or after it, with
// GPS - UTC from the program's leap-second table. All times are milliseconds; GPS time counts from
// 1980-01-06 00:00, UTC from 1970-01-01 00:00 without leap seconds.

constexpr int64_t rtcm3MsPerWeek = 604800LL * 1000;
constexpr int64_t rtcm3MsPerDay = 86400LL * 1000;

// The present moment of the program's clock (kteClock) as UTC and as GPS time.
void rtcm3Now(int64_t& utcMs, int64_t& gpsMs);

// GPS time of a UTC instant, with the leap seconds in force on its UTC day. The offset of the
// last day asked about is kept per thread: a stream's messages nearly all fall on the same UTC
// day, which then looks up the calendar and the leap-second table once, not for every message.
int64_t rtcm3GpsFromUtc(int64_t utcMs);

// The GPS time of msOfWeek (0 .. below one week) in the week nearest to clockGpsMs. For BeiDou,
// whose week starts 14 s later, pass clock and result shifted by 14 s.
int64_t rtcm3NearestWeek(int64_t clockGpsMs, int64_t msOfWeek);

// The GPS time of msOfDay (GLONASS time: UTC + 3 h; 0 .. below 86401000) in the GLONASS day
// nearest to referenceUtcMs (the clock, or the stream's own time). A time of day past 24:00
// counts on into the next day. GPS - UTC is the count in force at the epoch's own instant.
//
// In the second UTC inserts (23:59:60) a GLONASS clock reads 02:59:60, which as milliseconds of
// its day is the same reading as the 03:00:00 after it. Such a reading is the inserted second
// when collectingGpsMs, the GPS time of the epoch whose other messages came just before (0:
// none), is that second; otherwise it is the second after.
int64_t rtcm3NearestGlonassDay(int64_t referenceUtcMs, int64_t msOfDay, int64_t collectingGpsMs = 0);

#endif
