#ifndef RTCM3FRAMING_H
#define RTCM3FRAMING_H

#include "RTCM3ParserData.h"

// CRC-24Q of RTCM 3 frames (polynomial 0x1864CFB, no reflection, initial and final value 0).
int CRC24(long length, const unsigned char* bytes);

// One frame search over the buffered bytes. Returns 1 when a complete frame with a correct CRC
// now starts at frameBuffer[0] (payload at index 3, payloadLength bytes long) and has been
// counted in messageCounts under its message number, otherwise 0 with
// bytesWanted telling how many buffered bytes the next search needs. Feeding contract: append
// received bytes at frameBuffer[bufferedBytes] and change none below it; once bufferedBytes
// reaches bytesWanted, call RTCM3Parser until it returns 0. Then bufferedBytes is again below
// bytesWanted, which never exceeds rtcm3BufferSize.
//
// A frame start is a preamble followed by six zero bits (the reserved bits); any other 0xD3 is
// passed over without a CRC. Checking a candidate costs the same whatever its length, so no
// kind of junk makes the search slower than a real stream.
int GetMessage(RTCM3ParserData& parser);

#endif
