#include "RTCM3Parser.h"

#include <cstdint>
#include <cstring>

#include "RTCM3Framing.h"
#include "RTCM3Time.h"
#include "kteGnss.h"

namespace {
constexpr double gpsAmbiguityUnit = kteGnss::lightMillisecond;          // m
constexpr double glonassAmbiguityUnit = kteGnss::lightTwoMilliseconds;  // m

constexpr double pseudorangeUnit = 0.02;        // m
constexpr double phaserangeUnit = 0.0005;       // m
constexpr double cnrUnit = 0.25;                // dB-Hz
constexpr int noPhaserange = -524288;           // the 20-bit phaserange difference: no value
constexpr int noPseudorangeDifference = -8192;  // the 14-bit L2-L1 difference: no value

constexpr int msPerWeek = 604800 * 1000;
constexpr int msPerGlonassDay = 86401 * 1000;  // a day with a leap second at its end

// Fields follow each other without padding, most significant bit first.
class BitReader {
 public:
  BitReader(const unsigned char* bytes, int length) : next(bytes), end(bytes + length) {}

  uint32_t u(int bits) {  // bits <= 32
    while (held < bits) {
      accumulator = (accumulator << 8) | (next < end ? *next++ : 0u);
      held += 8;
    }
    held -= bits;
    return static_cast<uint32_t>((accumulator >> held) & ((uint64_t{1} << bits) - 1));
  }

  int32_t s(int bits) {  // two's complement
    const int64_t value = u(bits);
    return static_cast<int32_t>(value - ((value & (int64_t{1} << (bits - 1))) << 1));
  }

  void skip(int bits) { u(bits); }

