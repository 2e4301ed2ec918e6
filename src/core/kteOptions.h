#ifndef KTEOPTIONS_H
#define KTEOPTIONS_H

#include <QString>
#include <QStringList>
#include <QVariant>

// Every setting of the program with its type and the value it has when the store lacks its key,
// read from the settings file in one piece (at Start in the window, at launch without it) and
// handed to the constructors that need it. Nothing else reads or writes the store.
//
// The values a missing key stands for are the program's historic ones (empty, 0), and for keys
// added later the value that keeps a file without them working as it did (ggaInterval: a GGA
// sentence every 10 s); the values a first start writes into an empty store are
// kteSettings::writeFirstStartDefaults'.
struct kteOptions {
  QString casterHost;
  QString casterPort;
  QString casterUser;
  QString casterPassword;
  QString proxyHost;
  QString proxyPort;  // text as entered; empty or 0 means no proxy
  int waitTime = 0;   // seconds; the synchroniser takes at least 1
  QString outFile;    // may name ${VAR}
  QString outPort;    // text as entered; empty or 0 means no binary output
  QString rnxPath;    // may name ${VAR}; also the raw files' directory
  QString rnxScript;  // may name ${VAR}
  QString rnxIntr;    // one of the interval texts the window offers
  int rnxSampl = 0;   // seconds between kept epochs, 0 every epoch
  QString rnxSkel;    // extension of personal skeletons
  bool rnxAppend = false;
  QString logFile;  // may name ${VAR}
  QStringList mountPoints;
  QString font;
  // Stream health: a status line per stream in the log every statusInterval minutes without the
  // window (0 never); an HTTP status endpoint on statusPort (0 none) at the address statusBind.
  int statusInterval = 15;
  int statusPort = 0;
  QString statusBind = QStringLiteral("127.0.0.1");
  QString rnxVersion;  // RINEX version of new files: "3.04", else (absent, "2.11") 2.11
  // Satellite systems whose records reach the synchronised outputs (ASCII file and binary feed),
  // as record letters: "GR" (GPS and GLONASS, what the outputs have always carried) up to "GREJCS";
  // RINEX files carry every system regardless.
  QString syncSystems = QStringLiteral("GR");
  int ggaInterval = 10;     // seconds between GGA sentences to a virtual reference station; 0 only at connection
  QString tlsCaFile;        // may name ${VAR}; certificates trusted for TLS casters beside the system's
  QString outBind;          // address the binary output listens on; empty means every IPv4 interface
  QString mountDialogSize;  // the window's mountpoint dialog as last closed, "WIDTHxHEIGHT"
  // Broadcast ephemerides: one merged navigation file of every stream in the RINEX directory
  // beside the stations' own; a TCP port (0 none) at ephBind serving every new set as its RTCM 3
  // frame.
  bool rnxNavMerged = false;
  int ephPort = 0;
  QString ephBind = QStringLiteral("127.0.0.1");
  int startRate = 0;  // streams started a second per caster at the start; 0 or less: the default (20)
  // RINEX files of all streams open at once (kteRinexFilePool); 0 or less: no bound. 1,000 keeps
  // 10,000 streams with RINEX within 20,000 descriptors, and up to 1,000 streams as they were.
  int rnxOpenFiles = 1000;
  int streamWorkers = 0;  // threads the streams run on; 0 or less: as the streams need, up to one per core
  // Publishing to a NATS JetStream cluster and collecting from it (kteNatsConnection): servers
  // (empty: no publisher), a credentials file, the subject prefix, the stream's replicas (0: 3 with
  // several servers, 1 with one), the publisher's queue of unacknowledged messages, and the
  // collector's durable consumer.
  QString natsUrl;
  QString natsCreds;  // may name ${VAR}
  QString natsSubject = QStringLiteral("kte");
  int natsReplicas = 0;
  int natsQueueLimit = 20000;
  QString natsDurable = QStringLiteral("kte-collect");

  // Who writes a key: the window's Save Options always, the window only once the key is used
  // (a newer key reaches the file only then, so that files of users who never set it keep their
  // bytes), or not the window (the program itself, or the user in the file).
  enum class Saved { byWindow, byWindowOnceUsed, notByWindow };

