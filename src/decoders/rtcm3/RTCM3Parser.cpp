#include "RTCM3Parser.h"

#include <cstring>

#include "RTCM3BitReader.h"
#include "RTCM3Epoch.h"
#include "RTCM3Framing.h"
#include "RTCM3Msm.h"
#include "RTCM3Note.h"
#include "RTCM3StatePool.h"
#include "RTCM3Station.h"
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

constexpr uint32_t msPerWeek = 604800 * 1000;
constexpr uint32_t msPerGlonassDay = 86401 * 1000;  // a day with a leap second

// One satellite's fields as the GPS and GLONASS blocks share them.
struct SatelliteFields {
  uint32_t codeL1;
  uint32_t pseudorangeL1;  // 0.02 m, without the ambiguity
  int32_t phaserangeL1;    // 0.0005 m, relative to the L1 pseudorange
  uint32_t lockL1;         // lock-time indicator
  uint32_t ambiguity;      // in ambiguity units
  uint32_t cnrL1;          // 0.25 dB-Hz
  bool hasL2;
  uint32_t codeL2;
  int32_t pseudorangeL2;  // 0.02 m, relative to the L1 pseudorange
  int32_t phaserangeL2;   // 0.0005 m, relative to the L1 pseudorange
  uint32_t lockL2;
  uint32_t cnrL2;
};

void readL1Tail(RTCM3BitReader& bits, SatelliteFields& f, int ambiguityBits) {
  f.phaserangeL1 = bits.s(20);
  f.lockL1 = bits.u(7);
  f.ambiguity = bits.u(ambiguityBits);
  f.cnrL1 = bits.u(8);
}

void readL2(RTCM3BitReader& bits, SatelliteFields& f, bool present) {
  f.hasL2 = present;
  if (!present) {
    return;
  }
  f.codeL2 = bits.u(2);
  f.pseudorangeL2 = bits.s(14);
  f.phaserangeL2 = bits.s(20);
  f.lockL2 = bits.u(7);
  f.cnrL2 = bits.u(8);
}

void lockTime(RTCM3ParserData& parser, RTCM3Cell& cell, int system, int number, int slot, uint32_t lock) {
  cell.lostLock = rtcm3LostLock(parser.lockTime[slot][system][number - 1], lock);
}

// The RINEX 3 codes of the legacy code indicators: L1 C/A or P; L2 of GPS C/A (civil, "X"), P,
// P cross-correlated, P(Y) correlated; L2 of GLONASS C/A or P.
constexpr char gpsL2Codes[4][3] = {"2X", "2P", "2D", "2W"};

void fillPlace(RTCM3ParserData& parser, int system, int number, const SatelliteFields& f, double ambiguityUnit,
               double wavelengthL1, double wavelengthL2, int channel) {
  RTCM3EpochData& epoch = parser.epoch;
  RTCM3Satellite& sat = rtcm3Place(epoch, system, number);
  // A later message of the same satellite replaces all it had: 1002 and then 1004 give the 1004.
  rtcm3BlankCells(epoch, sat);
  sat.legacy = 1;
  sat.channel = channel;
  sat.fullRange = f.ambiguity != 0 ? 1 : 0;

  const double pseudorange = f.pseudorangeL1 * pseudorangeUnit;
  const double ambiguity = f.ambiguity * ambiguityUnit;

  RTCM3Cell* l1 = rtcm3CellFor(epoch, sat, f.codeL1 == 0 ? "1C" : "1P");
  if (l1 != nullptr) {
    l1->pseudorange = pseudorange + ambiguity;
    if (f.phaserangeL1 != noPhaserange && wavelengthL1 > 0.0) {
      l1->phase = (pseudorange + f.phaserangeL1 * phaserangeUnit + ambiguity) / wavelengthL1;
    }
    l1->cnr = f.cnrL1 * cnrUnit;
    lockTime(parser, *l1, system, number, rtcm3LegacyLockL1, f.lockL1);
  }
  if (!f.hasL2) {
    return;
  }
  RTCM3Cell* l2 = rtcm3CellFor(epoch, sat, system == sysGps ? gpsL2Codes[f.codeL2 & 3] : f.codeL2 == 0 ? "2C" : "2P");
  if (l2 != nullptr) {
    if (f.pseudorangeL2 != noPseudorangeDifference) {
      l2->pseudorange = pseudorange + f.pseudorangeL2 * pseudorangeUnit + ambiguity;
    }
    if (f.phaserangeL2 != noPhaserange && wavelengthL2 > 0.0) {
      l2->phase = (pseudorange + f.phaserangeL2 * phaserangeUnit + ambiguity) / wavelengthL2;
    }
    l2->cnr = f.cnrL2 * cnrUnit;
    lockTime(parser, *l2, system, number, rtcm3LegacyLockL2, f.lockL2);
  }
}

