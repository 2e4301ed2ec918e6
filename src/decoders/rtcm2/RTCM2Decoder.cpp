#include "RTCM2Decoder.h"

#include <algorithm>

#include "kteUtils.h"

RTCM2Decoder::RTCM2Decoder() = default;
RTCM2Decoder::~RTCM2Decoder() = default;

int RTCM2Decoder::Decode(char* bytes, int count) {
  if (bytes == nullptr || count <= 0) {
    return decodeOk;  // nothing new: what is buffered has been looked at already
  }
  buffer.append(bytes, static_cast<std::size_t>(count));

  // The clock is read once per call, and only when an epoch needs placing.
  int week = 0;
  double seconds = 0.0;
  bool clockRead = false;
  auto takeEpoch = [&] {
    if (!clockRead) {
      currentGPSWeeks(week, seconds);
      clockRead = true;
    }
    emitEpoch(week, seconds);
    obs.taken();
  };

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
  buffer.erase(0, pos);
  dropSkippedBytes();
  return count;
}

void RTCM2Decoder::dropSkippedBytes() {
  // What is left begins with the tail of a header search (at most four word bytes) or with the
  // header of a packet waiting for its words. Either way the first five word bytes are read by
  // the header search, which skips bytes without bit 6: those go, so that neither a stream of
  // them (zeros, say) nor a header spread over many reads can grow the buffer. From the second
  // word on every byte counts and is kept.
  std::size_t wordBytes = 0;
  std::size_t end = 0;
  while (end < buffer.size() && wordBytes < 5) {
    if ((buffer[end++] & 0x40) != 0) {
      ++wordBytes;
    }
  }
  const auto spanEnd = buffer.begin() + static_cast<std::ptrdiff_t>(end);
  buffer.erase(std::remove_if(buffer.begin(), spanEnd, [](char c) { return (c & 0x40) == 0; }), spanEnd);
}

void RTCM2Decoder::emitEpoch(int week, double seconds) {
  int epochWeek = 0;
  double epochSeconds = 0.0;
  obs.resolveEpoch(week, seconds, epochWeek, epochSeconds);
  for (int i = 0; i < obs.satCount; ++i) {
    const auto at = static_cast<std::size_t>(i);
    auto* o = new Observation;
    const int n = obs.satNumbers[at];
    o->satSys = rtcm2::RTCM2_Obs::isGlonass(n) ? 'R' : 'G';
    o->satNum = rtcm2::RTCM2_Obs::satelliteId(n);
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
