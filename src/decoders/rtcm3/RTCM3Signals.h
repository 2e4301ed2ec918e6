#ifndef RTCM3SIGNALS_H
#define RTCM3SIGNALS_H

// What the signals of RTCM 3 observation messages are: the RINEX 3 code of each MSM signal ID per
// system, the carrier wavelength of each code, and which signal fills which field of a record.

// The RINEX 3 band and attribute ("1C") of an MSM signal ID (1..32) of a system, or nullptr when
// the ID has no signal in that system.
const char* rtcm3SignalCode(int system, int signalId);

// Wavelength in metres of a signal code of a system; GLONASS G1 and G2 need the frequency channel
// (-7..+13) and give 0 without it, as does a code without a known carrier.
double rtcm3Wavelength(int system, const char code[2], int glonassChannel);

// Which received signal fills the record's fields, per system: each entry lists codes in order of
// preference, two characters each; the first signal in the list that carries the value wins.
// Ranges go by code: C1, P1, C2, P2. Phase, CNR, signal class and loss of lock of a frequency go
// by the frequency's phase list (first, second), which names the C and P signals together.
struct RTCM3FieldTable {
  const char* c1;
  const char* p1;
  const char* c2;
  const char* p2;
  const char* first;   // L1, S1, SNR1, lostLock1
  const char* second;  // L2, S2, SNR2, lostLock2
};
const RTCM3FieldTable& rtcm3FieldTable(int system);

// The place of a signal code in each list of its system's table, 0 for the first choice, for
// choosing the fields in one pass over a satellite's signals; rtcm3NotListed where a list does
// not name the code.
constexpr unsigned char rtcm3NotListed = 255;
struct RTCM3FieldRanks {
  unsigned char c1, p1, c2, p2, first, second;
};
const RTCM3FieldRanks& rtcm3FieldRanks(int system, const char code[2]);

#endif