// GPS 1002 (L1) and 1004 (L1 and L2). A message shorter than its satellites need, or with an
// epoch time outside the week, is ignored as a whole.
int decodeGps(RTCM3ParserData& parser, RTCM3BitReader& bits, int type, long payloadBits) {
  constexpr int headerBits = 64;
  if (payloadBits < headerBits) {
    rtcm3Malformed(parser, type, "shorter than its header");
    return 0;
  }
  bits.skip(12);                          // reference station ID
  const uint32_t epochTime = bits.u(30);  // ms of GPS week
  const bool synchronous = bits.u(1) != 0;
  const int count = static_cast<int>(bits.u(5));
  bits.skip(4);  // smoothing indicator and interval
  const bool withL2 = type == 1004;
  if (payloadBits < headerBits + count * (withL2 ? 125 : 74)) {
    rtcm3Malformed(parser, type, "shorter than its satellites need");
    return 0;
  }
  if (epochTime >= msPerWeek) {
    rtcm3Malformed(parser, type, "epoch time beyond the end of the week");
    return 0;
  }
  rtcm3Now(parser.clockUtcMs, parser.clockGpsMs);
  const int64_t gpsMs = rtcm3NearestWeek(parser.clockGpsMs, epochTime);
  rtcm3NoteStreamTime(parser, gpsMs);
  if (const int handed = rtcm3BeginMessage(parser, gpsMs)) {
    return handed;
  }

  for (int i = 0; i < count; ++i) {
    SatelliteFields f{};
    const int id = static_cast<int>(bits.u(6));
    f.codeL1 = bits.u(1);
    f.pseudorangeL1 = bits.u(24);
    readL1Tail(bits, f, 8);
    readL2(bits, f, withL2);
    // IDs 1..32 are GPS satellites, 40..58 SBAS PRN 120..138; 0 and 33..39 name none, 59..63
    // no SBAS satellite these messages can carry.
    int system = sysGps;
    int number = id;
    if (id >= 40) {
      system = sysSbas;
      number = id - 39;
    }
    if (id < 1 || (id > rtcm3Constellation(sysGps) && id < 40) || id > 58) {
      if (id != 0) {
        rtcm3SatelliteBeyond(parser, sysGps, id, type);
      }
      continue;
    }
    fillPlace(parser, system, number, f, gpsAmbiguityUnit, kteGnss::gpsWavelengthL1, kteGnss::gpsWavelengthL2,
              rtcm3UnknownChannel);
  }
  return rtcm3EndMessage(parser, synchronous);
}

// GLONASS 1010 (L1) and 1012 (L1 and L2); same rules as for GPS.
int decodeGlonass(RTCM3ParserData& parser, RTCM3BitReader& bits, int type, long payloadBits) {
  constexpr int headerBits = 61;
  if (payloadBits < headerBits) {
    rtcm3Malformed(parser, type, "shorter than its header");
    return 0;
  }
  bits.skip(12);                          // reference station ID
  const uint32_t epochTime = bits.u(27);  // ms of the GLONASS day
  const bool synchronous = bits.u(1) != 0;
  const int count = static_cast<int>(bits.u(5));
  bits.skip(4);  // smoothing indicator and interval
  const bool withL2 = type == 1012;
  if (payloadBits < headerBits + count * (withL2 ? 130 : 79)) {
    rtcm3Malformed(parser, type, "shorter than its satellites need");
    return 0;
  }
  if (epochTime >= msPerGlonassDay) {
    rtcm3Malformed(parser, type, "epoch time beyond the end of the day");
    return 0;
  }
  rtcm3Now(parser.clockUtcMs, parser.clockGpsMs);
  if (const int handed = rtcm3BeginMessage(parser, rtcm3GlonassEpoch(parser, epochTime))) {
    return handed;
  }

  for (int i = 0; i < count; ++i) {
    SatelliteFields f{};
    const int slot = static_cast<int>(bits.u(6));
    f.codeL1 = bits.u(1);
    const int channel = static_cast<int>(bits.u(5)) - 7;
    f.pseudorangeL1 = bits.u(25);
    readL1Tail(bits, f, 7);
    readL2(bits, f, withL2);
    if (slot < 1 || slot > rtcm3Constellation(sysGlonass)) {
      if (slot != 0) {
        rtcm3SatelliteBeyond(parser, sysGlonass, slot, type);
      }
      continue;
    }
    // A channel field beyond 0..20 (channels -7..+13) names no carrier: no phase can be
    // computed, the ranges and CNR stand.
    const bool defined = channel >= -7 && channel <= 13;
    if (!defined && rtcm3Often(++parser.undefinedChannels)) {
      rtcm3Note(parser,
                "GLONASS R%02d of message %d has frequency channel field %d, beyond 0 to 20: its phases are left "
                "empty (%ld such satellites so far)",
                slot, type, channel + 7, parser.undefinedChannels);
    }
    rtcm3LearnChannel(parser, slot, channel);
    fillPlace(parser, sysGlonass, slot, f, glonassAmbiguityUnit, defined ? kteGnss::glonassWavelengthG1(channel) : 0.0,
              defined ? kteGnss::glonassWavelengthG2(channel) : 0.0, rtcm3KnownChannel(parser, slot));
  }
  return rtcm3EndMessage(parser, synchronous);
}

