#include "RTCM3Signals.h"

#include "RTCM3ParserData.h"
#include "kteGnss.h"

namespace {

// Signal IDs 1..32 of each system's signal mask; "" is an ID without a signal.
// clang-format off
constexpr const char* signalCodes[rtcm3SystemCount][33] = {
    //  0    1     2     3     4     5     6    7     8     9    10    11    12   13    14    15    16    17   18    19    20   21    22    23    24   25   26   27   28   29    30    31    32
    {"", "", "1C", "1P", "1W", "",   "",   "", "2C", "2P", "2W", "",   "",   "",   "",   "2S", "2L", "2X", "", "",   "",   "", "5I", "5Q", "5X", "", "", "", "", "", "1S", "1L", "1X"},  // GPS
    {"", "", "1C", "1P", "",   "",   "",   "", "2C", "2P", "",   "3I", "3Q", "3X", "",   "",   "",   "",   "", "",   "",   "", "",   "",   "",   "", "", "", "", "", "",   "",   ""},    // GLONASS
    {"", "", "1C", "1A", "1B", "1X", "1Z", "", "6C", "6A", "6B", "6X", "6Z", "",   "7I", "7Q", "7X", "",   "8I", "8Q", "8X", "", "5I", "5Q", "5X", "", "", "", "", "", "",   "",   ""},  // Galileo
    {"", "", "1C", "",   "",   "",   "",   "", "",   "6S", "6L", "6X", "",   "",   "",   "2S", "2L", "2X", "", "",   "",   "", "5I", "5Q", "5X", "", "", "", "", "", "1S", "1L", "1X"},  // QZSS
    {"", "", "2I", "2Q", "2X", "",   "",   "", "6I", "6Q", "6X", "",   "",   "",   "7I", "7Q", "7X", "",   "", "",   "",   "", "",   "",   "",   "", "", "", "", "", "",   "",   ""},    // BeiDou
    {"", "", "1C", "",   "",   "",   "",   "", "",   "",   "",   "",   "",   "",   "",   "",   "",   "",   "", "",   "",   "", "5I", "5Q", "5X", "", "", "", "", "", "",   "",   ""},    // SBAS
};
// clang-format on

// The record's fields per system (see the header for how a list is read).
//
// GPS: C1 the C/A code, P1 the P(Y) code as receivers track it (W, semi-codeless, first), C2 the
// civil L2C code (L, S or combined X) or L2 C/A, P2 the P(Y) code. A frequency's phase comes from
// the C/A code on L1 and from P(Y) on L2 first: every GPS satellite sends P(Y) on L2, only newer
// ones L2C, so one stream's L2 phases keep to one signal wherever they can.
// GLONASS: C/A and P code on G1 and G2, the same rule for the phases.
// Galileo: E1 (pilot C, combined X, data B) is the first frequency, E5a (pilot Q, combined X,
// data I) the second: E5a is the signal every Galileo receiver tracks besides E1 and the one
// nearest to GPS L5, which the second field of combined GPS/Galileo processing usually takes.
// QZSS: L1 C/A and L2C, as for GPS; QZSS has no P code.
// BeiDou: B1I first, B2I second: the two open signals of the regional system that receivers of
// every generation track.
// SBAS: L1 C/A first, L5 second.
constexpr RTCM3FieldTable fieldTables[rtcm3SystemCount] = {
    //  C1        P1      C2          P2        first           second
    {"1C", "1W1P", "2L2S2X2C", "2W2P2D", "1C1W1P", "2W2P2D2L2S2X2C"},  // GPS
    {"1C", "1P", "2C", "2P", "1C1P", "2P2C"},                          // GLONASS
    {"1C1X1B", "", "5Q5X5I", "", "1C1X1B", "5Q5X5I"},                  // Galileo
    {"1C", "", "2L2S2X", "", "1C", "2L2S2X"},                          // QZSS
    {"2I2Q2X", "", "7I7Q7X", "", "2I2Q2X", "7I7Q7X"},                  // BeiDou
    {"1C", "", "5I5Q5X", "", "1C", "5I5Q5X"},                          // SBAS
};

// Carrier frequencies in Hz of the CDMA bands, by band digit.
constexpr double gpsBand(char band) {
  return band == '1' ? kteGnss::gpsFrequencyL1 : band == '2' ? kteGnss::gpsFrequencyL2 : band == '5' ? 1176.45e6 : 0.0;
}
constexpr double qzssBand(char band) { return band == '6' ? 1278.75e6 : gpsBand(band); }
constexpr double galileoBand(char band) {
  return band == '1'   ? 1575.42e6
         : band == '5' ? 1176.45e6
         : band == '7' ? 1207.14e6
         : band == '8' ? 1191.795e6
         : band == '6' ? 1278.75e6
                       : 0.0;
}
constexpr double beidouBand(char band) {
  return band == '2' ? 1561.098e6 : band == '7' ? 1207.14e6 : band == '6' ? 1268.52e6 : 0.0;
}

}  // namespace