  // The one list of keys: applies f(key, member, saved) to every setting in the order the store
  // has always been written in.
  template <class F>
  void forEach(F&& f) {
    f("casterHost", casterHost, Saved::notByWindow);
    f("casterPort", casterPort, Saved::notByWindow);
    f("casterUser", casterUser, Saved::notByWindow);
    f("casterPassword", casterPassword, Saved::notByWindow);
    f("proxyHost", proxyHost, Saved::byWindow);
    f("proxyPort", proxyPort, Saved::byWindow);
    f("waitTime", waitTime, Saved::byWindow);
    f("outFile", outFile, Saved::byWindow);
    f("outPort", outPort, Saved::byWindow);
    f("rnxPath", rnxPath, Saved::byWindow);
    f("rnxScript", rnxScript, Saved::byWindow);
    f("rnxIntr", rnxIntr, Saved::byWindow);
    f("rnxSampl", rnxSampl, Saved::byWindow);
    f("rnxSkel", rnxSkel, Saved::byWindow);
    f("rnxAppend", rnxAppend, Saved::byWindow);
    f("logFile", logFile, Saved::byWindow);
    f("mountPoints", mountPoints, Saved::byWindow);
    f("font", font, Saved::notByWindow);
    f("statusInterval", statusInterval, Saved::byWindowOnceUsed);
    f("statusPort", statusPort, Saved::byWindowOnceUsed);
    f("statusBind", statusBind, Saved::byWindowOnceUsed);
    f("rnxVersion", rnxVersion, Saved::byWindowOnceUsed);
    f("syncSystems", syncSystems, Saved::byWindowOnceUsed);
    f("ggaInterval", ggaInterval, Saved::byWindowOnceUsed);
    f("tlsCaFile", tlsCaFile, Saved::byWindowOnceUsed);
    f("outBind", outBind, Saved::byWindowOnceUsed);
    f("rnxNavMerged", rnxNavMerged, Saved::byWindowOnceUsed);
    f("ephPort", ephPort, Saved::byWindowOnceUsed);
    f("ephBind", ephBind, Saved::byWindowOnceUsed);
    f("mountDialogSize", mountDialogSize, Saved::notByWindow);
    f("startRate", startRate, Saved::byWindowOnceUsed);
    f("rnxOpenFiles", rnxOpenFiles, Saved::notByWindow);
    f("streamWorkers", streamWorkers, Saved::notByWindow);
    f("natsUrl", natsUrl, Saved::notByWindow);
    f("natsCreds", natsCreds, Saved::notByWindow);
    f("natsSubject", natsSubject, Saved::notByWindow);
    f("natsReplicas", natsReplicas, Saved::notByWindow);
    f("natsQueueLimit", natsQueueLimit, Saved::notByWindow);
    f("natsDurable", natsDurable, Saved::notByWindow);
  }

  // The settings file as it is now; keys it lacks keep the values above.
  static kteOptions load();
  // The keys the settings file holds, known or not.
  static QStringList keysInStore();
  // Writes the keys named and leaves the others as they are, so that a key the user never set
  // does not appear in the file.
  void save(const QStringList& keys) const;
  // The keys Save Options writes for these settings edited in the window, given those stored now.
  QStringList windowKeys(const kteOptions& stored) const;

  // Numbers of the text fields: 0 when empty or not a number.
  int outPortNumber() const { return outPort.toInt(); }
  int proxyPortNumber() const { return proxyPort.toInt(); }
  // A path setting with its ${VAR} references expanded.
  static QString expanded(const QString& path);

  // How a value is kept in the store. "append" has always been stored as the state of a check
  // box (2 checked, 0 not); any other number reads as not checked.
  static QVariant toStored(bool value) { return value ? 2 : 0; }
  static QVariant toStored(int value) { return value; }
  static QVariant toStored(const QString& value) { return value; }
  static QVariant toStored(const QStringList& value) { return value; }
  // A switch written by hand (a key the window does not offer) may read "true" as well.
  static void fromStored(const QVariant& v, bool& value) {
    value = v.toInt() == 2 || v.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
  }
  static void fromStored(const QVariant& v, int& value) { value = v.toInt(); }
  static void fromStored(const QVariant& v, QString& value) { value = v.toString(); }
  static void fromStored(const QVariant& v, QStringList& value) { value = v.toStringList(); }
};

#endif
