#include "RTCM2Decoder.h"

#include "kteUtils.h"

RTCM2Decoder::RTCM2Decoder() = default;
RTCM2Decoder::~RTCM2Decoder() = default;

int RTCM2Decoder::Decode(char* bytes, int count) {
  if (bytes == nullptr || count <= 0) {
    return decodeOk;  // nothing new: what is kept has been looked at already
  }

  // The clock is read once per call, and only when an epoch needs placing.
  int week = 0;
  double seconds = 0.0;
  bool clockRead = false;
  auto takeEpoch = [&] {
    if (!clockRead) {
      currentGpsTime(week, seconds);
      clockRead = true;
    }
    emitEpoch(week, seconds);
    obs.taken();
  };

  // A packet dropped for a word of wrong parity does not hold up the packets behind it: assemble
  // goes on searching behind it.
  std::size_t pos = 0;
  while (packet.assemble(bytes, static_cast<std::size_t>(count), pos)) {
    if (packet.msgType() != 18 && packet.msgType() != 19) {
      continue;
    }
    // An epoch that waited in vain for GLONASS is complete once the next one begins, so a single
    // GLONASS message cannot hold up the GPS epochs behind it.
    if (obs.endedBy(packet)) {
      takeEpoch();
    }
    obs.extract(packet);
    if (obs.valid()) {
      takeEpoch();
    }
  }
  return count;
}

void RTCM2Decoder::emitEpoch(int week, double seconds) {
  int epochWeek = 0;
  double epochSeconds = 0.0;
  obs.resolveEpoch(week, seconds, epochWeek, epochSeconds);
  for (int i = 0; i < obs.satCount; ++i) {
    const auto at = static_cast<std::size_t>(i);
    Observation& o = obsList.emplace_back();
    const int n = obs.satNumbers[at];
    o.satSys = rtcm2::RTCM2_Obs::isGlonass(n) ? 'R' : 'G';
    o.satNum = rtcm2::RTCM2_Obs::satelliteId(n);
    o.gpsWeek = epochWeek;
    o.gpsSeconds = epochSeconds;
    o.C1 = obs.rangeC1[at];
    o.P1 = obs.rangeP1[at];
    o.P2 = obs.rangeP2[at];
    o.L1 = obs.resolvedPhase_L1(i);
    o.L2 = obs.resolvedPhase_L2(i);
  }
}
