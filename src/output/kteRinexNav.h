#ifndef KTERINEXNAV_H
#define KTERINEXNAV_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "kteEphemeris.h"

// The text of RINEX navigation files, as pure functions: the header and one record per
// ephemeris set, for the three kinds of file KTE writes: RINEX 3.04 mixed (every system), RINEX
// 2.11 GPS ("N") and RINEX 2.11 GLONASS ("G").
//
// Numbers are D19.12 as the format's Fortran heritage writes them, with the leading zero left
// out so that a negative value keeps a blank before it: " -.200101174414D-03". Records start with
// the satellite and the clock's reference time, then lines of four numbers behind 4 (3.04) or 3
// (2.11) blanks; spare fields are zero, and the last line of a GPS or QZSS record ends after
// its fit interval, as RINEX allows and as rtklib's files have it.
//
// Times: GPS, QZSS and Galileo records in GPS time, BeiDou in BeiDou time, GLONASS in UTC with
// the frame time in seconds of the UTC week. SV accuracy in metres from the URA index (GPS,
// QZSS, BeiDou: the nominal values of the interface document) or SISA (Galileo).
class kteRinexNav {
 public:
  enum Kind { mixed304, gps211, glonass211 };

  struct Header {
    Kind kind = mixed304;
    QString programField;  // 20 columns
    QString runByField;    // 20 columns
    QString creationDate;  // 20 columns: "yyyyMMdd hhmmss UTC" in 3.04, "dd-MMM-yy hh:mm" in 2.11
    QStringList comments;  // each cut to 60 columns
    // GPS - UTC in seconds, written as LEAP SECONDS when known (>= 0). The ephemeris messages of
    // RTCM 3 carry neither ionospheric nor time-system corrections, so those lines are not written.
    int leapSeconds = -1;
  };

  static QByteArray header(const Header& header);

  // Whether a file of this kind carries the set's system.
  static bool takes(Kind kind, const kteEphemeris& eph);
  // The set's record, lines ending in '\n'; empty when the kind does not take the system.
  static QByteArray record(Kind kind, const kteEphemeris& eph);

  // One D19.12 field.
  static void appendNumber(QByteArray& out, double v);
  // The nominal accuracy in metres of a GPS/QZSS/BeiDou URA index (15: no accuracy prediction).
  static double uraMetres(int index);
  // Galileo SISA index in metres; -1 for "no accuracy prediction available" and spare values.
  static double sisaMetres(int index);
  // Fit interval in hours of a GPS set from its fit flag and IODC (0: not known).
  static double gpsFitHours(int fitFlag, int iodc);
};

#endif
