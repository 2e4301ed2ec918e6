#ifndef KTERINEX2WRITER_H
#define KTERINEX2WRITER_H

#include <QByteArray>
#include <QDateTime>
#include <vector>

#include "Observation.h"

// The epoch records of RINEX 2.11 files: an epoch line with the satellite list, then two lines
// per satellite holding the eight types of the header (C1 C2 P1 P2 L1 L2 S1 S2), the phases with
// their loss-of-lock flag and signal strength.
class kteRinex2Writer {
 public:
  // Whether RINEX 2.11 can name the satellite's system (GPS, GLONASS, Galileo, SBAS).
  static bool writable(const Observation& obs);
  // Appends one epoch record to out, every line ended by a line feed; epoch is the exact GPS time
  // of all obs.
  static void appendEpochRecord(QByteArray& out, const QDateTime& epoch, double fractionOfSecond,
                                const std::vector<const Observation*>& obs);
};

#endif
