#include "RTCM2Decoder.h"

#include "kteUtils.h"

RTCM2Decoder::RTCM2Decoder() = default;
RTCM2Decoder::~RTCM2Decoder() = default;

int RTCM2Decoder::Decode(char* bytes, int count) {
  if (bytes != nullptr && count > 0) {
    buffer.append(bytes, static_cast<std::size_t>(count));
  }

  int week = 0;
  double seconds = 0.0;
  currentGPSWeeks(week, seconds);

  std::size_t pos = 0;
  for (;;) {
    packet.getPacket(buffer.data(), buffer.size(), pos);
    if (!packet.valid()) {
      // A packet dropped for a word of wrong parity does not hold up the packets behind it.
      if (packet.incomplete()) {
        break;
      }
      continue;
    }
    if (packet.msgType() != 18 && packet.msgType() != 19) {
      continue;
    }
    obs.extract(packet);
    if (obs.valid()) {
      emitEpoch(week, seconds);
      obs.clear();
    }
  }
  buffer.erase(0, pos);
  return 0;
}

void RTCM2Decoder::emitEpoch(int week, double seconds) {
  int epochWeek = 0;
  double epochSeconds = 0.0;
  obs.resolveEpoch(week, seconds, epochWeek, epochSeconds);
  for (int i = 0; i < obs.satCount; ++i) {
    const auto at = static_cast<std::size_t>(i);
    auto* o = new Observation;
    const int n = obs.satNumbers[at];
    if (n <= 100) {
      o->satSys = 'G';
      o->satNum = n;
    } else {
      o->satSys = 'R';
      o->satNum = n % 100;
    }
    o->GPSWeek = epochWeek;
    o->GPSWeeks = epochSeconds;
    o->C1 = obs.rangeC1[at];
    o->P1 = obs.rangeP1[at];
    o->P2 = obs.rangeP2[at];
    o->L1 = obs.resolvedPhase_L1(i);
    o->L2 = obs.resolvedPhase_L2(i);
    obsList.push_back(o);
  }
}
