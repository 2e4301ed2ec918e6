#ifndef KTERINEX3WRITER_H
#define KTERINEX3WRITER_H

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

#include "Observation.h"

// The epoch records of RINEX 3.04 files: a '>' line, then one line per satellite holding the
// observation types its system has in the header (three-character codes: type, band, attribute),
// each value with its loss-of-lock flag and, for phases, the signal strength.
//
// A record that carries the signals it received is written from them. A record of a format that
// fills only the eight fields (RTCM 3 1004/1012, RTCM 2, RTIGS) is written from those, with the
// codes of the signals they stand for:
//   GPS      C1 -> C1C, P1 -> C1W, P2 -> C2W, C2 -> C2X; L1/S1 go with C1C, or with C1W when the
//            record has P1 but no C1; L2/S2 go with C2W, or with C2X when it has C2 but no P2.
//   GLONASS  C1 -> C1C, P1 -> C1P, C2 -> C2C, P2 -> C2P; phases and strengths likewise.
// For GPS the record no longer says which P(Y) tracking a 1004 message named (direct, cross-
// correlated or Z-tracking); "W" is what receivers of such streams track, and what the 1004
// code indicator "correlated P/Y" means. RTCM 3 1004's C/A-or-L2C indicator gives C2 and is
// written as C2X, the combined L2C signal.
class kteRinex3Writer {
 public:
  // The signals of a record: those it received, or those its eight fields stand for.
  static std::vector<kteSignal> signalsOf(const Observation& obs);
  // The observation types of these signals ("C1C", "L1C", "D1C", "S1C", ...) for those values the
  // signals carry.
  static QStringList typesOf(const std::vector<kteSignal>& sigs);
  // Adds types to known in the order RINEX lists them: by band, attribute, then C, L, D, S.
  static void merge(QStringList& known, const QStringList& types);
  // Whether known has every type of these signals already (merging them would change nothing);
  // asked for every record, so it builds no string.
  static bool knowsTypes(const QStringList& known, const std::vector<kteSignal>& sigs);
  // Whether RINEX 3 can name the satellite's system.
  static bool writable(const Observation& obs);

  // Appends one epoch record to out, every line ended by a line feed; nothing when no satellite
  // has a value to write. Values of types that the header of the satellite's system does not
  // list are left out; their types go into missing as "G C5Q".
  static void appendEpochRecord(QByteArray& out, const QDateTime& epoch, double fractionOfSecond,
                                const std::vector<const Observation*>& obs,
                                const std::map<char, QStringList>& headerTypes, QSet<QString>& missing);
};

#endif
