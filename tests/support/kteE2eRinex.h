#ifndef KTEE2ERINEX_H
#define KTEE2ERINEX_H

#include <QString>
#include <QStringList>
#include <map>
#include <utility>
#include <vector>

#include "Observation.h"

// RINEX files written by KTE, read back through an independent RINEX reader (Debian's rtklib
// convbin) and compared with the records KTE was given.
namespace kteE2eRinex {

// The lines of a text file (Latin-1) without their line ends; empty when it cannot be read.
QStringList fileLines(const QString& path);

// One epoch as a RINEX reader sees it: its date ("yy MM dd"), its time in seconds since the
// start of its day and the observables of each satellite by type; a blank field is absent.
struct Epoch {
  QString date;
  double secondOfDay = 0;
  std::vector<std::pair<QString, std::map<QString, double>>> sats;
  // Loss-of-lock indicators by satellite and type, where a reader found one.
  std::map<QString, std::map<QString, int>> lli;
};

// Reads a RINEX 2.11 observation file column by column, enough for convbin's output. Empty, with
// the problem set, on anything it cannot follow.
std::vector<Epoch> readRinex2(const QString& path, QString& problem);

// Reads a RINEX 3 observation file column by column: types per system from SYS / # / OBS TYPES,
// epochs from '>' lines. Empty, with the problem set, on anything it cannot follow.
std::vector<Epoch> readRinex3(const QString& path, QString& problem);

// Runs convbin on a file KTE wrote and reads its own output file back (written in RINEX version
// "2.11" or "3.04"). convbin must take the file as RINEX and report as many epochs as its output
// holds.
std::vector<Epoch> convbinReadBack(const QString& kteFile, const QString& outFile, QString& problem,
                                   const QString& version = "2.11");

// Every file read back by convbin (outputs in outDir), all epochs together.
std::vector<Epoch> readAll(const QStringList& files, const QString& outDir, QString& problem,
                           const QString& version = "2.11");

// convbin's own RINEX of a recorded RTCM 3 stream (-tr startTime "yyyy/MM/dd hh:mm:ss"), in
// version "2.11" or "3.04", read back.
std::vector<Epoch> convbinFromRtcm3(const QString& rtcmFile, const QString& startTime, const QString& version,
                                    const QString& outFile, QString& problem);

// Compares KTE's files as convbin read them with convbin's decoding of the same bytes: the same
// epochs, the same satellites of the systems named, the same types with the same values (phases
// modulo 1500 cycles, as convbin shifts them), the same loss-of-lock bit 0 where both have one.
// The first difference, or empty.
QString comparePeer(const std::vector<Epoch>& kte, const std::vector<Epoch>& peer, const QString& systems);

// The RINEX observation files of a directory (full paths) in the order of their names, and so
// of their intervals.
QStringList rinexFiles(const QString& dir);
// The same for RINEX 3 file names (*.rnx).
QStringList rinex3Files(const QString& dir);

// What a writer was given, grouped as it writes: records of one rounded second in arrival order.
struct Expected {
  std::map<qint64, std::vector<Observation>> epochs;
  void add(const Observation& obs);
};

// Compares what convbin read with what the writer was given; the first difference, or empty.
QString compare(const Expected& expected, const std::vector<Epoch>& read);

}  // namespace kteE2eRinex

#endif
