#ifndef RTCM3PARSER_H
#define RTCM3PARSER_H

#include "RTCM3ParserData.h"

// Decodes the buffered frames (GPS 1002/1004, GLONASS 1010/1012; every other message is consumed
// and ignored) until one completes an epoch, which it leaves in epochDone. Returns 0 when no epoch
// was completed, 1 for a completed epoch, 2 for a completed epoch none of whose satellites carried
// its range ambiguity (all ranges are then known only modulo one or two light-milliseconds).
// Call again until 0 is returned.
int RTCM3Parser(RTCM3ParserData& parser);

// Appends the observation-type table (which slot feeds which observable, primary slot preferred)
// and raises typeCount by its size. Once per parser.
void HandleHeader(RTCM3ParserData& parser);

#endif
