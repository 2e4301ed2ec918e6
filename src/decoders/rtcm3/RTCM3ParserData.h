#ifndef RTCM3PARSERDATA_H
#define RTCM3PARSERDATA_H

#include <cstddef>
#include <cstdint>

#include "Observation.h"

// The whole state of one RTCM 3 stream's parser: the frame buffer, the epoch being collected,
// what the stream told about its satellites (lock times, GLONASS channels) and its station. A
// plain record of scalars and arrays, zero-filled at creation (RTCM3ParserCreate), owned by one
// decoder. It has room for the largest epochs and every satellite, most of which a stream never
// uses: created from zeroed pages, what a stream does not use is never touched.

// The satellite systems records are made for, in the order of their index: GPS, GLONASS, Galileo,
// QZSS, BeiDou, SBAS. The letters are the records' satSys.
constexpr int rtcm3SystemCount = 6;
constexpr char rtcm3SystemLetters[rtcm3SystemCount + 1] = "GREJCS";
enum RTCM3System { sysGps = 0, sysGlonass = 1, sysGalileo = 2, sysQzss = 3, sysBeidou = 4, sysSbas = 5 };

// The satellite IDs a constellation has (GPS PRN 1-32, GLONASS slots 1-24, Galileo 1-36, QZSS
// 193-202 as 1-10, BeiDou 1-63, SBAS PRN 120-158 as 1-39); a mask bit or ID beyond them names no
// satellite and is dropped.
constexpr int rtcm3Constellation(int system) {
  constexpr int sizes[] = {32, 24, 36, 10, 63, 39};
  return system >= 0 && system < rtcm3SystemCount ? sizes[system] : 0;
}
// SBAS satellites are numbered PRN - 119 in the parser and PRN - 100 (S20 .. S58) in records.
constexpr int rtcm3SbasRecordOffset = 19;

// Satellite IDs of one system: the 64 bits of the MSM satellite mask.
constexpr int rtcm3SatelliteIds = 64;
// Every satellite of every system fits into one epoch: no satellite is ever turned away.
constexpr int rtcm3MaxSatellites = rtcm3SystemCount * rtcm3SatelliteIds;
// Signals of one epoch, all satellites together. A full epoch of five systems has some 900; a
// stream sending more (repeating signals in message after message of one epoch) has the rest
// dropped with a log line.
constexpr int rtcm3MaxCells = 2048;

// The page of memory the states are laid out by: RTCM3StatePool hands each state out on a page
// boundary, and the parts of a state a stream uses are aligned to pages so that it touches as few
// of them as it can.
constexpr size_t rtcm3StatePage = 4096;

// Lock-time slots of one satellite: MSM signal IDs 1..32 at 0..31, the legacy messages' L1 and L2.
constexpr int rtcm3LockSlots = 34;
constexpr int rtcm3LegacyLockL1 = 32;
constexpr int rtcm3LegacyLockL2 = 33;

constexpr int rtcm3UnknownChannel = Observation::unknownChannel;

// One signal of one satellite at the epoch. A value the message did not carry is 0.
struct RTCM3Cell {
  double pseudorange;  // m
  double phase;        // cycles
  double doppler;      // Hz
  double cnr;          // dB-Hz
  char code[2];        // RINEX 3 band and attribute, "1C"
  unsigned char lostLock;
  unsigned char halfCycle;
  int next;  // the satellite's next cell, -1 after its last
};

struct RTCM3Satellite {
  int system;     // RTCM3System
  int number;     // satellite ID 1..64 (GPS PRN, GLONASS slot, Galileo/BeiDou PRN, QZSS PRN - 192)
  int channel;    // GLONASS frequency channel when known, else rtcm3UnknownChannel
  int fullRange;  // 1 when its ranges carry their whole milliseconds (ambiguity) too
  int legacy;     // 1 when it came from 1002/1004/1010/1012: its record carries the fields only
  int firstCell;  // -1: none
  int lastCell;
};

// One epoch of all systems, as collected from the messages that share its time.
struct RTCM3EpochData {
  int week;           // GPS week; 0 means the epoch is empty
  double timeOfWeek;  // milliseconds of the GPS week
  int satCount;       // places in use, in the order satellites first appeared
  int cellCount;
  int droppedCells;                                      // signals beyond rtcm3MaxCells
  int16_t placeOf[rtcm3SystemCount][rtcm3SatelliteIds];  // place + 1 of a satellite, 0 none
  RTCM3Satellite satellites[rtcm3MaxSatellites];
  // On a page of their own: an epoch uses the first few, and a first cell that shared the last
  // satellites' page would cost a stream one more page of memory.
  alignas(rtcm3StatePage) RTCM3Cell cells[rtcm3MaxCells];
};

// A frame is at most 3 + 1023 + 3 bytes; the buffer holds the bytes of one search, never more
// than this (see GetMessage).
constexpr int rtcm3BufferSize = 2048;

// Distinct message numbers counted per stream; frames of further numbers are not counted.
constexpr int rtcm3MaxMessageTypes = 64;

