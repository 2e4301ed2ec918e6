#ifndef KTERINEXNAMES_H
#define KTERINEXNAMES_H

#include <QDateTime>
#include <QString>

// The names of RINEX observation files and the intervals they cover.
//
// RINEX 2.11: SSSSDDDH[MM][_DIST].YYO, the short names KTE has always written.
// RINEX 3.04: SSSSMRCCC_S_YYYYDDDHHMM_PPU_FFU_MO.rnx: station and monument/receiver digits
// from the station ID, country from the stream's source-table record (else XXX), "S" for data
// from a stream, the interval's start, its period and the sample rate.
class kteRinexNames {
 public:
  struct Interval {
    QDateTime start;  // nominal start of the interval (GPS time)
    QDateTime end;    // start of the next one
    QString part;     // 2.11 name part: "0", hour letter, or hour letter and minutes
    QString period;   // 3.04 name part: "15M", "01H", "01D", ...
  };
  // The interval of the setting rnxIntr that holds t. Only 1, 2, 5, 10, 15 and 30 minutes are
  // offered; a count that is no number or below one minute gets 15 minutes, one above an hour
  // gives hourly files, one that does not divide the hour ends its last file at the full hour.
  static Interval interval(const QString& intervalText, const QDateTime& t);

  // The 3.04 sample-rate part for epochs spacingMs apart ("01S", "05Z", "30S", "01M"); "00U"
  // when not known.
  static QString rateCode(qint64 spacingMs);

  // The nine characters SSSSMRCCC of a station ID: its first four characters in upper case
  // ("_" for those it lacks or that are no letter or digit); the fifth and sixth when both are
  // digits, else "00"; the country given (three letters, upper case) or, when the ID itself has
  // the 9-character form and no country is given, its own, else "XXX".
  static QString longStation(const QString& staID, const QString& country);
  // A source-table country field as the name takes it: three letters, else empty.
  static QString countryCode(const QString& field);
};

#endif
