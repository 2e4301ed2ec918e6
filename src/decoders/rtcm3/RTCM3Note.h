#ifndef RTCM3NOTE_H
#define RTCM3NOTE_H

#include "RTCM3ParserData.h"

// A message for the operator from inside the parser, formatted like printf, handed to the
// parser's note sink (none: dropped). At most 300 characters.
void rtcm3Note(RTCM3ParserData& parser, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Whether the n-th occurrence of a recurring problem is worth a line: the 1st, 10th, 100th, ...
// so that a stream repeating a fault cannot flood the log, and the operator still sees it go on.
bool rtcm3Often(long n);

// An observation message ignored because its fields do not add up: counted, and said often.
void rtcm3Malformed(RTCM3ParserData& parser, int type, const char* why);

// A satellite ID beyond its constellation (rtcm3Constellation): counted, and said often.
void rtcm3SatelliteBeyond(RTCM3ParserData& parser, int system, int id, int type);

#endif
