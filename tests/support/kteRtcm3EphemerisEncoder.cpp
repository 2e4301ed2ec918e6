/*
 * Holds example ephemerides as tables of name, width and raw value, and packs such a table into a
 * message payload. Table order is wire order, so galileo(), beidou() and gps() fix the layouts and
 * payload() only walks through them. A test takes a table, changes entries through value() and
 * then calls payload() with the message number that fits, since the table does not carry it.
 */
#include "kteRtcm3EphemerisEncoder.h"

#include <cstring>
#include <stdexcept>

#include "kteBitWriter.h"

QByteArray kteRtcm3EphemerisEncoder::payload(int type, const Fields& fields) {
  kteBitWriter w;
  w.put(12, type);
  for (const Field& f : fields) {
    w.put(f.bits, f.value);
  }
  return w.bytes;
}

// Compares the text of the names and returns a reference into the table, valid until the vector is
// resized. An unknown name throws, so a misspelt field cannot pass unnoticed.
int64_t& kteRtcm3EphemerisEncoder::value(Fields& fields, const char* name) {
  for (Field& f : fields) {
    if (std::strcmp(f.name, name) == 0) {
      return f.value;
    }
  }
  throw std::invalid_argument(name);
}

int64_t kteRtcm3EphemerisEncoder::value(const Fields& fields, const char* name) {
  // The cast selects the non-const overload; without it this function would call itself without
  // end. The reference is only read here.
  return value(const_cast<Fields&>(fields), name);
}

// toc and toe count whole minutes, so 3600 s is sent as 60 and a remainder is lost.
kteRtcm3EphemerisEncoder::Fields kteRtcm3EphemerisEncoder::galileo(bool inav, int prn, int week, int toeSeconds) {
  Fields f = {
      {"prn", 6, prn},
      {"week", 12, week},
      {"iodnav", 10, 87},
      {"sisa", 8, 107},
      {"idot", 14, -1234},
      {"toc", 14, toeSeconds / 60},
      {"af2", 6, -3},
      {"af1", 21, -654321},
      {"af0", 31, 123456789},
      {"crs", 16, -3210},
      {"deltaN", 16, 9876},
      {"m0", 32, -1234567890},
      {"cuc", 16, -2345},
      {"e", 32, 2576980},
      {"cus", 16, 4321},
      {"sqrtA", 32, 2852404000LL},
      {"toe", 14, toeSeconds / 60},
      {"cic", 16, 77},
      {"omega0", 32, 987654321},
      {"cis", 16, -88},
      {"i0", 32, 653987123},
      {"crc", 16, 5678},
      {"omega", 32, -456789012},
      {"omegaDot", 24, -22222},
      {"bgdE5a", 10, -17},
  };
  // The two endings differ in length: with the message number, I/NAV comes to 504 bits (63 bytes)
  // and F/NAV to 496 (62 bytes).
  if (inav) {
    f.insert(f.end(), {{"bgdE5b", 10, 21},
                       {"e5bHealth", 2, 1},
                       {"e5bValidity", 1, 0},
                       {"e1bHealth", 2, 2},
                       {"e1bValidity", 1, 1},
                       {"reserved", 2, 0}});
  } else {
    f.insert(f.end(), {{"e5aHealth", 2, 3}, {"e5aValidity", 1, 1}, {"reserved", 7, 0}});
  }
  return f;
}

// Times go out in units of 8 s. Fields and message number make 511 bits, one short of 64 bytes.
kteRtcm3EphemerisEncoder::Fields kteRtcm3EphemerisEncoder::beidou(int prn, int week, int toeSeconds) {
  return {
      {"prn", 6, prn},
      {"week", 13, week},
      {"ura", 4, 2},
      {"idot", 14, 1111},
      {"aode", 5, 13},
      {"toc", 17, toeSeconds / 8},
      {"a2", 11, -5},
      {"a1", 22, 765432},
      {"a0", 24, -4567890},
      {"aodc", 5, 21},
      {"crs", 18, -65432},
      {"deltaN", 16, 12345},
      {"m0", 32, 1876543210},
      {"cuc", 18, -54321},
      {"e", 32, 5153960},
      {"cus", 18, 43210},
      {"sqrtA", 32, 2769124000LL},
      {"toe", 17, toeSeconds / 8},
      {"cic", 18, -321},
      {"omega0", 32, -987654321},
      {"cis", 18, 123},
      {"i0", 32, 589934592},
      {"crc", 18, 76543},
      {"omega", 32, 345678901},
      {"omegaDot", 24, -33333},
      {"tgd1", 10, 85},
      {"tgd2", 10, -42},
      {"health", 1, 0},
  };
}

// Times go out in units of 16 s, so 7200 becomes 450. iode equals the low eight bits of iodc, as
// in a consistent GPS ephemeris, so change both together.
kteRtcm3EphemerisEncoder::Fields kteRtcm3EphemerisEncoder::gps(int prn, int week, int toeSeconds) {
  return {
      {"prn", 6, prn},
      {"week", 10, week},
      {"ura", 4, 0},
      {"codeL2", 2, 1},
      {"idot", 14, -321},
      {"iode", 8, 45},
      {"toc", 16, toeSeconds / 16},
      {"af2", 8, 0},
      {"af1", 16, -52},
      {"af0", 22, -431234},
      {"iodc", 10, 45},
      {"crs", 16, 2611},
      {"deltaN", 16, 10642},
      {"m0", 32, -1497412400},
      {"cuc", 16, 8835},
      {"e", 32, 19044352},
      {"cus", 16, 16880},
      {"sqrtA", 32, 2701983000LL},
      {"toe", 16, toeSeconds / 16},
      {"cic", 16, 6},
      {"omega0", 32, 1343300000},
      {"cis", 16, -10},
      {"i0", 32, 660000000},
      {"crc", 16, 7290},
      {"omega", 32, -1198000000},
      {"omegaDot", 24, -17900},
      {"tgd", 8, -5},
      {"health", 6, 0},
      {"l2p", 1, 0},
      {"fit", 1, 0},
  };
}
