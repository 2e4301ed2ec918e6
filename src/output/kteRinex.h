#ifndef KTERINEX_H
#define KTERINEX_H

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QUrl>
#include <functional>

#include "Observation.h"
#include "kteOptions.h"
#include "kteProxy.h"
#include "kteRecordSink.h"

// Writes one stream's RINEX 2.11 observation files: one per station and interval, headers from
// personal or public skeletons, epochs from the stream thread's own copies of the records, the
// user's script started on every closed file.
//
// All of it runs in the stream thread that owns the writer (it is that thread's record sink);
// a public skeleton download blocks that stream only, in waits that the stream's stop cuts short.
// The writer is destroyed after its thread has ended, so nothing in it needs a lock.
class kteRinex : public kteRecordSink {
 public:
  // Takes the RINEX settings (directory, interval, skeleton extension, script, append, sampling,
  // proxy) and the list of entries, which tells whether another stream shares the station's
  // four letters.
  kteRinex(const QByteArray& staID, const QUrl& mountPoint, const QByteArray& format, const QByteArray& latitude,
           const QByteArray& longitude, const QByteArray& nmea, const kteOptions& options);
  // Closes the current file; does not start the script.
  ~kteRinex() override;

  kteRinex(const kteRinex&) = delete;
  kteRinex& operator=(const kteRinex&) = delete;

  // The stream thread's hand-over: a copy when the sampling keeps the record's second, then the
  // epochs older than that second are written.
  void newRecord(const Observation& obs) override;
  // Raises the reconnect flag: the next file of an interval already written is appended to.
  void reconnecting() override { setReconnectFlag(true); }

  void setReconnectFlag(bool flag);
  // Keeps a copy of obs for the next epoch record; the caller keeps obs.
  void deepCopy(const Observation* obs);
  // Writes every pending copy older than the second maxTime (an epoch key) as one epoch record,
  // opening, closing and handing over files at interval ends.
  void dumpEpoch(qint64 maxTime);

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

  // Without a network (an offline conversion) only personal skeletons are read; no public one
  // is downloaded.
  void setPublicSkeletons(bool on) { publicSkeletons = on; }

  // Tests: the skeleton server's silence limit (10 s in the program).
  void setSkeletonTimeOut(int ms) { skeletonTimeOut = ms; }
  QString currentFileName() const { return fileName; }
  QDateTime currentFileEndTime() const { return fileEndTime; }
  QString currentSkeletonPath() const { return skeletonPath; }
  QStringList currentHeaderLines() const { return headerLines; }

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
  QString rinexDirectory;  // expanded, ends with "/" unless empty
  QString intervalText;
  QString skeletonExtension;
  bool appendSetting = false;
  int samplingRate = 0;
  bool sharesStationLetters = false;
  kteProxy proxy;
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

  int skeletonTimeOut = 10000;
  bool publicSkeletons = true;
  std::function<void(const QByteArray&)> messageSink;
  // A failure is logged when it starts, not again for every file until things work again.
  bool openFailureLogged = false;
  bool scriptFailureLogged = false;
};

#endif
