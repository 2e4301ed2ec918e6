#include "RTCM3Msm.h"

#include "RTCM3BitReader.h"
#include "RTCM3Epoch.h"
#include "RTCM3Note.h"
#include "RTCM3Signals.h"
#include "RTCM3Station.h"
#include "RTCM3Time.h"
#include "kteGnss.h"

namespace {

constexpr double rangeMs = kteGnss::lightMillisecond;  // one millisecond of range, m

// 2^-n
constexpr double p2(int n) { return n == 0 ? 1.0 : 0.5 * p2(n - 1); }

// The header: message number 12, station 12, epoch time 30 (GLONASS 3 + 27), multiple-message
// bit 1, issue of data station 3, reserved 7, clock steering 2, external clock 2, smoothing 1,
// smoothing interval 3, satellite mask 64, signal mask 32; the cell mask follows.
constexpr int headerBits = 12 + 12 + 30 + 1 + 3 + 7 + 2 + 2 + 1 + 3 + 64 + 32;
constexpr int maxCells = 64;

// The field widths of one MSM kind; "no value" of a signed field is its smallest value.
struct Layout {
  bool extendedSatellite;  // extended satellite information and rough phase-range rate (MSM5, MSM7)
  int fineRangeBits;       // fine pseudorange
  double fineRangeUnit;    // ms
  int finePhaseBits;       // fine phase range
  double finePhaseUnit;    // ms
  int lockBits;            // lock-time indicator
  int cnrBits;
  double cnrUnit;  // dB-Hz
  bool fineRate;   // fine phase-range rate (MSM5, MSM7)

  int satelliteBits() const { return extendedSatellite ? 8 + 4 + 10 + 14 : 8 + 10; }
  int cellBits() const { return fineRangeBits + finePhaseBits + lockBits + 1 + cnrBits + (fineRate ? 15 : 0); }
};

// extended satellite, fine range bits and unit, fine phase bits and unit, lock bits, CNR bits and
// unit, fine rate
constexpr Layout msm4{false, 15, p2(24), 22, p2(29), 4, 6, 1.0, false};
constexpr Layout msm5{true, 15, p2(24), 22, p2(29), 4, 6, 1.0, true};
constexpr Layout msm6{false, 20, p2(29), 24, p2(31), 10, 10, p2(4), false};
constexpr Layout msm7{true, 20, p2(29), 24, p2(31), 10, 10, p2(4), true};

constexpr int noRoughRange = 255;
constexpr int noRoughRate = -8192;
constexpr int noFineRate = -16384;
constexpr int64_t beidouBehindGpsMs = 14000;  // BeiDou time = GPS time - 14 s

const char* const systemNames[rtcm3SystemCount] = {"GPS", "GLONASS", "Galileo", "QZSS", "BeiDou", "SBAS"};

int countBits(uint64_t v) { return __builtin_popcountll(v); }

// The signals of the satellites, field after field as the message sends them.
struct Cells {
  int32_t fineRange[maxCells];
  int32_t finePhase[maxCells];
  uint32_t lock[maxCells];
  uint32_t halfCycle[maxCells];
  uint32_t cnr[maxCells];
  int32_t fineRate[maxCells];
};

struct Satellites {
  uint32_t roughMs[rtcm3SatelliteIds];
  uint32_t extended[rtcm3SatelliteIds];
  uint32_t roughModulo[rtcm3SatelliteIds];
  int32_t roughRate[rtcm3SatelliteIds];
};

// The GPS time of a weekly system's epoch, placed in the week nearest to the clock.
int64_t weekEpochTime(RTCM3ParserData& parser, int system, uint32_t time) {
  if (system != sysBeidou) {
    return rtcm3NearestWeek(parser.clockGpsMs, time);
  }
  const int64_t asGps = rtcm3NearestWeek(parser.clockGpsMs, time);
  if (!parser.beidouInGpsTime) {
    // Some receiver firmware stamps BeiDou epochs with GPS time: a BeiDou message that would sit
    // 14 s away from the epoch it joins, read as BeiDou time, but on it read as GPS time.
    const int64_t asBeidou = rtcm3NearestWeek(parser.clockGpsMs - beidouBehindGpsMs, time) + beidouBehindGpsMs;
    const RTCM3EpochData& epoch = parser.epoch;
    const int64_t collecting = int64_t{epoch.week} * rtcm3MsPerWeek + static_cast<int64_t>(epoch.timeOfWeek);
    if (epoch.week == 0 || collecting != asGps || collecting == asBeidou) {
      return asBeidou;
    }
    parser.beidouInGpsTime = 1;
    rtcm3Note(parser, "BeiDou epochs are stamped in GPS time, not BeiDou time: read as GPS time from now on");
  }
  return asGps;
}

// The GPS time of the message's epoch: the week by the clock, the GLONASS day by the stream.
int64_t epochTime(RTCM3ParserData& parser, int system, uint32_t time) {
  if (system == sysGlonass) {
    return rtcm3GlonassEpoch(parser, time);
  }
  const int64_t gpsMs = weekEpochTime(parser, system, time);
  rtcm3NoteStreamTime(parser, gpsMs);
  return gpsMs;
}

}  // namespace