const char* rtcm3SignalCode(int system, int signalId) {
  if (system < 0 || system >= rtcm3SystemCount || signalId < 1 || signalId > 32) {
    return nullptr;
  }
  const char* code = signalCodes[system][signalId];
  return code[0] != '\0' ? code : nullptr;
}

double rtcm3Wavelength(int system, const char code[2], int glonassChannel) {
  const char band = code[0];
  switch (system) {
    case sysGps:
      // GPS L1 and L2 exactly as the legacy messages have always used them.
      if (band == '1') {
        return kteGnss::gpsWavelengthL1;
      }
      if (band == '2') {
        return kteGnss::gpsWavelengthL2;
      }
      return band == '5' ? kteGnss::speedOfLight / gpsBand(band) : 0.0;
    case sysGlonass:
      if (band == '3') {
        return kteGnss::speedOfLight / 1202.025e6;
      }
      if (glonassChannel < -7 || glonassChannel > 13) {
        return 0.0;
      }
      if (band == '1') {
        return kteGnss::glonassWavelengthG1(glonassChannel);
      }
      return band == '2' ? kteGnss::glonassWavelengthG2(glonassChannel) : 0.0;
    case sysGalileo: {
      const double f = galileoBand(band);
      return f > 0 ? kteGnss::speedOfLight / f : 0.0;
    }
    case sysQzss: {
      const double f = qzssBand(band);
      return f > 0 ? kteGnss::speedOfLight / f : 0.0;
    }
    case sysBeidou: {
      const double f = beidouBand(band);
      return f > 0 ? kteGnss::speedOfLight / f : 0.0;
    }
    case sysSbas:
      if (band == '1') {
        return kteGnss::gpsWavelengthL1;
      }
      return band == '5' ? kteGnss::speedOfLight / gpsBand(band) : 0.0;
    default:
      return 0.0;
  }
}

const RTCM3FieldTable& rtcm3FieldTable(int system) { return fieldTables[system]; }

namespace {
// Band digit and attribute letter of a code as table indices; every other code goes to [0][0].
constexpr int bands = 10;
constexpr int attributes = 27;
int bandIndex(char band) { return band >= '0' && band <= '9' ? band - '0' : 0; }
int attributeIndex(char attribute) { return attribute >= 'A' && attribute <= 'Z' ? attribute - 'A' + 1 : 0; }

unsigned char rankIn(const char* list, char band, char attribute) {
  for (int i = 0; list[2 * i] != '\0'; ++i) {
    if (list[2 * i] == band && list[2 * i + 1] == attribute) {
      return static_cast<unsigned char>(i);
    }
  }
  return rtcm3NotListed;
}

struct RankTable {
  RTCM3FieldRanks ranks[rtcm3SystemCount][bands][attributes];
  RankTable() {
    for (int system = 0; system < rtcm3SystemCount; ++system) {
      const RTCM3FieldTable& t = fieldTables[system];
      for (int b = 0; b < bands; ++b) {
        for (int a = 0; a < attributes; ++a) {
          const char band = static_cast<char>('0' + b);
          const char attribute = a == 0 ? '\0' : static_cast<char>('A' + a - 1);
          RTCM3FieldRanks& r = ranks[system][b][a];
          r = {rankIn(t.c1, band, attribute), rankIn(t.p1, band, attribute),    rankIn(t.c2, band, attribute),
               rankIn(t.p2, band, attribute), rankIn(t.first, band, attribute), rankIn(t.second, band, attribute)};
          if (a == 0 || b == 0) {
            r = {rtcm3NotListed, rtcm3NotListed, rtcm3NotListed, rtcm3NotListed, rtcm3NotListed, rtcm3NotListed};
          }
        }
      }
    }
  }
};
}  // namespace

const RTCM3FieldRanks& rtcm3FieldRanks(int system, const char code[2]) {
  static const RankTable table;
  return table.ranks[system][bandIndex(code[0])][attributeIndex(code[1])];
}
