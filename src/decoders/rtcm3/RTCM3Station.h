#ifndef RTCM3STATION_H
#define RTCM3STATION_H

#include "RTCM3BitReader.h"
#include "RTCM3ParserData.h"

// What a stream says about its station and satellites besides the observations: the antenna
// reference point and height (1005, 1006), antenna descriptor and serial number (1007, 1008),
// receiver and antenna descriptors (1033), and the frequency channels of GLONASS satellites from
// their ephemerides (1020). The station information is kept in *parser.station, whose revision is
// raised whenever a message changes it.

// One of those messages, the message number already read. A message shorter than its fields is
// ignored with a log line.
void rtcm3StationMessage(RTCM3ParserData& parser, RTCM3BitReader& bits, int type, long payloadBits);

// The frequency channel (-7..+13) of a GLONASS slot as the stream last gave it, from whichever
// message; rtcm3UnknownChannel until then.
void rtcm3LearnChannel(RTCM3ParserData& parser, int slot, int channel);
int rtcm3KnownChannel(const RTCM3ParserData& parser, int slot);

#endif
