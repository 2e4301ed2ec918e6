// RTCM 3 decoding of any bytes, cut into reads of any size: no crash, no undefined behaviour, and
// every record it makes is one the synchroniser and the RINEX writers can take, whatever the
// system: a known system letter, a satellite number in range, an epoch in the weeks around the
// clock, every value finite, a frequency channel only for GLONASS and only within the band.
#include <QDateTime>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "RTCM3Decoder.h"
#include "kteClock.h"
#include "kteFuzzInput.h"

namespace {

bool finite(double v) { return std::isfinite(v); }

void check(const Observation& obs, int clockWeek) {
  if (obs.satSys == '\0' || std::strchr("GREJCS", obs.satSys) == nullptr) {
    std::abort();
  }
  if (obs.satNum < 1 || obs.satNum > 64) {
    std::abort();
  }
  // The week is the one of the epoch nearest to the clock, the one before or the one after.
  if (obs.gpsWeek < clockWeek - 1 || obs.gpsWeek > clockWeek + 1) {
    std::abort();
  }
  if (!finite(obs.gpsSeconds) || obs.gpsSeconds < 0.0 || obs.gpsSeconds >= 7 * 86400.0) {
    std::abort();
  }
  for (double v : {obs.C1, obs.C2, obs.P1, obs.P2, obs.L1, obs.L2, obs.S1, obs.S2}) {
    if (!finite(v)) {
      std::abort();
    }
  }
  if (obs.SNR1 < 0 || obs.SNR1 > 9 || obs.SNR2 < 0 || obs.SNR2 > 9) {
    std::abort();
  }
  if (obs.frequencyChannel != Observation::unknownChannel &&
      (obs.satSys != 'R' || obs.frequencyChannel < -7 || obs.frequencyChannel > 13)) {
    std::abort();
  }
  for (const kteSignal& s : obs.received) {
    // A RINEX 3 code: band digit and attribute letter.
    if (s.code[0] < '1' || s.code[0] > '9' || s.code[1] < 'A' || s.code[1] > 'Z' || s.code[2] != '\0') {
      std::abort();
    }
    if (!finite(s.pseudorange) || !finite(s.phase) || !finite(s.doppler) || !finite(s.cnr) || s.cnr < 0.0) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The recordings' date, so that runs repeat.
  static const QDateTime clock(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC);
  static const int clockWeek = int(QDate(1980, 1, 6).daysTo(clock.date()) / 7);
  kteClock::setFixed(clock);
  RTCM3Decoder decoder;
  kteFuzzInput input(data, size);
  while (!input.empty()) {
    std::vector<char> chunk = input.chunk();
    decoder.Decode(chunk.data(), int(chunk.size()));
    for (const Observation& obs : decoder.obsList) {
      check(obs, clockWeek);
    }
    decoder.obsList.clear();
  }
  return 0;
}