int rtcm3MsmKind(int type) {
  if (type < 1071 || type > 1127) {
    return 0;
  }
  const int kind = type % 10;
  return kind >= 1 && kind <= 7 ? kind : 0;
}

int rtcm3MsmSystem(int type) {
  if (rtcm3MsmKind(type) == 0) {
    return -1;
  }
  switch (type / 10) {
    case 107:
      return sysGps;
    case 108:
      return sysGlonass;
    case 109:
      return sysGalileo;
    case 111:
      return sysQzss;
    case 112:
      return sysBeidou;
    case 110:
      return sysSbas;
    default:
      return -1;
  }
}

uint32_t rtcm3MsmLockTime(uint32_t indicator, bool extended) {
  if (!extended) {
    return indicator == 0 ? 0 : uint32_t{1} << (indicator + 4);
  }
  if (indicator < 64) {
    return indicator;
  }
  if (indicator >= 704) {
    return uint32_t{1} << 26;  // 704 and the reserved values: at least 67108864 ms
  }
  // Each block of 32 values doubles the step: 2^b i - 2^(b+5) b for block b = 1 (64..95) to 20.
  const uint32_t block = (indicator - 64) / 32 + 1;
  return (indicator << block) - (uint32_t{1} << (block + 5)) * block;
}

int rtcm3DecodeMsm(RTCM3ParserData& parser, const unsigned char* payload, int length, int type) {
  const int system = rtcm3MsmSystem(type);
  const int kind = rtcm3MsmKind(type);
  const Layout& layout = kind == 4 ? msm4 : kind == 5 ? msm5 : kind == 6 ? msm6 : msm7;
  const long payloadBits = 8L * length;
  if (payloadBits < headerBits) {
    rtcm3Malformed(parser, type, "shorter than its header");
    return 0;
  }

  RTCM3BitReader bits(payload, length);
  bits.skip(12 + 12);  // message number, reference station ID
  uint32_t time;
  if (system == sysGlonass) {
    bits.skip(3);  // day of week: the time of day is placed by the clock
    time = bits.u(27);
  } else {
    time = bits.u(30);
  }
  const bool moreFollow = bits.u(1) != 0;
  bits.skip(3 + 7 + 2 + 2 + 1 + 3);
  const uint64_t satelliteMask = bits.u64(64);
  const uint32_t signalMask = bits.u(32);

  int satelliteIds[rtcm3SatelliteIds];
  int satelliteCount = 0;
  for (int k = 0; k < 64; ++k) {
    if ((satelliteMask >> (63 - k)) & 1u) {
      satelliteIds[satelliteCount++] = k + 1;
    }
  }
  int signalIds[32];
  int signalCount = 0;
  for (int k = 0; k < 32; ++k) {
    if ((signalMask >> (31 - k)) & 1u) {
      signalIds[signalCount++] = k + 1;
    }
  }
  const int maskBits = satelliteCount * signalCount;
  if (maskBits > maxCells) {
    rtcm3Malformed(parser, type, "a cell mask of more than 64 cells");
    return 0;
  }
  if (payloadBits < headerBits + maskBits) {
    rtcm3Malformed(parser, type, "shorter than its cell mask");
    return 0;
  }
  uint64_t cellMask = 0;  // the first cell in the most significant of maskBits bits
  if (maskBits > 32) {
    cellMask = bits.u64(maskBits);
  } else if (maskBits > 0) {
    cellMask = bits.u(maskBits);
  }
  const int cellCount = countBits(cellMask);
  if (payloadBits <
      headerBits + maskBits + long{satelliteCount} * layout.satelliteBits() + long{cellCount} * layout.cellBits()) {
    rtcm3Malformed(parser, type, "shorter than its satellites and signals need");
    return 0;
  }
  if (time >= (system == sysGlonass ? 86401000u : 604800000u)) {
    rtcm3Malformed(
        parser, type,
        system == sysGlonass ? "epoch time beyond the end of the day" : "epoch time beyond the end of the week");
    return 0;
  }

  rtcm3Now(parser.clockUtcMs, parser.clockGpsMs);
  if (const int handed = rtcm3BeginMessage(parser, epochTime(parser, system, time))) {
    return handed;
  }

  Satellites sat;
  for (int i = 0; i < satelliteCount; ++i) {
    sat.roughMs[i] = bits.u(8);
  }
  for (int i = 0; i < satelliteCount; ++i) {
    sat.extended[i] = layout.extendedSatellite ? bits.u(4) : 15;
  }
  for (int i = 0; i < satelliteCount; ++i) {
    sat.roughModulo[i] = bits.u(10);
  }
  for (int i = 0; i < satelliteCount; ++i) {
    sat.roughRate[i] = layout.extendedSatellite ? bits.s(14) : noRoughRate;
  }

  Cells cells;
  for (int j = 0; j < cellCount; ++j) {
    cells.fineRange[j] = bits.s(layout.fineRangeBits);
  }
  for (int j = 0; j < cellCount; ++j) {
    cells.finePhase[j] = bits.s(layout.finePhaseBits);
  }
  for (int j = 0; j < cellCount; ++j) {
    cells.lock[j] = bits.u(layout.lockBits);
  }
  for (int j = 0; j < cellCount; ++j) {
    cells.halfCycle[j] = bits.u(1);
  }
  for (int j = 0; j < cellCount; ++j) {
    cells.cnr[j] = bits.u(layout.cnrBits);
  }
  for (int j = 0; j < cellCount; ++j) {
    cells.fineRate[j] = layout.fineRate ? bits.s(15) : noFineRate;
  }

  const int32_t noFineRange = -(int32_t{1} << (layout.fineRangeBits - 1));
  const int32_t noFinePhase = -(int32_t{1} << (layout.finePhaseBits - 1));
  const bool extendedLock = layout.lockBits == 10;

  RTCM3EpochData& epoch = parser.epoch;
  int cell = 0;
  int maskBit = maskBits;
  for (int i = 0; i < satelliteCount; ++i) {
    const int number = satelliteIds[i];
    if (number > rtcm3Constellation(system)) {
      // Its cells are passed over: they name no satellite.
      rtcm3SatelliteBeyond(parser, system, number, type);
      for (int g = 0; g < signalCount; ++g) {
        if ((cellMask >> --maskBit) & 1u) {
          ++cell;
        }
      }
      continue;
    }
    int channel = rtcm3UnknownChannel;
    if (system == sysGlonass) {
      if (sat.extended[i] <= 13) {
        rtcm3LearnChannel(parser, number, static_cast<int>(sat.extended[i]) - 7);
      }
      channel = rtcm3KnownChannel(parser, number);
    }
    RTCM3Satellite& place = rtcm3Place(epoch, system, number);
    place.legacy = 0;
    place.fullRange = 1;
    place.channel = channel;

    const double range =
        sat.roughMs[i] == noRoughRange ? 0.0 : (sat.roughMs[i] + sat.roughModulo[i] * p2(10)) * rangeMs;
    for (int g = 0; g < signalCount; ++g) {
      if (!((cellMask >> --maskBit) & 1u)) {
        continue;
      }
      const int j = cell++;
      const int signalId = signalIds[g];
      const char* code = rtcm3SignalCode(system, signalId);
      if (code == nullptr) {
        if (!parser.signalNoted[system][signalId]) {
          parser.signalNoted[system][signalId] = 1;
          rtcm3Note(parser, "Signal ID %d of %s (message %d) is not known: its values are not decoded", signalId,
                    systemNames[system], type);
        }
        continue;
      }
      RTCM3Cell* c = rtcm3CellFor(epoch, place, code);
      if (c == nullptr) {
        continue;  // the epoch is full; counted there
      }
      const double wavelength = rtcm3Wavelength(system, code, channel);
      if (range != 0.0 && cells.fineRange[j] != noFineRange) {
        c->pseudorange = range + cells.fineRange[j] * layout.fineRangeUnit * rangeMs;
      }
      if (range != 0.0 && cells.finePhase[j] != noFinePhase) {
        if (wavelength > 0.0) {
          c->phase = (range + cells.finePhase[j] * layout.finePhaseUnit * rangeMs) / wavelength;
        } else if (system == sysGlonass && !parser.channelNoted) {
          parser.channelNoted = 1;
          rtcm3Note(parser,
                    "GLONASS phases stay empty until the frequency channel of their satellite is known (first: R%02d)",
                    number);
        }
      }
      if (wavelength > 0.0 && sat.roughRate[i] != noRoughRate && cells.fineRate[j] != noFineRate) {
        c->doppler = -(sat.roughRate[i] + cells.fineRate[j] * 0.0001) / wavelength;
      }
      c->cnr = cells.cnr[j] * layout.cnrUnit;
      const uint32_t lock = rtcm3MsmLockTime(cells.lock[j], extendedLock);
      c->lostLock = rtcm3LostLock(parser.lockTime[signalId - 1][system][number - 1], lock);
      c->halfCycle = cells.halfCycle[j] != 0;
    }
  }
  return rtcm3EndMessage(parser, moreFollow);
}
