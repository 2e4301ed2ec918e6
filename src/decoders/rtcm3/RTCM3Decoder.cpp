#include "RTCM3Decoder.h"

#include <cmath>
#include <cstring>

#include "RTCM3Parser.h"
#include "kteGpsTime.h"

namespace {
// The value a type-table entry picks for a satellite place, or nullptr.
const double* chosen(const RTCM3EpochData& epoch, int place, const RTCM3TypeEntry& entry) {
  const double* values = epoch.values[place];
  const int present = epoch.present[place];
  if ((present & entry.primaryBit) && std::isfinite(values[entry.primarySlot])) {
    return &values[entry.primarySlot];
  }
  if (entry.alternateBit != 0 && (present & entry.alternateBit) && std::isfinite(values[entry.alternateSlot])) {
    return &values[entry.alternateSlot];
  }
  return nullptr;
}
}  // namespace

RTCM3Decoder::RTCM3Decoder() {
  std::memset(&parser, 0, sizeof parser);
  // The clock places the first epochs in their GPS week and, for GLONASS, their day; the
  // messages' own time takes over from there.
  int week = 0;
  double seconds = 0.0;
  kteGpsTime::now(week, seconds);
  parser.currentWeek = week;
  parser.currentSecond = static_cast<int>(seconds);
}

RTCM3Decoder::~RTCM3Decoder() = default;

int RTCM3Decoder::Decode(char* bytes, int count) {
  if (bytes == nullptr || count <= 0) {
    return decodeOk;
  }
  int done = 0;
  while (done < count) {
    // Bytes go straight into the frame buffer, as many as it has room for, so that junk is
    // searched in long stretches; frames are found in the same order as if the bytes came one by
    // one, and nothing is allocated. The search always leaves room (see GetMessage).
    const int room = rtcm3BufferSize - parser.bufferedBytes;
    const int take = room < count - done ? room : count - done;
    std::memcpy(parser.frameBuffer + parser.bufferedBytes, bytes + done, take);
    parser.bufferedBytes += take;
    done += take;
    if (parser.bufferedBytes < parser.bytesWanted) {
      continue;
    }
    int result;
    while ((result = RTCM3Parser(parser)) != 0) {
      if (!parser.typeTableReady) {
        HandleHeader(parser);
        parser.typeTableReady = 1;
      }
      if (result == 2 && !moduloReported) {
        // A receiver that sends no ambiguity field leaves it out of every epoch, once a second for
        // as long as the stream runs; one line tells the operator that this stream's ranges, and
        // the RINEX files made of them, are modulo one light-millisecond.
        message("No valid RINEX! All values are modulo 299792.458!");
        moduloReported = true;
      }
      appendEpoch(parser.epochDone);
    }
  }
  return count;
}

void RTCM3Decoder::appendEpoch(const RTCM3EpochData& epoch) {
  for (int i = 0; i < epoch.satCount; ++i) {
    const int n = epoch.satellites[i];
    char system;
    int number;
    if (n >= 1 && n <= 32) {
      system = 'G';
      number = n;
    } else if (n >= 38 && n <= 61) {
      system = 'R';
      number = n - 37;
    } else {
      continue;  // neither GPS nor GLONASS: nothing a record could carry
    }
    Observation* obs = new Observation;
    obs->satSys = system;
    obs->satNum = number;
    obs->GPSWeek = epoch.week;
    obs->GPSWeeks = epoch.timeOfWeek / 1000.0;
    for (int k = 0; k < parser.typeCount; ++k) {
      const RTCM3TypeEntry& entry = parser.typeTable[k];
      const double* value = chosen(epoch, i, entry);
      if (value == nullptr) {
        continue;
      }
      switch (entry.observable) {
        case obsC1:
          obs->C1 = *value;
          break;
        case obsC2:
          obs->C2 = *value;
          break;
        case obsP1:
          obs->P1 = *value;
          break;
        case obsP2:
          obs->P2 = *value;
          break;
        case obsL1:
          obs->L1 = *value;
          obs->SNR1 = epoch.snrClassL1[i];
          break;
        case obsL2:
          obs->L2 = *value;
          obs->SNR2 = epoch.snrClassL2[i];
          break;
        case obsS1:
          obs->S1 = *value;
          break;
        case obsS2:
          obs->S2 = *value;
          break;
        default:
          break;  // Dopplers have no field in the record
      }
    }
    obsList.append(obs);
  }
}
