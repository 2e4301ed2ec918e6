#include "RTCM3Station.h"

#include <cstring>

#include "RTCM3Note.h"

namespace {

constexpr double coordinateUnit = 0.0001;  // m
constexpr int textCapacity = 32;           // the station record's text fields, with their NUL

// Reads a text field of `length` characters into a field of the station record: cut to what it
// holds, characters that are no printable ASCII become '?'.
void readText(RTCM3ParserData& parser, RTCM3BitReader& bits, int length, char (&field)[textCapacity]) {
  std::memset(field, 0, sizeof field);
  for (int i = 0; i < length; ++i) {
    const auto c = static_cast<char>(bits.u(8));
    if (i < textCapacity - 1) {
      field[i] = c >= 0x20 && c < 0x7f ? c : '?';
    }
  }
  if (length >= textCapacity && !parser.longTextNoted) {
    parser.longTextNoted = 1;
    rtcm3Note(parser, "A station descriptor of %d characters is cut to %d", length, textCapacity - 1);
  }
}

// Whether `bits` more bits are there, with the text lengths read so far.
bool fits(long payloadBits, long needed) { return needed <= payloadBits; }

void adopt(RTCM3ParserData& parser, const kteStationInfo& changed) {
  if (std::memcmp(&changed, parser.station, sizeof changed) != 0) {
    const int revision = parser.station->revision + 1;
    std::memcpy(parser.station, &changed, sizeof changed);
    parser.station->revision = revision;
  }
}

void referencePoint(RTCM3ParserData& parser, RTCM3BitReader& bits, int type, long payloadBits) {
  // Station ID 12, ITRF year 6, GPS, GLONASS, Galileo indicators 1 each, reference station 1,
  // ARP X 38, single-receiver oscillator 1, reserved 1, ARP Y 38, quarter cycle 2, ARP Z 38;
  // 1006: antenna height 16.
  const long needed = 12 + 12 + 6 + 3 + 1 + 38 + 1 + 1 + 38 + 2 + 38 + (type == 1006 ? 16 : 0);
  if (!fits(payloadBits, needed)) {
    rtcm3Malformed(parser, type, "shorter than its fields");
    return;
  }
  kteStationInfo info;
  std::memcpy(&info, parser.station, sizeof info);
  bits.skip(12 + 6 + 3 + 1);
  info.x = bits.s64(38) * coordinateUnit;
  bits.skip(2);
  info.y = bits.s64(38) * coordinateUnit;
  bits.skip(2);
  info.z = bits.s64(38) * coordinateUnit;
  info.hasPosition = true;
  if (type == 1006) {
    info.antennaHeight = bits.u(16) * coordinateUnit;
    info.hasAntennaHeight = true;
  }
  adopt(parser, info);
}

// 1007 and 1008: station ID 12, descriptor length 8 and characters, setup ID 8; 1008: serial
// number length 8 and characters.
void antenna(RTCM3ParserData& parser, RTCM3BitReader& bits, int type, long payloadBits) {
  long needed = 12 + 12 + 8;
  if (!fits(payloadBits, needed)) {
    rtcm3Malformed(parser, type, "shorter than its fields");
    return;
  }
  bits.skip(12);
  kteStationInfo info;
  std::memcpy(&info, parser.station, sizeof info);
  const int descriptorLength = static_cast<int>(bits.u(8));
  needed += 8L * descriptorLength + 8 + (type == 1008 ? 8 : 0);
  if (!fits(payloadBits, needed)) {
    rtcm3Malformed(parser, type, "shorter than its fields");
    return;
  }
  readText(parser, bits, descriptorLength, info.antennaType);
  bits.skip(8);  // setup ID
  if (type == 1008) {
    const int serialLength = static_cast<int>(bits.u(8));
    if (!fits(payloadBits, needed + 8L * serialLength)) {
      rtcm3Malformed(parser, type, "shorter than its fields");
      return;
    }
    readText(parser, bits, serialLength, info.antennaSerial);
  }
  info.hasAntenna = true;
  adopt(parser, info);
}

// 1033: station ID 12, antenna descriptor, setup ID 8, antenna serial number, receiver type,
// receiver firmware version, receiver serial number; each text a length 8 and its characters.
void receiverAndAntenna(RTCM3ParserData& parser, RTCM3BitReader& bits, long payloadBits) {
  kteStationInfo info;
  std::memcpy(&info, parser.station, sizeof info);
  long used = 12 + 12;
  if (!fits(payloadBits, used)) {
    rtcm3Malformed(parser, 1033, "shorter than its fields");
    return;
  }
  bits.skip(12);
  char(*const fields[])[textCapacity] = {&info.antennaType, &info.antennaSerial, &info.receiverType,
                                         &info.receiverVersion, &info.receiverSerial};
  for (int k = 0; k < 5; ++k) {
    if (!fits(payloadBits, used + 8)) {
      rtcm3Malformed(parser, 1033, "shorter than its fields");
      return;
    }
    const int length = static_cast<int>(bits.u(8));
    used += 8 + 8L * length + (k == 0 ? 8 : 0);
    if (!fits(payloadBits, used)) {
      rtcm3Malformed(parser, 1033, "shorter than its fields");
      return;
    }
    readText(parser, bits, length, *fields[k]);
    if (k == 0) {
      bits.skip(8);  // setup ID
    }
  }
  info.hasAntenna = true;
  info.hasReceiver = true;
  adopt(parser, info);
}

}  // namespace

void rtcm3StationMessage(RTCM3ParserData& parser, RTCM3BitReader& bits, int type, long payloadBits) {
  if (parser.station == nullptr && type != 1020) {
    return;
  }
  switch (type) {
    case 1005:
    case 1006:
      referencePoint(parser, bits, type, payloadBits);
      break;
    case 1007:
    case 1008:
      antenna(parser, bits, type, payloadBits);
      break;
    case 1033:
      receiverAndAntenna(parser, bits, payloadBits);
      break;
    case 1020:
      // GLONASS ephemeris: satellite slot 6, frequency channel 5 (channel + 7), then the orbit.
      if (payloadBits >= 12 + 6 + 5) {
        const int slot = static_cast<int>(bits.u(6));
        const int channel = static_cast<int>(bits.u(5)) - 7;
        rtcm3LearnChannel(parser, slot, channel);
      }
      break;
    default:
      break;
  }
}

void rtcm3LearnChannel(RTCM3ParserData& parser, int slot, int channel) {
  if (slot >= 1 && slot <= rtcm3SatelliteIds && channel >= -7 && channel <= 13) {
    parser.glonassChannel[slot] = channel + 100;
  }
}

int rtcm3KnownChannel(const RTCM3ParserData& parser, int slot) {
  const int stored = slot >= 1 && slot <= rtcm3SatelliteIds ? parser.glonassChannel[slot] : 0;
  return stored == 0 ? rtcm3UnknownChannel : stored - 100;
}
