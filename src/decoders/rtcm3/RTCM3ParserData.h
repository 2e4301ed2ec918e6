#ifndef RTCM3PARSERDATA_H
#define RTCM3PARSERDATA_H

// The whole state of one RTCM 3 stream's parser: the frame buffer, the stream's idea of GPS time,
// and the epochs being collected. A plain record, zero-filled at creation, owned by one decoder.

// Satellite places of one epoch; satellites beyond them are dropped.
constexpr int rtcm3MaxSatellites = 24;

// Measurement slots of one satellite place; a set bit (1 << slot) in `present` marks a value.
enum RTCM3Slot {
  slotC1 = 0,   // L1 C/A pseudorange, m
  slotC2 = 1,   // L2 C/A pseudorange, m
  slotP1 = 2,   // L1 P pseudorange, m
  slotP2 = 3,   // L2 P pseudorange, m
  slotL1C = 4,  // L1 carrier phase tracked on C/A code, cycles
  slotL1P = 5,  // L1 carrier phase tracked on P code, cycles
  slotL2C = 6,  // L2 carrier phase, C/A code, cycles
  slotL2P = 7,  // L2 carrier phase, P code, cycles
  slotD1C = 8,  // Dopplers: no message handled here carries them
  slotD1P = 9,
  slotD2C = 10,
  slotD2P = 11,
  slotS1C = 12,  // L1 carrier-to-noise ratio, dB-Hz
  slotS1P = 13,
  slotS2C = 14,  // L2 carrier-to-noise ratio, dB-Hz
  slotS2P = 15,
  rtcm3SlotCount = 16
};

// One epoch of GPS and GLONASS satellites, as collected from the messages that share its time.
struct RTCM3EpochData {
  int week;           // GPS week; 0 means the record is empty
  int satCount;       // places in use
  double timeOfWeek;  // milliseconds of the GPS week
  double values[rtcm3MaxSatellites][rtcm3SlotCount];
  int present[rtcm3MaxSatellites];     // bit set of the slots holding a value
  int satellites[rtcm3MaxSatellites];  // GPS satellite ID 1..32, or GLONASS slot + 37 (38..61)
  int snrClassL1[rtcm3MaxSatellites];  // 1..9, 0 when no CNR was sent
  int snrClassL2[rtcm3MaxSatellites];
  int ambiguous[rtcm3MaxSatellites];  // 1 when the satellite's ranges carry their full ambiguity
};

// Which record field a type-table entry fills.
enum RTCM3Observable { obsC1, obsC2, obsP1, obsP2, obsL1, obsL2, obsS1, obsS2, obsD1, obsD2 };

// One observable of the record and the slots it may be taken from, the primary one preferred.
struct RTCM3TypeEntry {
  int observable;  // RTCM3Observable
  int primarySlot;
  int primaryBit;
  int alternateSlot;
  int alternateBit;  // 0: no alternate
};

constexpr int rtcm3TypeTableSize = 10;

// A frame is at most 3 + 1023 + 3 bytes; the buffer holds the bytes of one search, never more
// than this (see GetMessage).
constexpr int rtcm3BufferSize = 2048;

struct RTCM3ParserData {
  // Framing.
  unsigned char frameBuffer[rtcm3BufferSize];  // bytes not yet consumed; a found frame starts at 0
  int bufferedBytes;
  int bytesWanted;  // run the parser once bufferedBytes reaches this
  int searchStart;  // where the next frame search begins
  // CRC register after the buffered bytes up to each position, from an origin of the search's
  // choosing: known for positions crcFrom..crcTo (see GetMessage).
  unsigned crcState[rtcm3BufferSize + 1];
  int crcFrom;
  int crcTo;
  // Messages.
  int currentWeek;               // GPS week of the latest epoch time
  int currentSecond;             // GPS second of week of the latest epoch time
  RTCM3EpochData epochDone;      // the last completed epoch
  RTCM3EpochData epochBuilding;  // the epoch being collected
  int payloadLength;             // payload length of the frame last examined
  RTCM3TypeEntry typeTable[rtcm3TypeTableSize];
  int typeCount;
  int typeTableReady;
};

#endif
