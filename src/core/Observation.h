#ifndef OBSERVATION_H
#define OBSERVATION_H

// One satellite's observations at one epoch: the currency between the decoders, the stream
// thread, the synchroniser and the RINEX writer. A plain record that may be copied byte for
// byte; an observable the stream does not carry stays 0.
struct Observation {
  int flags = 0;          // reserved; travels unchanged to the binary output
  char StatID[21] = {};   // station ID, filled in by the synchroniser, never by a decoder
  char satSys = 'G';      // 'G' GPS, 'R' GLONASS
  int satNum = 0;         // PRN for GPS, slot number for GLONASS
  int slot = 0;           // GLONASS slot; no decoder fills it
  int GPSWeek = 0;        // weeks since 1980-01-06, no roll-over
  double GPSWeeks = 0.0;  // seconds of the GPS week, with fraction
  double C1 = 0.0;        // metres
  double C2 = 0.0;
  double P1 = 0.0;
  double P2 = 0.0;
  double L1 = 0.0;  // cycles
  double L2 = 0.0;
  double S1 = 0.0;  // signal-to-noise as the stream format delivers it
  double S2 = 0.0;
  int SNR1 = 0;  // signal strength class, higher is stronger, 0 unknown
  int SNR2 = 0;
};

#endif
