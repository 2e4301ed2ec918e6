/*
 * Turns arriving ephemeris sets into navigation files, one per period, while holding the period's
 * records in memory. add() chooses the period by time of receipt, closing the old file and
 * beginning the next when needed; insert() then skips a set already present and either appends its
 * record or rewrites the file. begin() only prepares memory: the disk is first touched when a set
 * that was not carried over arrives. After a failed write, whole stays false and sends the next
 * new set through rewrite().
 */
#include "kteRinexNavFile.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kteClock.h"
#include "kteGpsTime.h"
#include "kteRinexPooledFile.h"

namespace {
constexpr qint64 msPerWeek = qint64{kteGpsTime::secondsPerWeek} * 1000;

// The week is widened before multiplying, as an int would overflow: week 2300 at 7200 s gives
// 1,391,047,200,000.
qint64 gpsMs(int week, double seconds) { return qint64{week} * msPerWeek + std::llround(seconds * 1000.0); }

QDateTime gpsDateTime(qint64 ms) {
  return kteGpsTime::toDateTime(int(ms / msPerWeek), double(ms % msPerWeek) / 1000.0);
}
}  // namespace

kteRinexNavFile::kteRinexNavFile(Settings s) : settings(std::move(s)) {}

QString kteRinexNavFile::name(kteRinexNav::Kind kind, const QString& directory, const QString& station,
                              const QString& distinguisher, const kteRinexNames::Interval& interval) {
  const QDateTime& s = interval.start;
  // directory goes straight in front of the station, so it must be empty or end in a slash. A
  // start of 2024-03-01 00:00 with period 01D gives BRDC00XXX_S_20240610000_01D_MN.rnx.
  if (kind == kteRinexNav::mixed304) {
    return directory + station + QStringLiteral("_S_") + s.toString(QStringLiteral("yyyy")) +
           QString::asprintf("%03d", s.date().dayOfYear()) + s.toString(QStringLiteral("HHmm")) + QLatin1Char('_') +
           interval.period + QStringLiteral("_MN") + distinguisher + QStringLiteral(".rnx");
  }
  return directory + station + QString::asprintf("%03d", s.date().dayOfYear()) + interval.part + distinguisher +
         QLatin1Char('.') + s.toString(QStringLiteral("yy")) + QLatin1Char(kind == kteRinexNav::glonass211 ? 'G' : 'N');
}

kteRinexNavFile::Key kteRinexNavFile::keyOf(const kteEphemeris& eph) {
  // Source and issue come last, so that two sets of one satellite with the same clock time keep
  // separate records.
  return {gpsMs(eph.tocWeek, eph.tocSeconds), eph.system, eph.prn, eph.source, eph.issueKey()};
}

void kteRinexNavFile::add(const kteEphemeris& eph) {
  if (!kteRinexNav::takes(settings.kind, eph)) {
    return;
  }
  const QDateTime received = gpsDateTime(gpsMs(eph.receivedWeek, eph.receivedSeconds));
  // The end is exclusive: a set received exactly at periodEnd opens the next period. close() must
  // run first, as begin() overwrites the name and the written flag it needs.
  if (fileName.isEmpty() || received >= periodEnd) {
    close();
    begin(kteRinexNames::interval(settings.intervalText, received));
  }
  // Updated only after begin(), so a new set that opens a period is not among the carried ones and
  // insert() does write the file.
  auto latest = current.find(eph.satelliteKey());
  if (latest == current.end()) {
    current.emplace(eph.satelliteKey(), eph);
  } else if (gpsMs(eph.toeWeek, eph.toeSeconds) >= gpsMs(latest->second.toeWeek, latest->second.toeSeconds)) {
    latest->second = eph;
  }
  insert(eph);
}

