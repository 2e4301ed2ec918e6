#ifndef RTCM3EPOCH_H
#define RTCM3EPOCH_H

#include <cstdint>

#include "RTCM3ParserData.h"

// How the observation messages of one epoch are joined, for the legacy messages and MSM alike:
// satellites get places in the order they first appear, signals get cells of their satellite,
// and an epoch is handed on at the message whose multiple-message (synchronous) bit is 0, or
// before the first message of another epoch.

// Results of the parser for a completed epoch (see RTCM3Parser).
constexpr int rtcm3EpochComplete = 1;
constexpr int rtcm3EpochWithoutAmbiguity = 2;

void rtcm3ClearEpoch(RTCM3EpochData& epoch);

// Before the satellites of a message of epoch gpsMs (ms since the start of GPS time): when the
// epoch being collected has another time, it is handed on first and the message is left for the
// next call (returns the epoch result); otherwise the epoch takes this time and 0 is returned.
int rtcm3BeginMessage(RTCM3ParserData& parser, int64_t gpsMs);

// Where a message whose time of week the clock placed at gpsMs puts the stream's own time.
void rtcm3NoteStreamTime(RTCM3ParserData& parser, int64_t gpsMs);

// The GPS time of a GLONASS epoch time (ms of the GLONASS day), in the day nearest to the
// stream's own time where it has one, else to the clock (read into the parser before).
int64_t rtcm3GlonassEpoch(const RTCM3ParserData& parser, int64_t msOfDay);

// After the satellites: a message without the multiple-message bit hands its epoch on.
int rtcm3EndMessage(RTCM3ParserData& parser, bool moreFollow);

// The satellite's place in the epoch, created empty when it first appears.
RTCM3Satellite& rtcm3Place(RTCM3EpochData& epoch, int system, int number);

// Blanks the satellite's cells, so that the message now read replaces all its values.
void rtcm3BlankCells(RTCM3EpochData& epoch, RTCM3Satellite& satellite);

// The satellite's cell for a signal code: its own if the epoch already has one, else a blank or a
// new one, zero-filled. Null when the epoch holds no more cells (the epoch counts the drop).
RTCM3Cell* rtcm3CellFor(RTCM3EpochData& epoch, RTCM3Satellite& satellite, const char code[2]);

// Whether lock was lost since the signal's last epoch, from its lock time (ms, or a legacy
// indicator) now and the one before, which it then replaces (0: the signal was never seen): a
// signal seen for the first time, a lock time of zero, or one smaller than before.
bool rtcm3LostLock(uint32_t& last, uint32_t lock);

#endif
