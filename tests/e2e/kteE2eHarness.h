#ifndef KTEE2EHARNESS_H
#define KTEE2EHARNESS_H

// What the whole-program tests share: recorded streams cut into their epochs, a windowless KTE
// under faketime with its files in a temporary directory, the synchronised outputs read back,
// and the process's memory and connections as /proc shows them.

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QVariant>
#include <map>
#include <vector>

#include "Observation.h"
#include "kteE2eRinex.h"
#include "kteProcess.h"

// The moment the program's clock starts at: RTCM 2 epochs land in its hour (minutes 12 to 15),
// the RTCM 3 recording lies 7 to 9 minutes later, both within the 600 s the program accepts.
inline const QString kteE2eStart = QStringLiteral("2011-01-15 02:20:00");

// A recorded stream cut where the project's decoder completes each epoch, so that it can be
// sent one epoch a second, as the receiver did.
struct kteE2eStream {
  enum Format { Rtcm2, Rtcm3 };
  Format format = Rtcm3;
  QByteArray bytes;
  QList<qsizetype> ends;  // epoch i is bytes [ends[i-1] (0 for the first), ends[i])
  QList<qint64> keys;     // epoch key of epoch i

  static kteE2eStream load(const QString& fixture, Format format);
  int count() const { return int(ends.size()); }
  // The first epoch at or after the key.
  int indexOf(qint64 key) const;
  // Epochs [from, to) as one piece of bytes; the first piece also carries what comes before
  // the first epoch.
  QByteArray epochs(int from, int to) const;
  // The records KTE's decoder makes of epochs [from, to), fed to a fresh decoder as KTE's
  // stream thread would (the clock at kteE2eStart).
  std::vector<Observation> decode(int from, int to) const { return decodeBytes(epochs(from, to)); }
  // The records a fresh decoder of this format makes of bytes.
  std::vector<Observation> decodeBytes(const QByteArray& bytes) const;
};

// Epoch key as the program groups records: GPS week * 604800 + seconds rounded.
qint64 kteE2eKey(const Observation& obs);
// Epoch key of a GPS time given as "yyyy-MM-dd hh:mm:ss".
qint64 kteE2eKey(const QString& gpsTime);

// One record of the synchronised outputs.
struct kteE2eRecord {
  QByteArray station;
  char sys = 0;
  int num = 0;
  int week = 0;
  double seconds = 0;
  double values[8] = {};  // C1 C2 P1 P2 L1 L2 S1 S2
  int snr1 = 0;
  int snr2 = 0;
  qint64 key() const;
};
using kteE2eSecond = std::vector<kteE2eRecord>;

// The ASCII file: "A", record lines, "C" per second. Empty with problem set on anything else,
// an incomplete last line included.
std::vector<kteE2eSecond> kteE2eParseAscii(const QByteArray& text, QString& problem);
// The binary feed: 'A', 'B' + 120 bytes per record, 'C' per second, fields at their offsets.
std::vector<kteE2eSecond> kteE2eParseBinary(const QByteArray& bytes, QString& problem);
kteE2eRecord kteE2eFromObservation(const Observation& obs, const QByteArray& station);
// First difference of two records (the ASCII line keeps 3 decimals, 7 for the seconds), or empty.
QString kteE2eDifference(const kteE2eRecord& a, const kteE2eRecord& b);
// First difference of two runs of seconds, or empty.
QString kteE2eDifference(const std::vector<kteE2eSecond>& a, const std::vector<kteE2eSecond>& b);

// What the synchroniser must have released of the given records of all streams (in the order
// they reached it) with waitTime w: every second up to the newest key minus w, each second's
// records newest first.
std::vector<kteE2eSecond> kteE2eReleased(const std::vector<std::pair<QByteArray, Observation>>& arrivals, int w);

// Resident memory of a process in KiB (VmRSS), -1 when it cannot be read.
long kteE2eRssKb(qint64 pid);
// Expects resident memory (kteE2eRssKb) sampled early and late in a run to have grown by far less
// than a leak of records or queued bytes would over the run, and far less than a queue left
// unbounded. Not checked in the sanitizer build, whose allocator keeps freed memory aside.
void kteE2eExpectFlatMemory(long earlyKb, long lateKb);
// Established TCP connections whose local port is port (the caster's side of its clients).
int kteE2eConnectionsOn(quint16 port);
// Arrivals of one station's records of the synchronised systems (syncSystems, by default GPS and
// GLONASS), for kteE2eReleased.
void kteE2eArrive(std::vector<std::pair<QByteArray, Observation>>& arrivals, const QByteArray& station,
                  const std::vector<Observation>& records, const QByteArray& systems = "GR");
// Bytes no stream holds, the same every run.
QByteArray kteE2eGarbage(int size, quint32 seed);
// A free TCP port on loopback.
quint16 kteE2eFreePort();
// Connects client to KTE's binary output on 127.0.0.1:port, trying again while KTE is still
// starting to listen; false when it never came up within ms.
bool kteE2eConnectFeed(QTcpSocket& client, quint16 port, int ms = 15000);
QByteArray kteE2eFileBytes(const QString& path);
// The entry of one station in the status endpoint's /status JSON; empty when it has none.
QJsonObject kteE2eStreamIn(const QByteArray& json, const QString& station);

// Waits so that ticks fall one second apart from the first, processing events meanwhile (so
// that a test's sockets keep reading).
class kteE2ePacer {
 public:
  kteE2ePacer() { clock.start(); }
  void next(int ms = 1000);

 private:
  QElapsedTimer clock;
  qint64 due = 0;
};

// A windowless KTE under faketime with its settings, log, outputs and RINEX directory in a
// temporary directory.
class kteE2eKte {
 public:
  kteE2eKte();
  QString path(const QString& name) const { return dir.path() + "/" + name; }
  QString rinexDir() const { return path("rinex"); }
  QString asciiFile() const { return path("sync.txt"); }
  QString logFile() const { return path("kte.log"); }
  void set(const QString& key, const QVariant& value) { proc.setSetting(key, value); }
  // Before start: the synchroniser's wait (2 s), RINEX files on or off (on).
  void setWaitTime(int seconds) { waitTime = seconds; }
  void setRinex(bool on) { rinex = on; }
  // Before start: the program's arguments ("-nw" unless set; "--collect" for a collector).
  void setArguments(const QStringList& args) { arguments = args; }
  // Log, ASCII output, RINEX directory (interval as given) and binary port (0: none), the
  // mountpoint entries; then starts at moment.
  void start(const QStringList& mountPoints, const QString& interval = "15 min", quint16 outPort = 0,
             const QString& moment = kteE2eStart);
  QByteArray log() const { return kteE2eFileBytes(logFile()); }
  int logCount(const QByteArray& text) const { return int(log().count(text)); }
  bool waitForLog(const QByteArray& text, int count, int ms) const;
  bool running() { return proc.process().state() == QProcess::Running; }
  qint64 pid() { return proc.process().processId(); }
  long rssKb() { return kteE2eRssKb(pid()); }
  // Sends sig and waits at most 5 s for the end; elapsed ms, -1 when it did not end.
  qint64 signalAndWait(int sig);
  // Everything the process wrote to its terminal.
  QByteArray output() { return proc.process().readAll(); }
  kteProcess& process() { return proc; }

 private:
  QTemporaryDir dir;
  kteProcess proc;
  int waitTime = 2;
  bool rinex = true;
  QStringList arguments = {"-nw"};
};

#endif
