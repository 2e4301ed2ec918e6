#ifndef OBSERVATION_H
#define OBSERVATION_H

#include <vector>

// One received signal of a satellite as the stream carries it: every signal a message carries,
// whether or not one of the record's eight fields below takes it. The RINEX 3 files are written
// from these; the synchronised outputs never look at them.
struct kteSignal {
  char code[3] = {};         // RINEX 3 band and attribute ("1C", "2W", "5Q"), NUL-terminated
  double pseudorange = 0.0;  // metres; 0 not carried
  double phase = 0.0;        // cycles; 0 not carried
  double doppler = 0.0;      // Hz; 0 not carried
  double cnr = 0.0;          // dB-Hz; 0 not carried
  bool lostLock = false;     // lock lost since the previous epoch (RINEX LLI bit 0)
  bool halfCycle = false;    // half-cycle ambiguity unresolved (RINEX LLI bit 1)
};

// One satellite's observations at one epoch: the currency between the decoders, the stream
// thread, the synchroniser and the RINEX writer. A plain record that may be copied; an
// observable the stream does not carry stays 0.
struct Observation {
  int flags = 0;            // reserved; travels unchanged to the binary output
  char stationId[21] = {};  // station ID, filled in by the synchroniser, never by a decoder
  char satSys = 'G';        // 'G' GPS, 'R' GLONASS, 'E' Galileo, 'J' QZSS, 'C' BeiDou
  int satNum = 0;           // PRN for GPS, slot number for GLONASS
  int slot = 0;             // GLONASS slot; no decoder fills it
  int gpsWeek = 0;          // weeks since 1980-01-06, no roll-over
  double gpsSeconds = 0.0;  // seconds of the GPS week, with fraction
  double C1 = 0.0;          // metres
  double C2 = 0.0;
  double P1 = 0.0;
  double P2 = 0.0;
  double L1 = 0.0;  // cycles
  double L2 = 0.0;
  double S1 = 0.0;  // signal-to-noise as the stream format delivers it
  double S2 = 0.0;
  int SNR1 = 0;  // signal strength class, higher is stronger, 0 unknown
  int SNR2 = 0;

  // Lock lost on the first or second frequency since the previous epoch (RINEX LLI).
  bool lostLock1 = false;
  bool lostLock2 = false;
  // GLONASS frequency channel number (-7 .. +6) when known.
  static constexpr int unknownChannel = -100;
  int frequencyChannel = unknownChannel;
  // Every signal received, in the order of the stream's signal mask; empty for formats that
  // carry only what the fields above hold. Not part of the synchronised outputs.
  std::vector<kteSignal> received;
};

// What a stream broadcasts about its station (RTCM 3 messages 1005/1006, 1007/1008, 1033), for
// the RINEX headers. A decoder keeps the latest it has seen; each part says whether it was seen.
struct kteStationInfo {
  bool hasPosition = false;
  double x = 0.0, y = 0.0, z = 0.0;  // antenna reference point, ECEF metres
  bool hasAntennaHeight = false;
  double antennaHeight = 0.0;  // metres above the marker (1006)
  bool hasAntenna = false;
  char antennaType[32] = {};    // descriptor, NUL-terminated
  char antennaSerial[32] = {};  // serial number, NUL-terminated
  bool hasReceiver = false;
  char receiverType[32] = {};
  char receiverVersion[32] = {};
  char receiverSerial[32] = {};
  int revision = 0;  // raised by the decoder each time any part changes
};

#endif