 private:
  const unsigned char* next;
  const unsigned char* end;
  uint64_t accumulator = 0;
  int held = 0;
};

// One satellite's fields as the GPS and GLONASS blocks share them.
struct SatelliteFields {
  uint32_t codeL1;
  uint32_t pseudorangeL1;  // 0.02 m, without the ambiguity
  int32_t phaserangeL1;    // 0.0005 m, relative to the L1 pseudorange
  uint32_t ambiguity;      // in ambiguity units
  uint32_t cnrL1;          // 0.25 dB-Hz
  bool hasL2;
  uint32_t codeL2;
  int32_t pseudorangeL2;  // 0.02 m, relative to the L1 pseudorange
  int32_t phaserangeL2;   // 0.0005 m, relative to the L1 pseudorange
  uint32_t cnrL2;
};

void readL1Tail(BitReader& bits, SatelliteFields& f, int ambiguityBits) {
  f.phaserangeL1 = bits.s(20);
  bits.skip(7);  // L1 lock-time indicator
  f.ambiguity = bits.u(ambiguityBits);
  f.cnrL1 = bits.u(8);
}

void readL2(BitReader& bits, SatelliteFields& f, bool present) {
  f.hasL2 = present;
  if (!present) {
    return;
  }
  f.codeL2 = bits.u(2);
  f.pseudorangeL2 = bits.s(14);
  f.phaserangeL2 = bits.s(20);
  bits.skip(7);  // L2 lock-time indicator
  f.cnrL2 = bits.u(8);
}

int snrClass(uint32_t cnr) {
  const int cls = static_cast<int>(cnr / 24);
  return cls < 1 ? 1 : cls > 9 ? 9 : cls;
}

void store(RTCM3EpochData& epoch, int place, int slot, double value) {
  epoch.values[place][slot] = value;
  epoch.present[place] |= 1 << slot;
}

// The satellite's place in the epoch: its own if an earlier message of the epoch brought it (the
// later message wins), else the next free one; -1 when all places are taken.
int placeFor(RTCM3EpochData& epoch, int number) {
  for (int i = 0; i < epoch.satCount; ++i) {
    if (epoch.satellites[i] == number) {
      return i;
    }
  }
  if (epoch.satCount >= rtcm3MaxSatellites) {
    return -1;
  }
  return epoch.satCount++;
}

void fillPlace(RTCM3EpochData& epoch, int number, const SatelliteFields& f, double ambiguityUnit, double wavelengthL1,
               double wavelengthL2) {
  const int place = placeFor(epoch, number);
  if (place < 0) {
    return;
  }
  std::memset(epoch.values[place], 0, sizeof epoch.values[place]);
  epoch.present[place] = 0;
  epoch.satellites[place] = number;
  epoch.snrClassL1[place] = 0;
  epoch.snrClassL2[place] = 0;
  epoch.ambiguous[place] = f.ambiguity != 0 ? 1 : 0;

  const double pseudorange = f.pseudorangeL1 * pseudorangeUnit;
  const double ambiguity = f.ambiguity * ambiguityUnit;

  const bool caL1 = f.codeL1 == 0;
  store(epoch, place, caL1 ? slotC1 : slotP1, pseudorange + ambiguity);
  if (f.phaserangeL1 != noPhaserange) {
    store(epoch, place, caL1 ? slotL1C : slotL1P,
          (pseudorange + f.phaserangeL1 * phaserangeUnit + ambiguity) / wavelengthL1);
  }
  if (f.cnrL1 != 0) {
    store(epoch, place, caL1 ? slotS1C : slotS1P, f.cnrL1 * cnrUnit);
    epoch.snrClassL1[place] = snrClass(f.cnrL1);
  }

  if (!f.hasL2) {
    return;
  }
  const bool caL2 = f.codeL2 == 0;
  if (f.pseudorangeL2 != noPseudorangeDifference) {
    store(epoch, place, caL2 ? slotC2 : slotP2, pseudorange + f.pseudorangeL2 * pseudorangeUnit + ambiguity);
  }
  if (f.phaserangeL2 != noPhaserange) {
    store(epoch, place, caL2 ? slotL2C : slotL2P,
          (pseudorange + f.phaserangeL2 * phaserangeUnit + ambiguity) / wavelengthL2);
  }
  if (f.cnrL2 != 0) {
    store(epoch, place, caL2 ? slotS2C : slotS2P, f.cnrL2 * cnrUnit);
    epoch.snrClassL2[place] = snrClass(f.cnrL2);
  }
}

void completeEpoch(RTCM3ParserData& parser) {
  std::memcpy(&parser.epochDone, &parser.epochBuilding, sizeof parser.epochDone);
  std::memset(&parser.epochBuilding, 0, sizeof parser.epochBuilding);
}

// Steps before the satellites of a message with epoch time t (ms of GPS week): a different time
// closes the epoch being collected. Returns whether it did.
bool beginEpoch(RTCM3ParserData& parser, double t) {
  RTCM3EpochData& building = parser.epochBuilding;
  bool completed = false;
  if (building.week != 0 && (building.timeOfWeek != t || building.week != parser.currentWeek)) {
    completeEpoch(parser);
    completed = true;
  }
  building.timeOfWeek = t;
  building.week = parser.currentWeek;
  return completed;
}

// After the satellites: a message without the synchronous flag closes its epoch.
int endEpoch(RTCM3ParserData& parser, bool synchronous, bool completed) {
  if (!synchronous && !completed) {
    completeEpoch(parser);
    completed = true;
  }
  if (!completed) {
    return 0;
  }
  const RTCM3EpochData& done = parser.epochDone;
  for (int i = 0; i < done.satCount; ++i) {
    if (done.ambiguous[i]) {
      return 1;
    }
  }
  return done.satCount == 0 ? 1 : 2;
}

// GPS 1002 (L1) and 1004 (L1 and L2). A message shorter than its satellites need, or with an
// epoch time outside the week, is ignored as a whole.
int decodeGps(RTCM3ParserData& parser, BitReader& bits, int type, long payloadBits) {
  constexpr int headerBits = 64;
  if (parser.currentWeek == 0 || payloadBits < headerBits) {
    return 0;
  }
  bits.skip(12);                          // reference station ID
  const uint32_t epochTime = bits.u(30);  // ms of GPS week
  const bool synchronous = bits.u(1) != 0;
  const int count = static_cast<int>(bits.u(5));
  bits.skip(4);  // smoothing indicator and interval
  const bool withL2 = type == 1004;
  if (payloadBits < headerBits + count * (withL2 ? 125 : 74) || epochTime >= static_cast<uint32_t>(msPerWeek)) {
    return 0;
  }

  const int second = static_cast<int>(epochTime / 1000);
  if (second < parser.currentSecond - 86400) {
    ++parser.currentWeek;  // the week rolled over since the last epoch
  }
  parser.currentSecond = second;
  const bool completed = beginEpoch(parser, epochTime);

  for (int i = 0; i < count; ++i) {
    SatelliteFields f{};
    const int id = static_cast<int>(bits.u(6));
    f.codeL1 = bits.u(1);
    f.pseudorangeL1 = bits.u(24);
    readL1Tail(bits, f, 8);
    readL2(bits, f, withL2);
    // Records carry GPS and GLONASS only: SBAS (IDs 40 and up) and IDs 0 and 33 to 39 are left out
    // here, before they could take a place from a satellite that is passed on.
    if (id < 1 || id > 32) {
      continue;
    }
    fillPlace(parser.epochBuilding, id, f, gpsAmbiguityUnit, kteGnss::gpsWavelengthL1, kteGnss::gpsWavelengthL2);
  }
  return endEpoch(parser, synchronous, completed);
}

// GLONASS 1010 (L1) and 1012 (L1 and L2); same rules as for GPS.
int decodeGlonass(RTCM3ParserData& parser, BitReader& bits, int type, long payloadBits) {
  constexpr int headerBits = 61;
  if (payloadBits < headerBits) {
    return 0;
  }
  bits.skip(12);                          // reference station ID
  const uint32_t epochTime = bits.u(27);  // ms of the GLONASS day
  const bool synchronous = bits.u(1) != 0;
  const int count = static_cast<int>(bits.u(5));
  bits.skip(4);  // smoothing indicator and interval
  const bool withL2 = type == 1012;
  if (payloadBits < headerBits + count * (withL2 ? 130 : 79) || epochTime >= static_cast<uint32_t>(msPerGlonassDay)) {
    return 0;
  }

  updatetime(parser.currentWeek, parser.currentSecond, static_cast<int>(epochTime));
  // The milliseconds are kept, so that epochs of streams faster than 1 Hz meet their GPS epochs.
  const double t = parser.currentSecond * 1000.0 + epochTime % 1000;
  const bool completed = beginEpoch(parser, t);

  for (int i = 0; i < count; ++i) {
    SatelliteFields f{};
    const int slot = static_cast<int>(bits.u(6));
    f.codeL1 = bits.u(1);
    const int channel = static_cast<int>(bits.u(5)) - 7;
    f.pseudorangeL1 = bits.u(25);
    readL1Tail(bits, f, 7);
    readL2(bits, f, withL2);
    if (slot < 1 || slot > 24) {
      continue;
    }
    fillPlace(parser.epochBuilding, slot + 37, f, glonassAmbiguityUnit, kteGnss::glonassWavelengthG1(channel),
              kteGnss::glonassWavelengthG2(channel));
  }
  return endEpoch(parser, synchronous, completed);
}

int decodeMessage(RTCM3ParserData& parser, const unsigned char* payload, int length) {
  const long payloadBits = 8L * length;
  if (payloadBits < 12) {
    return 0;
  }
  BitReader bits(payload, length);
  const int type = static_cast<int>(bits.u(12));
  switch (type) {
    case 1002:
    case 1004:
      return decodeGps(parser, bits, type, payloadBits);
    case 1010:
    case 1012:
      return decodeGlonass(parser, bits, type, payloadBits);
    default:
      return 0;  // station data, ephemerides, other observations: not ours
  }
}
}  // namespace

