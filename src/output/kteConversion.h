#ifndef KTECONVERSION_H
#define KTECONVERSION_H

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "kteOptions.h"

// Runs recorded streams (the raw files of ZERO streams, or any capture of a caster's bytes)
// through the decoders into the outputs a live run writes: each file's RINEX writer (with a
// RINEX directory, its navigation files too), the merged navigation file (rnxNavMerged) and the
// synchroniser's ASCII file (with an output file), exactly as the stream threads would hand
// their records and ephemerides over, but without a network and without the clock window:
// records are never dropped for their distance from the clock. No binary or ephemeris port is
// opened and no public skeleton is downloaded.
//
// The files are read side by side, the one whose next epoch is the oldest first, so that the
// synchroniser sees the streams' seconds in order as it would live. Epochs are placed by the
// start given: RTCM 3 finds its GPS week from it; RTCM 2, which carries only the time within the
// hour, its hour, which then follows the epochs decoded.
//
// Each station is one stream: its station ID is the file's name up to the first "." with a
// trailing "_yyMMdd" of a raw file removed (WTZR0_110115 is WTZR0), and files of the same
// station (the daily raw files of one stream) are read one after the other in the order given,
// through one decoder and one RINEX writer, as one stream would be live. An entry of the settings
// with that station ID lends the writer its caster address, position and nmea flag, so that the
// RINEX header reads as the live one does.
//
// Lives in the main thread; runs to the end in run().
class kteConversion : public QObject {
  Q_OBJECT

 public:
  // format: as an entry's format field or a source-table's ("RTCM_3.0", "RTCM3", "RTCM 2.3",
  // "RTIGS"; see kteStreamFormat); start: UTC.
  kteConversion(const kteOptions& options, const QString& format, const QDateTime& start);

  // Converts the files; 0 when records or ephemerides were converted, 1 when no file held any, 2
  // when the format, a file or an output cannot be used (the reason in the log), 3 when records
  // were converted but some could not be written to RINEX (how many in the log).
  int run(const QStringList& files);

  // Where a progress line goes, at most every progressIntervalMs while files are read.
  void setProgressSink(std::function<void(const QByteArray&)> sink) { progressSink = std::move(sink); }
  static constexpr int progressIntervalMs = 2000;

  static QByteArray stationIdOf(const QString& path);

 signals:
  void newMessage(QByteArray msg);

 private:
  const kteOptions options;
  const QString format;
  const QDateTime start;
  std::function<void(const QByteArray&)> progressSink;
};

#endif
