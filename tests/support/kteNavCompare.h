#ifndef KTENAVCOMPARE_H
#define KTENAVCOMPARE_H

// RINEX navigation files against convbin's, set by set: the records read back with their numbers
// as printed, convbin's navigation file of a recording, and the comparison the tests share.

#include <QByteArray>
#include <QString>
#include <vector>

#include "kteRinexNav.h"

namespace kteNavCompare {

// One record of a navigation file: its first columns (satellite and reference time) and its
// numbers as printed.
struct NavRecord {
  QByteArray epoch;  // as its fields read: version 2 writes " 1 11  1 14", convbin " 1 11 01 14"
  std::vector<QByteArray> numbers;
};

// The records after END OF HEADER.
std::vector<NavRecord> readRecords(const QByteArray& text, bool version3);

// convbin's navigation file of kind of a recording (-tr date time, "yyyy/MM/dd" "hh:mm:ss"),
// written into workDir; its observation file goes to workDir/ref.obs. Empty when convbin wrote none.
QString convbinNav(const QString& recording, const QString& date, const QString& time, kteRinexNav::Kind kind,
                   const QString& workDir);

// Expects ours to hold the sets of convbin's file peer, each once, at the same times, every number
// equal as printed (but where the two programs write the same thing differently); sets is the
// number convbin's file must hold (-1: any, at least one).
//
// The transmission time of a GPS, QZSS, Galileo or BeiDou record is no part of the set: KTE writes
// when the stream delivered it by its clock, convbin by the stream's latest observation epoch (or
// -tr before any). Where the two differ, transmissionSlack allows them that many seconds apart
// (0: equal).
void expectSameSets(const QByteArray& ours, const QByteArray& peer, kteRinexNav::Kind kind, int sets = -1,
                    int transmissionSlack = 0);

}  // namespace kteNavCompare

#endif