// Frames of one message number with a correct CRC, whether or not the parser reads them: since
// the stream began, and since the decoder last took them (RTCM3Decoder::takeMessageCounts).
struct RTCM3MessageCount {
  int type;
  long count;
  long seen;
};
// How the parser tells its owner what the operator should read (a text without the station's
// name); see RTCM3Note.
using RTCM3NoteSink = void (*)(void* context, const char* text);
// Where the parser hands the frames of broadcast ephemerides, preamble to CRC, as it finds them.
using RTCM3FrameSink = void (*)(void* context, const unsigned char* frame, int length);

// The fields are laid out by how a stream touches them, as each page a stream touches stays in
// memory for as long as the stream runs (thousands of streams run at once): first the scalars and
// the small tables every stream uses, then the frame buffer and its CRC register, whose heads are
// used, then the epoch (its first satellites and signals) and the lock times, stored by slot so
// that one system's satellites of one signal lie together.
struct RTCM3ParserData {
  // Framing.
  int bufferedBytes;
  int bytesWanted;    // run the parser once bufferedBytes reaches this
  int searchStart;    // where the next frame search begins
  int payloadLength;  // payload length of the frame last examined
  // The frame at frameBuffer[0] handed on the epoch before it and is decoded at the next call.
  int framePending;
  // The epoch was handed on: it is emptied at the next call.
  int epochHandedOn;
  // The CRC register (crcState) is known for positions crcFrom..crcTo (see GetMessage).
  int crcFrom;
  int crcTo;

  // The present moment, read from the clock for each observation message: epochs are placed in
  // the week nearest to it (GLONASS: the day nearest to the stream's time, below).
  int64_t clockUtcMs;  // ms since 1970-01-01 UTC, leap seconds not counted
  int64_t clockGpsMs;  // ms since 1980-01-06 in GPS time
  // How far the stream's own time ran ahead of the clock at its last GPS, Galileo, QZSS or BeiDou
  // epoch (whose week the clock places): GLONASS times of day are placed by the stream's time,
  // which a GLONASS day needs to within 12 h, rather than by a clock that may be hours off (a
  // conversion that starts at the recording's date). Valid once streamTimeKnown is 1.
  int64_t streamAheadMs;
  int streamTimeKnown;
  // The clock when streamAheadMs was noted: a clock that has moved far since (a conversion's clock
  // jumps from the start given to the stream's own time) no longer gives the stream's time plus
  // that lead; then the clock alone places the GLONASS day.
  int64_t streamNotedClockGpsMs;

  // BeiDou epochs stamped in GPS time by the receiver, as some early firmware did.
  int beidouInGpsTime;

  // Where the latest station information is kept (the decoder's; null: not kept); its revision
  // is raised on every change.
  kteStationInfo* station;

  // Messages for the operator.
  RTCM3NoteSink noteSink;
  void* noteContext;
  // Ephemeris frames (1019, 1020, 1042, 1044, 1045, 1046); null: they are skipped.
  RTCM3FrameSink ephemerisSink;
  void* ephemerisContext;
  int channelNoted;
  int sbasNoted;
  int longTextNoted;
  long malformedMessages;         // observation messages ignored because their fields do not add up
  long droppedCellEpochs;         // epochs that had signals beyond rtcm3MaxCells
  long undefinedChannels;         // GLONASS satellites of 1010/1012 with a channel field beyond 0..20
  long satellitesBeyond;          // satellite IDs beyond their constellation (G33, R25, ...), dropped
  uint64_t typeNoted[4096 / 64];  // bit set once "this type is not decoded" was said
  unsigned char signalNoted[rtcm3SystemCount][33];

  // Frames found, by message number, in the order the numbers first came, since the stream
  // began: the stream status shows them, and a silent stream says what it carries from the
  // counts since they were last taken (seenOrder: their places here, in the order the numbers
  // came since then).
  RTCM3MessageCount messageCounts[rtcm3MaxMessageTypes];
  int messageTypeCount;
  unsigned char seenOrder[rtcm3MaxMessageTypes];
  int seenTypes;

  // GLONASS frequency channel per slot (index = slot), 0 unknown, else channel + 100.
  int glonassChannel[rtcm3SatelliteIds + 1];

  unsigned char frameBuffer[rtcm3BufferSize];  // bytes not yet consumed; a found frame starts at 0
  // CRC register after the buffered bytes up to each position, from an origin of the search's
  // choosing.
  unsigned crcState[rtcm3BufferSize + 1];

  RTCM3EpochData epoch;  // the epoch being collected, or handed on (epochHandedOn)

  // Per satellite of the stream: the lock time last received plus one, ms (legacy: its
  // indicator), per slot (index: slot, system, satellite ID - 1); 0 for a signal not seen yet.
  // By slot first: the rows a stream uses (the legacy L1 and L2 of GPS and GLONASS, an MSM
  // stream's few signals of each system) lie together in a few pages of memory.
  alignas(rtcm3StatePage) uint32_t lockTime[rtcm3LockSlots][rtcm3SystemCount][rtcm3SatelliteIds];
};

#endif