void kteRinexNavFile::begin(const kteRinexNames::Interval& interval) {
  fileName = settings.fileName(interval);
  periodEnd = interval.end;
  kteRinexNav::Header h;
  h.kind = settings.kind;
  h.programField = settings.programField;
  h.runByField = settings.runByField;
  const QDateTime now = kteClock::nowUtc();
  h.creationDate = settings.kind == kteRinexNav::mixed304
                       ? now.toString(QStringLiteral("yyyyMMdd hhmmss")) + QStringLiteral(" UTC")
                       : QLocale::c().toString(now, QStringLiteral("dd-MMM-yy hh:mm"));
  h.comments = settings.comments;
  h.leapSeconds = kteGpsTime::gpsMinusUtc(interval.start);
  header = kteRinexNav::header(h);
  records.clear();
  sets.clear();
  // Makes the first insert() rewrite, which puts the header and the carried records on disk; an
  // append would leave them out.
  whole = false;
  written = false;
  // The current sets first: older than anything the period brings, they begin its file.
  const qint64 startMs = QDateTime(QDate(1980, 1, 6), QTime(0, 0), Qt::UTC).msecsTo(interval.start);
  for (const auto& [key, eph] : current) {
    // For a period starting at 12:00, a clock time of 08:00 is still carried and anything earlier
    // is not.
    if (gpsMs(eph.tocWeek, eph.tocSeconds) >= startMs - carryMs) {
      records.emplace(keyOf(eph), kteRinexNav::record(settings.kind, eph));
      sets.emplace(eph.satelliteKey(), eph.issueKey());
    }
  }
}

void kteRinexNavFile::insert(const kteEphemeris& eph) {
  if (!sets.emplace(eph.satelliteKey(), eph.issueKey()).second) {
    return;
  }
  const Key key = keyOf(eph);
  // Worked out before the emplace, after which the new record could itself be the last.
  const bool last = records.empty() || records.rbegin()->first < key;
  const auto placed = records.emplace(key, kteRinexNav::record(settings.kind, eph)).first;
  if (whole && last) {
    whole = append(placed->second);
  } else {
    whole = rewrite();
  }
}

bool kteRinexNavFile::append(const QByteArray& record) {
  // Through the pool of open files, which counts the descriptor while the write lasts.
  kteRinexPooledFile file;
  file.setFileName(fileName);
  file.setMessageSink(messageSink);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
    failed(file.errorString());
    return false;
  }
  const qint64 before = file.size();
  if (file.write(record) != record.size()) {
    const QString why = file.errorString();
    // A piece of a record is taken back: the file ends with its last whole record.
    file.resize(before);
    failed(why);
    return false;
  }
  failureLogged = false;
  return true;
}

bool kteRinexNavFile::rewrite() {
  // Into a file beside it, every write checked, then renamed over it: the old file stays as it was
  // unless the new one was written whole. (The toolkit's QSaveFile is no help here: on a full
  // disk it has been seen to commit the file it could not write, empty.)
  QByteArray all = header;
  for (const auto& [key, record] : records) {
    all += record;
  }
  const QString part = fileName + QStringLiteral(".part");
  kteRinexPooledFile file;
  file.setFileName(part);
  file.setMessageSink(messageSink);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    failed(file.errorString());
    return false;
  }
  qint64 count = file.write(all);
  if (count >= 0 && count < all.size()) {
    // A short write: the next one tells why.
    const qint64 more = file.write(all.constData() + count, all.size() - count);
    // Of 1000 bytes, 600 and then 400 make 1000; 600 and then -1 leave -1, which fails the check
    // below.
    count = more < 0 ? more : count + more;
  }
  const QString why = file.errorString();
  file.close();
  if (count != all.size() ||
      ::rename(QFile::encodeName(part).constData(), QFile::encodeName(fileName).constData()) != 0) {
    QFile::remove(part);
    failed(count != all.size() ? why : QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  written = true;
  failureLogged = false;
  return true;
}

void kteRinexNavFile::failed(const QString& why) {
  // One message per run of failures: only a successful write clears the flag, a new period does
  // not.
  if (!failureLogged) {
    message("Cannot write RINEX navigation file " + fileName.toLocal8Bit() + ": " + why.toLocal8Bit() +
            "; it keeps its last whole record, and the next set writes it whole again");
    failureLogged = true;
  }
}

void kteRinexNavFile::close() {
  if (fileName.isEmpty()) {
    return;
  }
  // An empty fileName makes the next add() begin a file and a second close() do nothing. current
  // is kept, for begin() to carry over.
  const QString closed = fileName;
  fileName.clear();
  records.clear();
  sets.clear();
  if (!written || settings.scriptPath.isEmpty()) {
    return;
  }
  // No shell: the script and the file name are arguments as they stand.
  if (!QProcess::startDetached(QStringLiteral("nohup"), {settings.scriptPath, closed})) {
    message("Cannot start RINEX script " + settings.scriptPath.toLocal8Bit() + " through nohup");
  }
}
