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

// One epoch as a RINEX reader sees it: its date ("yy MM dd"), its time in seconds since the
// start of its day and the observables of each satellite by type; a blank field is absent.
struct Epoch {
  QString date;
  double secondOfDay = 0;
  std::vector<std::pair<QString, std::map<QString, double>>> sats;
};

// Reads a RINEX 2.11 observation file column by column, enough for convbin's output. Empty, with
// the problem set, on anything it cannot follow.
std::vector<Epoch> readRinex2(const QString& path, QString& problem);

// Runs convbin on a file KTE wrote and reads its own output file back. convbin must take the
// file as RINEX and report as many epochs as its output holds.
std::vector<Epoch> convbinReadBack(const QString& kteFile, const QString& outFile, QString& problem);

// Every file read back by convbin (outputs in outDir), all epochs together.
std::vector<Epoch> readAll(const QStringList& files, const QString& outDir, QString& problem);

// The RINEX observation files of a directory (full paths) in the order of their names, and so
// of their intervals.
QStringList rinexFiles(const QString& dir);

// What a writer was given, grouped as it writes: records of one rounded second in arrival order.
struct Expected {
  std::map<qint64, std::vector<Observation>> epochs;
  void add(const Observation& obs);
};

// Compares what convbin read with what the writer was given; the first difference, or empty.
QString compare(const Expected& expected, const std::vector<Epoch>& read);

}  // namespace kteE2eRinex

#endif