void noteNotDecoded(RTCM3ParserData& parser, int type, const char* why) {
  uint64_t& noted = parser.typeNoted[type / 64];
  const uint64_t bit = uint64_t(1) << (type % 64);
  if (!(noted & bit)) {
    noted |= bit;
    rtcm3Note(parser, "Message type %d is not decoded: %s", type, why);
  }
}

// The frame begins 3 bytes before its payload and ends with a 3-byte CRC after it.
void handEphemeris(RTCM3ParserData& parser, const unsigned char* payload, int length) {
  if (parser.ephemerisSink != nullptr) {
    parser.ephemerisSink(parser.ephemerisContext, payload - 3, length + 6);
  }
}

int decodeMessage(RTCM3ParserData& parser, const unsigned char* payload, int length) {
  const long payloadBits = 8L * length;
  if (payloadBits < 12) {
    return 0;
  }
  RTCM3BitReader bits(payload, length);
  const int type = static_cast<int>(bits.u(12));
  switch (type) {
    case 1002:
    case 1004:
      return decodeGps(parser, bits, type, payloadBits);
    case 1010:
    case 1012:
      return decodeGlonass(parser, bits, type, payloadBits);
    case 1001:
    case 1003:
    case 1009:
    case 1011:
      noteNotDecoded(parser, type, "its observations carry no range ambiguity and no CNR");
      return 0;
    case 1019:
    case 1042:
    case 1044:
    case 1045:
    case 1046:
      handEphemeris(parser, payload, length);
      return 0;
    case 1020:
      handEphemeris(parser, payload, length);
      rtcm3StationMessage(parser, bits, type, payloadBits);
      return 0;
    case 1005:
    case 1006:
    case 1007:
    case 1008:
    case 1033:
      rtcm3StationMessage(parser, bits, type, payloadBits);
      return 0;
    default:
      break;
  }
  const int msm = rtcm3MsmKind(type);
  if (msm == 0) {
    return 0;  // ephemerides, corrections, other messages: not ours
  }
  if (msm < 4) {
    noteNotDecoded(parser, type, "MSM1 to MSM3 carry ranges modulo one millisecond only");
    return 0;
  }
  return rtcm3DecodeMsm(parser, payload, length, type);
}
}  // namespace

RTCM3ParserPointer RTCM3ParserCreate(RTCM3NoteSink sink, void* context, kteStationInfo* station) {
  // Zero-filled pages, made resident as they are first touched (RTCM3StatePool); calloc would
  // clear the whole state whenever it reuses freed memory.
  RTCM3ParserPointer parser(RTCM3StatePool::take());
  parser->noteSink = sink;
  parser->noteContext = context;
  parser->station = station;
  return parser;
}

int RTCM3Parser(RTCM3ParserData& parser) {
  if (parser.epochHandedOn) {
    rtcm3ClearEpoch(parser.epoch);
    parser.epochHandedOn = 0;
  }
  for (;;) {
    if (parser.framePending) {
      // This frame handed on the epoch before it at the last call; now it is read for its own.
      parser.framePending = 0;
    } else if (!GetMessage(parser)) {
      return 0;
    }
    const int result = decodeMessage(parser, parser.frameBuffer + 3, parser.payloadLength);
    if (result != 0) {
      return result;
    }
  }
}

void RTCM3ParserFree::operator()(RTCM3ParserData* parser) const { RTCM3StatePool::give(parser); }
