#ifndef KTERINEXNAVFILE_H
#define KTERINEXNAVFILE_H

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "kteEphemeris.h"
#include "kteRinexNames.h"
#include "kteRinexNav.h"

// One series of RINEX navigation files of one kind (3.04 mixed, 2.11 GPS or 2.11 GLONASS): a
// station's, or the merged one of every stream. The files follow the observation files' periods
// (rnxIntr), a set going into the file of the period in which the stream delivered it; a new
// period's file starts with the current set of every satellite (sets of the last four hours), so
// that each file serves the observation file beside it on its own. The file closed at a period's
// end is handed to the user's script like an observation file.
//
// Each set once per file, in time order (by its clock reference time, then system and satellite):
// the period's records are kept in memory, in order. A set that comes after the last one written
// is appended in one write; one that belongs before it has the file rewritten whole, into a new
// file that then replaces the old one in one rename. So a file on disk always holds whole records
// in time order: a full disk leaves it as it was (a cut append is taken back), and the next set
// writes it whole again, with everything kept. Nothing waits in memory to be written, so a stop
// loses nothing. The file is opened for each write only (through the pool of open files,
// kteRinexPooledFile): a station holds no descriptor between its sets.
class kteRinexNavFile {
 public:
  struct Settings {
    kteRinexNav::Kind kind = kteRinexNav::mixed304;
    QString intervalText;  // rnxIntr
    QString scriptPath;    // expanded; empty: no script
    QString programField;
    QString runByField;
    QStringList comments;
    // The path of the file of a period (called when a period's file is begun).
    std::function<QString(const kteRinexNames::Interval&)> fileName;
  };

  explicit kteRinexNavFile(Settings settings);
  kteRinexNav::Kind kind() const { return settings.kind; }

  // Takes a set of the kind's systems (others are ignored) into the file of its period; a set
  // the file has already is not written again.
  void add(const kteEphemeris& eph);
  // Ends the period's file and hands it to the script (when one was written); the next set
  // begins a new file.
  void close();

  void setMessageSink(std::function<void(const QByteArray&)> sink) { messageSink = std::move(sink); }
  QString currentFileName() const { return fileName; }

  // The file names KTE gives navigation files. A station's: its observation file's name with
  // "_MN" (3.04) for the type and no sample rate, or with N or G (2.11) for the O; the merged
  // file: station BRDC ("BRDC00XXX" in 3.04, "brdc" in 2.11). station is the nine characters of
  // the long name in 3.04, the four of the short one in 2.11.
  static QString name(kteRinexNav::Kind kind, const QString& directory, const QString& station,
                      const QString& distinguisher, const kteRinexNames::Interval& interval);
  // Sets whose reference time is older than this before a period's start are not carried into it.
  static constexpr qint64 carryMs = 4 * 3600 * 1000LL;

 private:
  // Order of records in a file: clock reference time, system, satellite, kind of set, issue.
  using Key = std::tuple<qint64, char, int, int, uint64_t>;
  static Key keyOf(const kteEphemeris& eph);

  void begin(const kteRinexNames::Interval& interval);
  void insert(const kteEphemeris& eph);
  bool append(const QByteArray& record);
  bool rewrite();
  void failed(const QString& why);
  void message(const QByteArray& text) const {
    if (messageSink) {
      messageSink(text);
    }
  }

  Settings settings;
  QString fileName;     // of the period being written; empty before the first set
  QDateTime periodEnd;  // GPS time
  QByteArray header;    // the period's, as first written
  std::map<Key, QByteArray> records;
  std::set<std::pair<int, uint64_t>> sets;  // satellite and issue of each record
  bool whole = false;                       // the file on disk holds every record (else the next set rewrites it)
  bool written = false;                     // the period's file exists
  bool failureLogged = false;
  std::map<int, kteEphemeris> current;  // the latest set of each satellite
  std::function<void(const QByteArray&)> messageSink;
};

#endif
