#include "CGPS_Transform.h"

#include <cstring>

#include "kteGnss.h"

namespace {

// 2 f2^2 / (f1^2 - f2^2) and (f1^2 + f2^2) / (f1^2 - f2^2) for the GPS frequencies: the
// ionospheric terms that turn the P2 - C/A difference into the phase offsets of L1 and L2.
constexpr double ionoL1 = 3.0914555603263203;
constexpr double ionoL2 = 4.09145556032632;
constexpr double phaseOverflow = 41.94302;  // m, added when the phase term overflowed its 21 bits

// C/A block, 40 bits.
constexpr int caValidBit = 0;
constexpr int caRangeHighBits = 4;  // 4 bits of the 36-bit range in mm
constexpr int caRangeLowBits = 8;   // its low 32 bits
// L2 and L1 blocks, 40 bits each.
constexpr int diffSignBit = 0;
constexpr int diffBits = 1;  // 17 bits, mm
constexpr int phaseSignBit = 18;
constexpr int phaseBits = 19;  // 21 bits, 0.00002 m

// Offsets within a satellite block.
constexpr int blockCA = 3;
constexpr int blockCAStrength = 8;
constexpr int blockL2 = 9;
constexpr int blockL2Strength = 14;
constexpr int blockL1 = 15;
constexpr int blockL1Strength = 20;

}  // namespace

void SwitchBytes(void* bytes, int n) {
  auto* b = static_cast<unsigned char*>(bytes);
  for (int i = 0, j = n - 1; i < j; ++i, --j) {
    const unsigned char t = b[i];
    b[i] = b[j];
    b[j] = t;
  }
}

CGPS_Transform::CGPS_Transform() { InitEndianFlag(); }

void CGPS_Transform::InitEndianFlag() {
  const uint16_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  swapBytes = first != 0;
}

uint16_t CGPS_Transform::read16(const unsigned char* at) const {
  uint16_t v = 0;
  std::memcpy(&v, at, 2);
  if (swapBytes) {
    SwitchBytes(&v, 2);
  }
  return v;
}

unsigned short CGPS_Transform::GetRTIGSHdrRecType(const unsigned char* data) const { return read16(data); }

unsigned short CGPS_Transform::GetRTIGSHdrRecBytes(const unsigned char* data) const { return read16(data + 8); }

void CGPS_Transform::SwitchIGS_Obs_HdrBytes(rtigs_obs& header) const {
  SwitchBytes(&header.rec_id, 2);
  SwitchBytes(&header.sta_id, 2);
  SwitchBytes(&header.GPSTime, 4);
  SwitchBytes(&header.num_bytes, 2);
}

uint32_t CGPS_Transform::ExtractBitField(int start, int count, const unsigned char* data) {
  uint32_t result = 0;
  for (int j = 0; j < count; ++j) {
    const int bit = start + j;
    result = (result << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
  }
  return result;
}

short CGPS_Transform::Decode_RTIGS_Obs(const unsigned char* data, unsigned short length, rtigs_obs& header) {
  return RTIGSO_Str_To_CMEAS(data, length, header);
}

short CGPS_Transform::RTIGSO_Str_To_CMEAS(const unsigned char* data, unsigned short length, rtigs_obs& header) {
  for (CMEAS& m : measurements) {
    m = CMEAS();
  }
  measurementCount = 0;
  if (length < headerBytes) {
    return -1;
  }
  std::memcpy(&header, data, headerBytes);
  if (swapBytes) {
    SwitchIGS_Obs_HdrBytes(header);
  }
  if (header.rec_id != 200 || header.num_obs > maxRecordSatellites) {
    return -1;
  }
  unsigned short position = headerBytes;
  short filled = 0;
  for (int s = 0; s < header.num_obs; ++s) {
    const short result = Decode_RTIGS_Soc_Obs(data, position, filled, length, header.GPSTime);
    if (result == 1) {
      ++filled;
    } else if (result != noCA) {
      break;  // a bad PRN or a block beyond the record: what follows cannot be trusted
    }
  }
  measurementCount = filled;
  return filled;
}

short CGPS_Transform::Decode_RTIGS_Soc_Obs(const unsigned char* data, unsigned short& position, int index,
                                           unsigned short length, uint32_t gpsTime) {
  if (position + blockBytes > length || index < 0 || index >= maxMeasurements) {
    return blockOutside;
  }
  const unsigned char* block = data + position;
  const uint8_t prn = block[0];
  if (prn == 0 || prn > 32) {
    return badPrn;
  }
  // The sequence number (bytes 1-2) is not used.
  double caRange = 0.0;
  if (CA_Extract(block + blockCA, caRange) != 0) {
    // Every block has the same 21 bytes whatever its flags say, so the next one is right behind.
    position = static_cast<unsigned short>(position + blockBytes);
    return noCA;
  }
  CMEAS& m = measurements[index];
  double p2Difference = 0.0;
  m.caStrength = block[blockCAStrength];
  P1_P2_Block_Extract(block + blockL2, caRange, m.p2Range, m.l2Phase, p2Difference, 2);
  m.l2Strength = block[blockL2Strength];
  P1_P2_Block_Extract(block + blockL1, caRange, m.p1Range, m.l1Phase, p2Difference, 1);
  m.l1Strength = block[blockL1Strength];
  m.prn = prn;
  m.GPSTime = gpsTime;
  m.caRange = caRange;
  position = static_cast<unsigned short>(position + blockBytes);
  return 1;
}

short CGPS_Transform::CA_Extract(const unsigned char* block, double& range) {
  for (int i = 0; i < 4; ++i) {
    caFlags[i] = static_cast<short>(ExtractBitField(caValidBit + i, 1, block));
  }
  if (caFlags[0] == 0) {
    return -1;
  }
  range =
      (ExtractBitField(caRangeHighBits, 4, block) * 4294967296.0 + ExtractBitField(caRangeLowBits, 32, block)) / 1000.0;
  return 0;
}

short CGPS_Transform::P1_P2_Block_Extract(const unsigned char* block, double caRange, double& range, double& phase,
                                          double& p2Difference, int kind) {
  if (kind != 1 && kind != 2) {
    return -1;
  }
  double d = ExtractBitField(diffBits, 17, block) / 1000.0;
  if (ExtractBitField(diffSignBit, 1, block) != 0) {
    d = -d;
  }
  if (kind == 2) {
    p2Difference = d;
  }
  range = caRange + d;

  double g = ExtractBitField(phaseBits, 21, block) * 2.0 / 100000.0;
  if (caFlags[kind == 2 ? 2 : 3] == 1) {
    g += phaseOverflow;
  }
  if (ExtractBitField(phaseSignBit, 1, block) != 0) {
    g = -g;
  }
  if (kind == 1) {
    phase = (caRange - ionoL1 * p2Difference + g) / kteGnss::gpsWavelengthL1;
  } else {
    phase = (caRange - ionoL2 * p2Difference + g) / kteGnss::gpsWavelengthL2;
  }
  return 0;
}
