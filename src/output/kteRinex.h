#ifndef KTERINEX_H
#define KTERINEX_H

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "Observation.h"
#include "kteOptions.h"
#include "kteProxy.h"
#include "kteRecordSink.h"
#include "kteRinexHeader.h"
#include "kteRinexNavFile.h"

// Writes one stream's RINEX observation files, version 2.11 or 3.04 (setting rnxVersion): one
// per station and interval, headers from personal or public skeletons and from what the stream
// broadcasts about its station, epochs from the stream thread's own copies of the records, the
// user's script started on every closed file.
//
// Epochs: copies of one exact epoch (to the millisecond) form one epoch record, one copy per
// satellite, written once a record at least 50 ms later arrives; an epoch not later than the
// last one written is dropped (and logged), so a file never goes back in time. A stream that goes
// back in time has the epochs that wait written once records of two earlier epochs have come (or
// at once, when they lead the stream by more than 10 s), so that nothing waits for a stream
// that never catches up. Each header and each epoch record is built in memory and
// written with one write: a full disk leaves the file at its last complete epoch, never with a
// piece of a record, and writing resumes with the next interval's file and its own header.
//
// The first header of a stream waits until the stream has told its station's position, antenna
// and receiver (1005/1006, 1007/1008, 1033), or for at most stationInfoWait of epoch time; the
// epochs of that wait are kept and written then. Later changes reach the next file's header.
//
// All of it runs in the stream thread that owns the writer (it is that thread's record sink);
// a public skeleton download or source-table look-up blocks that stream only, in waits that the
// stream's stop cuts short. The writer is destroyed after its thread has ended, so nothing in it
// needs a lock.
class kteRinex : public kteRecordSink {
 public:
  // Takes the RINEX settings (directory, interval, skeleton extension, script, append, sampling,
  // version, proxy) and the list of entries, which tells whether another stream shares the
  // station's four letters.
  kteRinex(const QByteArray& staID, const QUrl& mountPoint, const QByteArray& format, const QByteArray& latitude,
           const QByteArray& longitude, const QByteArray& nmea, const kteOptions& options);
  // Writes the copies that belong to the open file (or, while the first header still waits,
  // all of them) and closes it; does not start the script.
  ~kteRinex() override;

  kteRinex(const kteRinex&) = delete;
  kteRinex& operator=(const kteRinex&) = delete;

  // The stream thread's hand-over: a copy when the sampling keeps the record's epoch, then the
  // epochs older than the record's are written.
  void newRecord(const Observation& obs) override;
  // Raises the reconnect flag: the next file of an interval already written is appended to.
  void reconnecting() override { setReconnectFlag(true); }
  // What the stream broadcast about its station, for the headers written from now on.
  void newStationInfo(const kteStationInfo& info) override;
  // A broadcast ephemeris, into the station's navigation files (kteRinexNavFile): one mixed file
  // in 3.04, a GPS and a GLONASS file in 2.11, on the observation files' periods.
  void newEphemeris(const kteEphemeris& eph) override;
  // Ends the navigation files and hands them to the script (the end of a conversion).
  void closeNavigationFiles();
  QStringList currentNavigationFileNames() const;

  void setReconnectFlag(bool flag);
  // Keeps a copy of obs for the next epoch record; the caller keeps obs.
  void deepCopy(const Observation* obs);
  // Writes every pending copy at least 50 ms older than beforeMs (GPS milliseconds since the
  // start of week 0, see exactMs) as epoch records, one per exact epoch, oldest first, opening,
  // closing and handing over files at interval ends; and, once the stream has gone back in time
  // (see the class comment), the epochs ahead of beforeMs too.
  void dumpEpoch(qint64 beforeMs);
  // The exact epoch of a record in GPS milliseconds since 1980-01-06.
  static qint64 exactMs(const Observation& obs);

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

