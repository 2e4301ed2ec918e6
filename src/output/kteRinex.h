#ifndef KTERINEX_H
#define KTERINEX_H

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QUrl>
#include <functional>

#include "Observation.h"

// Writes one stream's RINEX 2.11 observation files: one per station and interval, headers from
// personal or public skeletons, epochs from the stream thread's own copies of the records, the
// user's script started on every closed file.
//
// All of it runs in the stream thread that owns the writer; a public skeleton download blocks
// that stream only, in waits that the stream's stop cuts short.
class kteRinex {
 public:
  kteRinex(const QByteArray& staID, const QUrl& mountPoint, const QByteArray& format, const QByteArray& latitude,
           const QByteArray& longitude, const QByteArray& nmea);
  // Closes the current file; does not start the script.
  ~kteRinex();

  kteRinex(const kteRinex&) = delete;
  kteRinex& operator=(const kteRinex&) = delete;

  // The stream thread raises it each time it starts reconnecting.
  void setReconnectFlag(bool flag);
  // Keeps a copy of obs for the next epoch record; the caller keeps obs.
  void deepCopy(const Observation* obs);
  // Writes every pending copy older than the second maxTime (an epoch key) as one epoch record,
  // opening, closing and handing over files at interval ends.
  void dumpEpoch(int maxTime);

  // File name, personal skeleton path and end of the interval that holds datTimNom (GPS time).
  void resolveFileName(const QDateTime& datTimNom);
  // Opens (appends to, or creates with a header) the file of the interval of datTimNom; datTim
  // is the exact time of its first epoch.
  void writeHeader(const QDateTime& datTim, const QDateTime& datTimNom);
  // The personal skeleton if there is one, otherwise the public one, downloaded at most once
  // per local day.
  void readSkeleton();
  // 0 when the public skeleton's server delivered at least one line, -1 otherwise.
  int downloadSkeleton();
  // Closes the current file and hands it to the user's script.
  void closeFile();

  // Where the writer's few log lines go (the stream thread forwards them as its own messages);
  // without a sink they are dropped.
  void setMessageSink(std::function<void(const QByteArray&)> sink) { messageSink = std::move(sink); }

  // Tests: the skeleton server's silence limit (10 s in the program).
  void setSkeletonTimeOut(int ms) { skeletonTimeOut = ms; }
  QString currentFileName() const { return fileName; }
  QDateTime currentFileEndTime() const { return fileEndTime; }
  QString currentSkeletonPath() const { return skeletonPath; }
  QStringList currentHeaderLines() const { return headerLines; }

  // Bounds on a public skeleton download: it comes from a server named in a caster's
  // source-table, and one stream waits for it.
  static constexpr int maxSkeletonLineBytes = 4096;
  static constexpr int maxSkeletonLines = 1000;
  static constexpr qint64 maxSkeletonBytes = 256 * 1024;
  static constexpr int maxSkeletonMs = 30000;

 private:
  void writePendingIntoOpenFile();
  void message(const QByteArray& text);
  void writeLine(const QString& line);
  void writeDefaultHeader(const QString& pgmLine, const QString& timeLine, const QString& sourceComment);

  QByteArray stationId;
  QString fileName;
  QList<Observation*> pendingObs;
  QFile rinexFile;
  QTextStream rinexStream;
  QStringList headerLines;
  bool headerWritten = false;
  QDateTime fileEndTime;
  QString scriptPath;
  QUrl mountPoint;
  QString programField;
  QString runByField;
  QString skeletonPath;
  QByteArray formatTag;
  QByteArray latitude;
  QByteArray longitude;
  QByteArray nmeaFlag;
  bool reconnected = false;
  QDate skeletonDate;
  QMutex closeMutex;

  int skeletonTimeOut = 10000;
  std::function<void(const QByteArray&)> messageSink;
  // A failure is logged when it starts, not again for every file until things work again.
  bool openFailureLogged = false;
  bool scriptFailureLogged = false;
};

#endif