int RTCM3Parser(RTCM3ParserData& parser) {
  while (GetMessage(parser)) {
    const int result = decodeMessage(parser, parser.frameBuffer + 3, parser.payloadLength);
    if (result != 0) {
      return result;
    }
  }
  return 0;
}

void HandleHeader(RTCM3ParserData& parser) {
  static constexpr RTCM3TypeEntry entries[rtcm3TypeTableSize] = {
      {obsC1, slotC1, 1 << slotC1, 0, 0},
      {obsC2, slotC2, 1 << slotC2, 0, 0},
      {obsP1, slotP1, 1 << slotP1, 0, 0},
      {obsP2, slotP2, 1 << slotP2, 0, 0},
      {obsL1, slotL1C, 1 << slotL1C, slotL1P, 1 << slotL1P},
      {obsL2, slotL2C, 1 << slotL2C, slotL2P, 1 << slotL2P},
      {obsS1, slotS1C, 1 << slotS1C, slotS1P, 1 << slotS1P},
      {obsS2, slotS2C, 1 << slotS2C, slotS2P, 1 << slotS2P},
      {obsD1, slotD1C, 1 << slotD1C, slotD1P, 1 << slotD1P},
      {obsD2, slotD2C, 1 << slotD2C, slotD2P, 1 << slotD2P},
  };
  if (parser.typeCount + rtcm3TypeTableSize > rtcm3TypeTableSize) {
    return;  // already built: the table has room for one set only
  }
  for (const RTCM3TypeEntry& entry : entries) {
    parser.typeTable[parser.typeCount++] = entry;
  }
}
