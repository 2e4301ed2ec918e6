#ifndef RTCM2_RTCM2_OBS_H
#define RTCM2_RTCM2_OBS_H

#include <bitset>
#include <vector>

namespace rtcm2 {

class RTCM2packet;

// One epoch of RTCM 2 uncorrected carrier phases (type 18) and pseudoranges (type 19) of GPS and
// GLONASS satellites, collected message by message until every message kind has arrived.
class RTCM2_Obs {
 public:
  // Message kinds of an epoch, the bits of `received`.
  enum Kind {
    GPS_RANGE_L1 = 0,
    GPS_RANGE_L2 = 1,
    GPS_PHASE_L1 = 2,
    GPS_PHASE_L2 = 3,
    GLO_RANGE_L1 = 4,
    GLO_RANGE_L2 = 5,
    GLO_PHASE_L1 = 6,
    GLO_PHASE_L2 = 7
  };
  // An epoch holds GPS and GLONASS satellites in one list, and the two systems share the IDs
  // 1 to 32: a GLONASS satellite is kept as this plus its ID (its slot number), a GPS satellite
  // as its ID. The records are made from these numbers with the two functions below.
  static constexpr int glonassOffset = 200;
  static bool isGlonass(int satNumber) { return satNumber > glonassOffset; }
  // The PRN of a GPS satellite, the slot number of a GLONASS one.
  static int satelliteId(int satNumber) { return isGlonass(satNumber) ? satNumber - glonassOffset : satNumber; }

  RTCM2_Obs() = default;

  // Adds one packet of type 18 or 19 to the epoch; other packets change nothing.
  void extract(const RTCM2packet& packet);

  // Complete: all GPS kinds, and all GLONASS kinds too while the stream carries GLONASS.
  bool valid() const { return allGPS() && (!glonassExpected || allGLONASS()); }
  bool allGPS() const;
  bool allGLONASS() const;
  bool anyGPS() const;

  // Whether packet begins the next epoch while this one, with all its GPS kinds, still waits for
  // GLONASS: then this epoch is complete as it is and is taken before packet is added.
  bool endedBy(const RTCM2packet& packet) const;

  // Empties the epoch; whether the stream carries GLONASS is remembered.
  void clear();
  // Empties the epoch once its records were made: the next epoch waits for GLONASS only if a
  // GLONASS message came while this one was collected (or comes after it).
  void taken();

  // Full GPS time of the epoch: the hour nearest to the reference week and second of week.
  void resolveEpoch(int week, double seconds, int& epochWeek, double& epochSeconds) const;

  // Phases of satellite place i moved by whole multiples of 2^23 cycles next to the L1 range;
  // 0 when the epoch lacks a GPS kind, or the phase or the range is missing.
  double resolvedPhase_L1(int i) const;
  double resolvedPhase_L2(int i) const;

  double epochTime = 0.0;  // seconds within the GPS hour, 0.01 s
  int satCount = 0;
  std::vector<int> satNumbers;  // GPS: 1..32; GLONASS: glonassOffset + 1..32
  std::vector<double> rangeC1;  // m, 0 when not received
  std::vector<double> rangeP1;
  std::vector<double> rangeP2;  // L2, either code
  std::vector<double> phaseL1;  // cycles, as received (within +-2^23)
  std::vector<double> phaseL2;
  std::bitset<8> received;
  // Epochs wait for the GLONASS kinds as well: a GLONASS message came with the last epoch taken
  // or since.
  bool glonassExpected = false;
  bool glonassSinceTaken = false;

 private:
  int place(int satNumber);
  // A type 18 or 19 packet this class can read; its time tag (seconds within the hour, 0.01 s)
  // and whether it carries GLONASS.
  static bool readable(const RTCM2packet& packet);
  static double timeTag(const RTCM2packet& packet);
  static bool isGlonassMessage(const RTCM2packet& packet);
  double resolvedPhase(int i, const std::vector<double>& phase, double lambda) const;
};

}  // namespace rtcm2

#endif
