#ifndef RTCM3PARSER_H
#define RTCM3PARSER_H

#include <memory>

#include "RTCM3ParserData.h"

struct RTCM3ParserFree {
  void operator()(RTCM3ParserData* parser) const;
};
using RTCM3ParserPointer = std::unique_ptr<RTCM3ParserData, RTCM3ParserFree>;

// A zero-filled parser state with its note sink (may be null) and the station record it keeps
// up to date (may be null). The memory comes zeroed from the system (RTCM3StatePool): the pages
// of the epoch and satellite tables a stream never reaches are never touched, so a stream costs
// what it uses (some 24 KiB for a stream of GPS and GLONASS 1004/1012, 32 KiB of MSM7) rather
// than the whole state (some 170 KiB).
RTCM3ParserPointer RTCM3ParserCreate(RTCM3NoteSink sink, void* context, kteStationInfo* station);

// Decodes the buffered frames until one completes an epoch, which it leaves in parser.epoch for
// the caller to take before the next call. Observations: GPS 1002/1004, GLONASS 1010/1012 and MSM4
// to MSM7 of GPS, GLONASS, Galileo, QZSS and BeiDou (RTCM3Msm); station messages 1005/1006,
// 1007/1008 and 1033 and the channels of GLONASS ephemerides 1020 are kept (RTCM3Station); the
// frames of ephemerides (1019, 1020, 1042, 1044, 1045, 1046) go to parser.ephemerisSink; every
// other message is counted and skipped. Returns 0 when no epoch was completed, 1 for a completed
// epoch, 2 for a completed epoch none of whose satellites carried its range ambiguity (all ranges
// are then known only modulo one or two light-milliseconds). Call again until 0 is returned.
int RTCM3Parser(RTCM3ParserData& parser);

#endif