  // The longest wait for the station's descriptions before the first header, in epoch time.
  static constexpr int defaultStationInfoWaitMs = 10000;
  // Tests: a shorter wait (0 writes the first header with the first epoch, as before).
  void setStationInfoWait(int ms) { stationInfoWaitMs = ms; }
  // Tests: the skeleton server's silence limit (10 s in the program).
  void setSkeletonTimeOut(int ms) { skeletonTimeOut = ms; }
  QString currentFileName() const { return fileName; }
  QDateTime currentFileEndTime() const { return fileEndTime; }
  QString currentSkeletonPath() const { return skeletonPath; }
  QStringList currentHeaderLines() const { return headerLines; }
  // Tests: the copies waiting to be written.
  int pendingCopyCount() const { return pendingCopies; }

 private:
  void writePendingIntoOpenFile();
  void writeEpoch(const std::vector<Observation>& copies, qint64 ms, bool endsDrops);
  bool writeWhole(const QByteArray& bytes, bool isHeader);
  bool keepsEpoch(qint64 ms);
  void reportDropped();
  void lookUpCountry();
  void skeletonProblem(const QString& what, const QString& why);
  void message(const QByteArray& text);
  std::map<char, QStringList> typesOfExistingFile();

  QByteArray stationId;
  QString fileName;
  // The copies not yet written, by exact epoch; one copy per satellite and epoch.
  std::map<qint64, std::vector<Observation>> pending;
  int pendingCopies = 0;
  // An emptied epoch kept for the next one, so that a stream's epochs reuse one allocation.
  std::map<qint64, std::vector<Observation>>::node_type spareEpoch;
  // The epoch of a record that came behind a pending one.
  qint64 behindMs = std::numeric_limits<qint64>::min();
  QFile rinexFile;
  QByteArray recordBuffer;  // the epoch record being written
  qint64 fileBytes = 0;     // the open file's size, as written
  QStringList headerLines;
  kteRinexHeader::Skeleton skeletonKind = kteRinexHeader::Skeleton::none;
  bool skeletonPersonal = false;
  bool headerWritten = false;
  QDateTime fileEndTime;
  QString scriptPath;
  QString rinexDirectory;  // expanded, ends with "/" unless empty
  QString intervalText;
  QString skeletonExtension;
  bool appendSetting = false;
  int samplingRate = 0;
  int version = 2;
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

  // What the stream told so far, for the headers.
  kteStationInfo stationInfo;
  std::map<char, QStringList> streamTypes;  // every observation type seen, by system
  std::map<char, QStringList> fileTypes;    // those of the open file's header
  std::map<int, int> glonassChannels;
  QList<qint64> recentSpacings;  // ms between the last epochs, for the sample rate of the name
  qint64 lastRecordMs = 0;
  QString country;
  bool countryKnown = false;

  // The first header's wait.
  int stationInfoWaitMs = defaultStationInfoWaitMs;
  bool waiting = true;
  bool waitStarted = false;
  qint64 waitMarkMs = 0;  // the epoch up to which the wait is counted
  qint64 waitedMs = 0;

  // Sampling: the whole second last kept, and the epoch kept in it.
  qint64 keptSecond = -1;
  qint64 keptMs = -1;
  qint64 lastWrittenMs = std::numeric_limits<qint64>::min();
  int droppedEpochs = 0;
  bool ending = false;
  bool anyFileOpened = false;
  bool fileFailed = false;  // the open file could not take an epoch; nothing more goes into it

  int skeletonTimeOut = 10000;
  bool publicSkeletons = true;
  std::function<void(const QByteArray&)> messageSink;
  // A failure is logged when it starts, not again for every file until things work again.
  bool openFailureLogged = false;
  bool writeFailureLogged = false;
  bool scriptFailureLogged = false;
  bool systemsLogged = false;
  QString lastSkeletonProblem;
  QSet<QString> missingLogged;
  std::vector<std::unique_ptr<kteRinexNavFile>> navFiles;
};

#endif
