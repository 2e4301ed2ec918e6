#ifndef CGPS_TRANSFORM_H
#define CGPS_TRANSFORM_H

#include <cstdint>

// The 12-byte header of a RTIGS record, fields in record order; big-endian in the record.
struct rtigs_obs {
  uint16_t rec_id;     // record type: 100 station, 200 observations, 300 ephemeris, 400 met
  uint16_t sta_id;     // station (not used)
  uint32_t GPSTime;    // seconds since 1980-01-06 00:00:00 GPS time
  uint16_t num_bytes;  // record length, header included
  uint8_t IODS;        // not used
  uint8_t num_obs;     // satellite blocks that follow
};
static_assert(sizeof(rtigs_obs) == 12, "the header is 12 bytes as in the record");

// One satellite of the last observation record.
struct CMEAS {
  uint8_t prn = 0;
  uint32_t GPSTime = 0;     // seconds since 1980-01-06 00:00:00 GPS time
  double caRange = 0.0;     // m
  double p1Range = 0.0;     // m
  double p2Range = 0.0;     // m
  double l1Phase = 0.0;     // L1 cycles
  double l2Phase = 0.0;     // L2 cycles
  float caStrength = 0.0f;  // signal strengths as the record stores them, after each block
  float l2Strength = 0.0f;
  float l1Strength = 0.0f;
};

// Reverses n bytes in place.
void SwitchBytes(void* bytes, int n);

// Unpacks RTIGS observation records (type 200), whose satellites come in the compact SOC form:
// one 21-byte block per satellite with the C/A range and the P1, P2 ranges and both phases as
// differences from it.
class CGPS_Transform {
 public:
  static constexpr int headerBytes = 12;
  static constexpr int blockBytes = 21;
  static constexpr int maxRecordSatellites = 12;
  static constexpr int maxMeasurements = 32;
  // The longest observation record the layout allows.
  static constexpr int maxObsRecordBytes = headerBytes + maxRecordSatellites * blockBytes;

  // Results of Decode_RTIGS_Soc_Obs other than 1 (entry filled).
  static constexpr short blockOutside = -1;  // block beyond the record, or no such entry
  static constexpr short badPrn = -2;
  static constexpr short noCA = -3;  // C/A not valid: no measurement, the next block follows

  CGPS_Transform();

  void InitEndianFlag();
  unsigned short GetRTIGSHdrRecType(const unsigned char* data) const;
  unsigned short GetRTIGSHdrRecBytes(const unsigned char* data) const;

  // Decodes one observation record of `length` bytes into `measurements` and `header`; returns
  // the number of satellites decoded, or -1 when the header is rejected.
  short Decode_RTIGS_Obs(const unsigned char* data, unsigned short length, rtigs_obs& header);
  short RTIGSO_Str_To_CMEAS(const unsigned char* data, unsigned short length, rtigs_obs& header);
  short Decode_RTIGS_Soc_Obs(const unsigned char* data, unsigned short& position, int index, unsigned short length,
                             uint32_t gpsTime);
  short CA_Extract(const unsigned char* block, double& range);
  // kind 2: the L2 block (stores P2 - C/A in p2Difference); kind 1: the L1 block (uses it).
  short P1_P2_Block_Extract(const unsigned char* block, double caRange, double& range, double& phase,
                            double& p2Difference, int kind);
  // count bits (at most 32) from bit start of data, bit 0 being the top bit of the first byte.
  static uint32_t ExtractBitField(int start, int count, const unsigned char* data);
  void SwitchIGS_Obs_HdrBytes(rtigs_obs& header) const;

  CMEAS measurements[maxMeasurements];
  short measurementCount = -1;
  short caFlags[4] = {-1, -1, -1, -1};  // C/A valid, unused, L2 phase overflow, L1 phase overflow
  bool swapBytes = false;

 private:
  uint16_t read16(const unsigned char* at) const;
};

#endif
