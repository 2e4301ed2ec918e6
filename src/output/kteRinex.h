#ifndef KTERINEX_H
#define KTERINEX_H

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Observation.h"
#include "kteOptions.h"
#include "kteProxy.h"
#include "kteRecordSink.h"
#include "kteRinexHeader.h"
#include "kteRinexLookUps.h"
#include "kteRinexNavFile.h"
#include "kteRinexPooledFile.h"

// Writes one stream's RINEX observation files, version 2.11 or 3.04 (setting rnxVersion): one
// per station and interval, headers from personal or public skeletons and from what the stream
// broadcasts about its station, epochs from the stream thread's own copies of the records, the
// user's script started on every closed file.
//
// Epochs: copies of one exact epoch (to the millisecond) form one epoch record, one copy per
// satellite, written once a record at least 50 ms later arrives; an epoch not later than the
// last one written is dropped (and logged), so a file never goes back in time. A file appended
// to counts its own last epoch as written (kteRinexTail). A stream that goes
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
// RINEX 3 observation types: a file's header lists those the stream had shown when it was
// written. A system or signal first seen later joins the open file's header (see extendHeader),
// so that no decoded value is left out; a file whose types never change is written as it always
// was, byte for byte. RINEX 2.11 files have fixed types; the systems they cannot carry are named
// in the log once per file.
//
// All of it runs in the stream thread that owns the writer (it is that thread's record sink);
// a public skeleton download or source-table look-up blocks that stream only, in waits that the
// stream's stop cuts short. The writer is destroyed after its thread has ended, so nothing in it
// needs a lock; its open file is shared with the process-wide pool of open files only
// (kteRinexPooledFile), which may close it between two epochs: it is opened again to append, and
// the file's bytes are the same as if it had stayed open.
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
  // A writer among many streams on one worker must not wait for the network: the public
  // skeleton and the country are then fetched in a thread of their own while the epochs wait
  // (bounded by the fetches' time-outs). Off, the writer waits for them where it needs them.
  void setLookUpsInBackground(bool on) { lookUpsInBackground = on; }
  // Tests: the skeleton server's silence limit (10 s in the program).
  void setSkeletonTimeOut(int ms) { skeletonTimeOut = ms; }
  QString currentFileName() const { return fileName; }
  QDateTime currentFileEndTime() const { return fileEndTime; }
  QString currentSkeletonPath() const { return skeletonPath; }
  QStringList currentHeaderLines() const { return headerLines; }
  // Records of epochs that did not go into a file because the file had gone past them, or
  // because they needed a new file while the writer ended.
  qint64 droppedRecordCount() const { return droppedRecords; }
  // Tests: the copies waiting to be written.
  int pendingCopyCount() const { return pendingCopies; }
  // The oldest epoch held for more of its copies (GPS milliseconds, see exactMs), or the
  // largest value when none is.
  qint64 oldestHeldMs() const { return pending.empty() ? std::numeric_limits<qint64>::max() : pending.begin()->first; }
  // Forgets the held epochs later than afterMs rather than writing them at the end: for a writer
  // whose records come again after a restart (the collector's), which then writes them whole.
  void dropHeldEpochs(qint64 afterMs);

 private:
  void writePendingIntoOpenFile();
  void writeEpoch(std::vector<Observation>& copies, qint64 ms, bool endsDrops);
  void carryLossOfLock(std::vector<Observation>& copies);
  bool writeWhole(const QByteArray& bytes, bool isHeader);
  bool keepsEpoch(qint64 ms);
  void reportDropped();
  void lookUpCountry();
  // The look-ups a header needs (public skeleton, country) are started when an epoch is due to
  // open a file and taken once answered; until then the epochs wait (true: nothing to wait for).
  bool lookUpsSettled();
  void takeLookUps();
  void lookUpsAnswered();
  void applySkeleton(const kteRinexLookUps::Answers& answers);
  bool wantsPublicSkeleton() const;
  QString personalSkeletonPath() const;
  bool navWantsCountry() const;
  bool navLookUpSettled();
  void releaseHeldEphemerides();
  void skeletonProblem(const QString& what, const QString& why);
  void message(const QByteArray& text);
  std::map<char, QStringList> typesOfExistingFile();
  bool fileKnowsTypes(const std::vector<const Observation*>& obs) const;
  void extendHeader(const std::vector<const Observation*>& obs);

  QByteArray stationId;
  QString fileName;
  // The copies not yet written, by exact epoch; one copy per satellite and epoch.
  std::map<qint64, std::vector<Observation>> pending;
  int pendingCopies = 0;
  // An emptied epoch kept for the next one, so that a stream's epochs reuse one allocation.
  std::map<qint64, std::vector<Observation>>::node_type spareEpoch;
  // The epoch of a record that came behind a pending one.
  qint64 behindMs = std::numeric_limits<qint64>::min();
  // Open for the interval; the pool of open files may take its descriptor back between epochs.
  kteRinexPooledFile rinexFile;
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
  qint64 headerBytes = 0;                   // the open file's header, with its room, as written
  // The room a rewritten header keeps for the types that may still come: some 40 lines.
  static constexpr qint64 headerRoomBytes = 40 * 81;
  std::map<int, int> glonassChannels;
  // Losses of lock that came without a phase, by system, satellite and signal (see
  // carryLossOfLock).
  QSet<quint32> lostWithoutPhase;
  QList<qint64> recentSpacings;  // ms between the last epochs, for the sample rate of the name
  qint64 lastRecordMs = 0;
  QString country;
  bool countryKnown = false;
  // Blocking fetches run in a thread of their own (kteRinexLookUps); asked once per file.
  std::unique_ptr<kteRinexLookUps> lookUps = std::make_unique<kteRinexLookUps>();
  bool lookedUp = false;
  bool lookUpsInBackground = false;
  std::unique_ptr<QObject> lookUpsHome;  // lives in the writer's thread; see lookUpsSettled
  struct LookUpsGuard {
    std::mutex mutex;
    kteRinex* writer = nullptr;  // null once the writer is gone
  };
  std::shared_ptr<LookUpsGuard> lookUpsGuard;
  bool heldForLookUps = false;  // epochs wait for them (and open their file even at a stop)
  bool navCountryAsked = false;
  std::vector<kteEphemeris> heldEphemerides;
  // The GPS time (ms) the open file's interval ends at.
  qint64 fileEndMs = std::numeric_limits<qint64>::max();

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
  qint64 droppedRecords = 0;
  bool ending = false;
  bool anyFileOpened = false;

  int skeletonTimeOut = 10000;
  bool publicSkeletons = true;
  std::function<void(const QByteArray&)> messageSink;
  // Each file lost or hit by a failed write is named once, and the line after the failure says
  // where writing resumes: the file that could not be opened or written (empty: none), and the
  // epochs lost since the write failed.
  QString openFailedFile;
  QString writeFailedFile;
  int epochsLost = 0;
  bool scriptFailureLogged = false;
  QByteArray systemsNamed;  // 2.11: the systems the open file's log lines named ('e': Galileo E5a)
  QString lastSkeletonProblem;
  QSet<QString> missingLogged;
  std::vector<std::unique_ptr<kteRinexNavFile>> navFiles;
};

#endif
