#include "RTCM3Epoch.h"

#include <cstring>

#include "RTCM3Note.h"
#include "RTCM3Time.h"

void rtcm3ClearEpoch(RTCM3EpochData& epoch) {
  // Only what was used is cleared: an epoch has room for every satellite of five systems.
  for (int i = 0; i < epoch.satCount; ++i) {
    const RTCM3Satellite& s = epoch.satellites[i];
    // Needs the satellite list, so it must run before satCount is reset; a place left behind would
    // point a later epoch at the wrong satellite.
    epoch.placeOf[s.system][s.number - 1] = 0;
  }
  epoch.week = 0;
  epoch.timeOfWeek = 0;
  epoch.satCount = 0;
  epoch.cellCount = 0;
  epoch.droppedCells = 0;
}

namespace {
// Marks the epoch as handed on but leaves its contents for the caller to read. One satellite with
// a full range is enough for the plain result.
int handOn(RTCM3ParserData& parser) {
  RTCM3EpochData& epoch = parser.epoch;
  parser.epochHandedOn = 1;
  if (epoch.droppedCells > 0) {
    ++parser.droppedCellEpochs;
    if (rtcm3Often(parser.droppedCellEpochs)) {
      rtcm3Note(parser,
                "Epoch of GPS week %d, second %.3f: %d signals beyond the %d an epoch holds were dropped (%ld such "
                "epochs so far)",
                epoch.week, epoch.timeOfWeek / 1000.0, epoch.droppedCells, rtcm3MaxCells, parser.droppedCellEpochs);
    }
  }
  if (epoch.satCount == 0) {
    return rtcm3EpochComplete;
  }
  for (int i = 0; i < epoch.satCount; ++i) {
    if (epoch.satellites[i].fullRange) {
      return rtcm3EpochComplete;
    }
  }
  return rtcm3EpochWithoutAmbiguity;
}
}  // namespace

int rtcm3BeginMessage(RTCM3ParserData& parser, int64_t gpsMs) {
  RTCM3EpochData& epoch = parser.epoch;
  const int week = static_cast<int>(gpsMs / rtcm3MsPerWeek);
  const double timeOfWeek = static_cast<double>(gpsMs % rtcm3MsPerWeek);
  // Week 0 means that no message has set a time yet. Both times are whole milliseconds, so
  // comparing the doubles is exact.
  if (epoch.week != 0 && (epoch.week != week || epoch.timeOfWeek != timeOfWeek)) {
    parser.framePending = 1;
    return handOn(parser);
  }
  epoch.week = week;
  epoch.timeOfWeek = timeOfWeek;
  return 0;
}

void rtcm3NoteStreamTime(RTCM3ParserData& parser, int64_t gpsMs) {
  parser.streamAheadMs = gpsMs - parser.clockGpsMs;
  parser.streamNotedClockGpsMs = parser.clockGpsMs;
  parser.streamTimeKnown = 1;
}

int64_t rtcm3GlonassEpoch(const RTCM3ParserData& parser, int64_t msOfDay) {
  // Only the weekly systems set the stream's time: they are placed by the clock alone, so a
  // GLONASS-only stream cannot walk its own reference away day by day.
  // The stream's lead holds while the clock has moved less than an hour since it was noted: a
  // GLONASS day needs its reference to within 12 h, and a stream's GPS and GLONASS messages come
  // seconds apart.
  constexpr int64_t leadValidMs = 3600 * 1000LL;
  const int64_t moved = parser.clockGpsMs - parser.streamNotedClockGpsMs;
  const bool leadHolds = parser.streamTimeKnown && moved < leadValidMs && moved > -leadValidMs;
  const int64_t reference = parser.clockUtcMs + (leadHolds ? parser.streamAheadMs : 0);
  const RTCM3EpochData& epoch = parser.epoch;
  const int64_t collecting =
      epoch.week != 0 ? int64_t{epoch.week} * rtcm3MsPerWeek + static_cast<int64_t>(epoch.timeOfWeek) : 0;
  return rtcm3NearestGlonassDay(reference, msOfDay, collecting);
}

int rtcm3EndMessage(RTCM3ParserData& parser, bool moreFollow) { return moreFollow ? 0 : handOn(parser); }

RTCM3Satellite& rtcm3Place(RTCM3EpochData& epoch, int system, int number) {
  // Places count from 1, as 0 means absent: the first satellite gets place 1 and sits in
  // satellites[0].
  int16_t& place = epoch.placeOf[system][number - 1];
  if (place == 0) {
    RTCM3Satellite& s = epoch.satellites[epoch.satCount];
    s.system = system;
    s.number = number;
    s.channel = rtcm3UnknownChannel;
    s.fullRange = 0;
    s.legacy = 0;
    s.firstCell = -1;
    s.lastCell = -1;
    place = static_cast<int16_t>(++epoch.satCount);
  }
  return epoch.satellites[place - 1];
}

void rtcm3BlankCells(RTCM3EpochData& epoch, RTCM3Satellite& satellite) {
  for (int c = satellite.firstCell; c >= 0; c = epoch.cells[c].next) {
    // The cells stay in the chain, where rtcm3CellFor can refill them without using up the epoch's
    // room.
    epoch.cells[c].code[0] = '\0';
  }
}

RTCM3Cell* rtcm3CellFor(RTCM3EpochData& epoch, RTCM3Satellite& satellite, const char code[2]) {
  RTCM3Cell* blank = nullptr;
  for (int c = satellite.firstCell; c >= 0; c = epoch.cells[c].next) {
    RTCM3Cell& cell = epoch.cells[c];
    if (cell.code[0] == code[0] && cell.code[1] == code[1]) {
      blank = &cell;
      break;
    }
    // The search goes on past a blank, since the code's own cell may follow and a signal must not
    // get two.
    if (cell.code[0] == '\0' && blank == nullptr) {
      blank = &cell;
    }
  }
  if (blank == nullptr) {
    if (epoch.cellCount >= rtcm3MaxCells) {
      ++epoch.droppedCells;
      return nullptr;
    }
    const int c = epoch.cellCount++;
    blank = &epoch.cells[c];
    blank->next = -1;
    if (satellite.lastCell >= 0) {
      epoch.cells[satellite.lastCell].next = c;
    } else {
      satellite.firstCell = c;
    }
    satellite.lastCell = c;
  }
  // The link is saved across the zero-fill, or the cells behind this one would be lost.
  const int next = blank->next;
  std::memset(blank, 0, sizeof *blank);
  blank->next = next;
  blank->code[0] = code[0];
  blank->code[1] = code[1];
  return blank;
}

bool rtcm3LostLock(uint32_t& last, uint32_t lock) {
  // Kept one up, so that 0 stays "never seen".
  const bool lost = last == 0 || lock == 0 || lock + 1 < last;
  last = lock + 1;
  return lost;
}
