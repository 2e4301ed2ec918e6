#include "RTCM2_Obs.h"

#include <cmath>

#include "RTCM2packet.h"
#include "kteGnss.h"

namespace rtcm2 {

namespace {

constexpr double twoTo23 = 8388608.0;  // the span of the received phase, cycles

// Types 18 and 19, as laid out in the packet data.
constexpr int freqBits = 0;     // 2 bits: bit 0 L1/L2, bit 1 set = no such frequency
constexpr int timeBits = 4;     // 20 bits: time of measurement, microseconds
constexpr int firstBlock = 24;  // then one block per satellite
constexpr int blockBits = 48;
constexpr int pCodeBit = 1;    // within a block: 0 C/A, 1 P
constexpr int glonassBit = 2;  // 0 GPS, 1 GLONASS
constexpr int satIdBits = 3;   // 5 bits, 0 stands for 32
constexpr int valueBits = 16;  // 32 bits: phase 1/256 cycle (signed) or range 0.02 m

}  // namespace

bool RTCM2_Obs::allGPS() const {
  return received[GPS_RANGE_L1] && received[GPS_RANGE_L2] && received[GPS_PHASE_L1] && received[GPS_PHASE_L2];
}

bool RTCM2_Obs::allGLONASS() const {
  return received[GLO_RANGE_L1] && received[GLO_RANGE_L2] && received[GLO_PHASE_L1] && received[GLO_PHASE_L2];
}

bool RTCM2_Obs::anyGPS() const {
  return received[GPS_RANGE_L1] || received[GPS_RANGE_L2] || received[GPS_PHASE_L1] || received[GPS_PHASE_L2];
}

void RTCM2_Obs::taken() {
  glonassExpected = glonassSinceTaken;
  glonassSinceTaken = false;
  clear();
}

void RTCM2_Obs::clear() {
  epochTime = 0.0;
  satCount = 0;
  satNumbers.clear();
  rangeC1.clear();
  rangeP1.clear();
  rangeP2.clear();
  phaseL1.clear();
  phaseL2.clear();
  received.reset();
}

int RTCM2_Obs::place(int satNumber) {
  for (int i = 0; i < satCount; ++i) {
    if (satNumbers[static_cast<std::size_t>(i)] == satNumber) {
      return i;
    }
  }
  satNumbers.push_back(satNumber);
  rangeC1.push_back(0.0);
  rangeP1.push_back(0.0);
  rangeP2.push_back(0.0);
  phaseL1.push_back(0.0);
  phaseL2.push_back(0.0);
  return satCount++;
}

bool RTCM2_Obs::readable(const RTCM2packet& packet) {
  const int type = packet.msgType();
  if (!packet.valid() || (type != 18 && type != 19) || packet.nDataWordsReceived() < 2) {
    return false;
  }
  // The satellite count follows from the data words, so the blocks always fit; the check keeps
  // a short packet from ever turning into satellites of zeros, should that rule change.
  const int nSat = (packet.nDataWordsReceived() - 1) / 2;
  return packet.fits(0, firstBlock + blockBits * nSat) && packet.getUnsignedBits(freqBits + 1, 1) == 0;
}

double RTCM2_Obs::timeTag(const RTCM2packet& packet) {
  return std::floor((packet.modZCount() * 0.6 + packet.getUnsignedBits(timeBits, 20) * 0.000001) * 100.0 + 0.5) / 100.0;
}

// The first satellite's indicator classifies the whole message.
bool RTCM2_Obs::isGlonassMessage(const RTCM2packet& packet) {
  return packet.getUnsignedBits(firstBlock + glonassBit, 1) != 0;
}

bool RTCM2_Obs::endedBy(const RTCM2packet& packet) const {
  return allGPS() && !valid() && readable(packet) && !isGlonassMessage(packet) && timeTag(packet) != epochTime;
}

void RTCM2_Obs::extract(const RTCM2packet& packet) {
  if (!readable(packet)) {
    return;
  }
  const int type = packet.msgType();
  const int nSat = (packet.nDataWordsReceived() - 1) / 2;
  if (valid()) {
    clear();
  }

  const double t = timeTag(packet);
  const bool l2 = packet.getUnsignedBits(freqBits, 1) != 0;
  const bool glonass = isGlonassMessage(packet);
  if (glonass) {
    glonassExpected = true;
    glonassSinceTaken = true;
    // GLONASS time tags are not GPS time: the message joins the epoch its GPS messages opened.
    if (!anyGPS()) {
      return;
    }
  } else if (satCount == 0) {
    epochTime = t;
  } else if (epochTime != t) {
    clear();  // the incomplete epoch is dropped
    epochTime = t;
  }

  const int kind = (type == 19 ? GPS_RANGE_L1 : GPS_PHASE_L1) + (l2 ? 1 : 0) + (glonass ? GLO_RANGE_L1 : 0);
  received.set(static_cast<std::size_t>(kind));

  for (int s = 0; s < nSat; ++s) {
    const int block = firstBlock + blockBits * s;
    int id = static_cast<int>(packet.getUnsignedBits(block + satIdBits, 5));
    if (id == 0) {
      id = 32;
    }
    const auto i = static_cast<std::size_t>(place(glonass ? glonassOffset + id : id));
    if (type == 18) {
      const double phase = -static_cast<double>(packet.getBits(block + valueBits, 32)) / 256.0;
      (l2 ? phaseL2 : phaseL1)[i] = phase;
    } else {
      const double range = packet.getUnsignedBits(block + valueBits, 32) * 0.02;
      if (l2) {
        rangeP2[i] = range;
      } else if (packet.getUnsignedBits(block + pCodeBit, 1) != 0) {
        rangeP1[i] = range;
      } else {
        rangeC1[i] = range;
      }
    }
  }
}

void RTCM2_Obs::resolveEpoch(int week, double seconds, int& epochWeek, double& epochSeconds) const {
  epochWeek = week;
  const double k = std::floor((seconds - epochTime) / 3600.0 + 0.5);
  epochSeconds = k * 3600.0 + epochTime;
  // Seconds of week run from 0 to below 604800.
  if (epochSeconds < 0.0) {
    epochSeconds += 604800.0;
    --epochWeek;
  } else if (epochSeconds >= 604800.0) {
    epochSeconds -= 604800.0;
    ++epochWeek;
  }
}

double RTCM2_Obs::resolvedPhase(int i, const std::vector<double>& phase, double lambda) const {
  if (!allGPS() || i < 0 || i >= satCount) {
    return 0.0;
  }
  const auto at = static_cast<std::size_t>(i);
  if (phase[at] == 0.0) {
    return 0.0;
  }
  const double range = rangeC1[at] != 0.0 ? rangeC1[at] : rangeP1[at];
  if (range == 0.0) {
    return 0.0;
  }
  // GLONASS too is placed with the GPS wavelength: the received phase starts anywhere at lock,
  // so the nearest multiple is a placement next to the range, not a solved ambiguity.
  const double k = std::floor((range / lambda - phase[at]) / twoTo23 + 0.5);
  return k * twoTo23 + phase[at];
}

double RTCM2_Obs::resolvedPhase_L1(int i) const { return resolvedPhase(i, phaseL1, kteGnss::gpsWavelengthL1); }

double RTCM2_Obs::resolvedPhase_L2(int i) const { return resolvedPhase(i, phaseL2, kteGnss::gpsWavelengthL2); }

}  // namespace rtcm2
