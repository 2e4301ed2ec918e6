#include "kteRinex.h"

#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QSaveFile>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <limits>

#include "kteApp.h"
#include "kteClock.h"
#include "kteMountPoint.h"
#include "kteRinex2Writer.h"
#include "kteRinex3Writer.h"
#include "kteRinexCounters.h"
#include "kteRinexLookUps.h"
#include "kteRinexNames.h"
#include "kteRinexTail.h"
#include "kteSkeletonDownload.h"
#include "kteUtils.h"

namespace {

constexpr qint64 msPerWeek = 604800000;
// Copies of one epoch arrive together; a record this much later than a pending epoch ends it.
constexpr qint64 epochToleranceMs = 50;
// A pending epoch this far ahead of the stream's newest record is written at once: the stream
// went back in time (a replay), and what it replays is older than what waits.
constexpr qint64 jumpBackMs = 10000;
// Dropped epochs are counted and reported with the next epoch written; a stream that stays
// behind its file (replaying the same hour over and over) is reported at least this often.
constexpr int maxUnreportedDrops = 600;
// Copies held while the first header waits, at most; a stream this dense ends the wait early.
constexpr int maxWaitingCopies = 20000;
// Ephemerides held while a navigation file waits for the station's country.
constexpr size_t maxHeldEphemerides = 1000;
// A personal skeleton is read up to this size, like a downloaded one.
constexpr qint64 maxSkeletonBytes = kteSkeletonDownload::maxBytes;

// The creation date of the 2.11 PGM line: the local date with the month's abbreviated name in the
// user's language. A name outside plain ASCII would take more bytes than characters and push
// the label out of its columns; such a name is given in English instead.
QString creationDate2() {
  const QDate today = kteClock::nowLocal().date();
  const QString local = QLocale::system().toString(today, QStringLiteral("dd-MMM-yyyy"));
  for (const QChar c : local) {
    if (c.unicode() < 0x20 || c.unicode() > 0x7e) {
      return QLocale::c().toString(today, QStringLiteral("dd-MMM-yyyy"));
    }
  }
  return local;
}

}  // namespace

kteRinex::kteRinex(const QByteArray& staID, const QUrl& mountPoint, const QByteArray& format,
                   const QByteArray& latitude, const QByteArray& longitude, const QByteArray& nmea,
                   const kteOptions& options)
    : stationId(staID),
      scriptPath(kteOptions::expanded(options.rnxScript)),
      rinexDirectory(kteOptions::expanded(options.rnxPath)),
      intervalText(options.rnxIntr),
      skeletonExtension(options.rnxSkel),
      appendSetting(options.rnxAppend),
      samplingRate(std::max(options.rnxSampl, 0)),
      version(options.rnxVersion.startsWith(QLatin1String("3")) ? 3 : 2),
      proxy(kteProxy::fromOptions(options)),
      mountPoint(mountPoint),
      formatTag(format.left(6)),
      latitude(latitude),
      longitude(longitude),
      nmeaFlag(nmea) {
  if (!rinexDirectory.isEmpty() && !rinexDirectory.endsWith(QLatin1Char('/'))) {
    rinexDirectory += QLatin1Char('/');
  }
  // Streams whose station IDs share their first four letters (BRUS0, BRUS1) would share file
  // names; such a writer adds the rest of its ID to them.
  const QString stationKey = QString::fromLatin1(stationId.left(4));
  int sharing = 0;
  for (const QString& entry : options.mountPoints) {
    if (entry.contains(stationKey)) {
      ++sharing;
    }
  }
  sharesStationLetters = sharing > 1;
  rinexFile.setMessageSink([this](const QByteArray& msg) { message(msg); });
  programField = kteRinexHeader::field(QString::fromLatin1(kteApp::kteVersion()), 20);
  QString runBy = QStringLiteral("${USER}");
  expandEnvVar(runBy);
  runByField = kteRinexHeader::field(runBy, 20);

  const QList<kteRinexNav::Kind> navKinds =
      version == 3 ? QList<kteRinexNav::Kind>{kteRinexNav::mixed304}
                   : QList<kteRinexNav::Kind>{kteRinexNav::gps211, kteRinexNav::glonass211};
  for (const kteRinexNav::Kind kind : navKinds) {
    kteRinexNavFile::Settings nav;
    nav.kind = kind;
    nav.intervalText = intervalText;
    nav.scriptPath = scriptPath;
    nav.programField = programField;
    nav.runByField = runByField;
    nav.comments = {QString::fromLatin1(formatTag) + QLatin1Char(' ') + mountPoint.host() + mountPoint.path()};
    // Named as the observation files beside them, the country looked up as for those.
    nav.fileName = [this, kind](const kteRinexNames::Interval& interval) {
      const QString safeId = kteMountPoint::fileNameSafe(QString::fromLatin1(stationId));
      const QString distinguisher = sharesStationLetters ? QLatin1Char('_') + safeId.mid(4) : QString();
      if (kind == kteRinexNav::mixed304) {
        lookUpCountry();
      }
      const QString station =
          kind == kteRinexNav::mixed304 ? kteRinexNames::longStation(safeId, country) : safeId.left(4);
      return kteRinexNavFile::name(kind, rinexDirectory, station, distinguisher, interval);
    };
    navFiles.push_back(std::make_unique<kteRinexNavFile>(nav));
    navFiles.back()->setMessageSink([this](const QByteArray& msg) { message(msg); });
  }
}

void kteRinex::newEphemeris(const kteEphemeris& eph) {
  // A mixed navigation file is named with the station's country: the sets wait for it as the
  // observations do (bounded by the look-up's time-out and by a count).
  if (navWantsCountry() && !navLookUpSettled() && heldEphemerides.size() < maxHeldEphemerides) {
    heldEphemerides.push_back(eph);
    return;
  }
  releaseHeldEphemerides();
  for (const auto& nav : navFiles) {
    nav->add(eph);
  }
}

bool kteRinex::navWantsCountry() const {
  return version == 3 && !countryKnown && !mountPoint.host().isEmpty() &&
         std::any_of(navFiles.begin(), navFiles.end(),
                     [](const auto& nav) { return nav->kind() == kteRinexNav::mixed304; });
}

bool kteRinex::navLookUpSettled() {
  if (lookUps->pending()) {
    if (!lookUps->finished()) {
      return false;
    }
    takeLookUps();
    return true;
  }
  if (navCountryAsked) {
    return true;
  }
  navCountryAsked = true;
  if (!lookUps->start(mountPoint, proxy, skeletonTimeOut, false, true)) {
    return true;
  }
  if (!lookUpsInBackground) {
    takeLookUps();
    return true;
  }
  return false;
}

void kteRinex::releaseHeldEphemerides() {
  if (heldEphemerides.empty()) {
    return;
  }
  std::vector<kteEphemeris> sets;
  sets.swap(heldEphemerides);
  for (const kteEphemeris& held : sets) {
    for (const auto& nav : navFiles) {
      nav->add(held);
    }
  }
}

void kteRinex::closeNavigationFiles() {
  for (const auto& nav : navFiles) {
    nav->close();
  }
}

QStringList kteRinex::currentNavigationFileNames() const {
  QStringList names;
  for (const auto& nav : navFiles) {
    names << nav->currentFileName();
  }
  return names;
}

kteRinex::~kteRinex() {
  // The writer may go in another thread than the one it worked in: the answers' way back is cut
  // first, and its end left to that thread.
  if (lookUpsGuard) {
    const std::lock_guard<std::mutex> lock(lookUpsGuard->mutex);
    lookUpsGuard->writer = nullptr;
  }
  if (lookUpsHome) {
    QThread* home = lookUpsHome->thread();
    if (home == QThread::currentThread() || home == nullptr || !home->isRunning()) {
      lookUpsHome.reset();  // nothing can come to it any more
    } else {
      lookUpsHome.release()->deleteLater();  // gone in its thread, at the latest when that ends
    }
  }
  // A look-up still on its way is not waited for: the header goes without it.
  lookUps->stop();
  writePendingIntoOpenFile();
  releaseHeldEphemerides();
  reportDropped();
  if (rinexFile.isOpen()) {
    rinexFile.close();
  }
}

qint64 kteRinex::exactMs(const Observation& obs) {
  return qint64(obs.gpsWeek) * msPerWeek + qint64(std::llround(obs.gpsSeconds * 1000.0));
}

void kteRinex::newRecord(const Observation& obs) {
  const qint64 ms = exactMs(obs);
  if (lastRecordMs != 0 && ms > lastRecordMs) {
    recentSpacings.append(ms - lastRecordMs);
    if (recentSpacings.size() > 16) {
      recentSpacings.removeFirst();
    }
  }
  if (ms != lastRecordMs) {
    lastRecordMs = ms;
  }
  if (keepsEpoch(ms)) {
    deepCopy(&obs);
  }
  dumpEpoch(ms);
}

// With sampling s, the first epoch of every whole second divisible by s is kept, and every
// record of that epoch. An epoch belongs to the second it starts, give or take 50 ms of clock:
// 100.0 and 99.96 belong to second 100, and so does 100.5 in a stream stamped at half seconds;
// the later epochs of a faster stream (100.2, 100.4, ...) are not kept.
bool kteRinex::keepsEpoch(qint64 ms) {
  if (samplingRate == 0) {
    return true;
  }
  const qint64 second = (ms % msPerWeek + epochToleranceMs) / 1000;
  if (second % samplingRate != 0) {
    return false;
  }
  if (second != keptSecond) {
    keptSecond = second;
    keptMs = ms;
  }
  return ms == keptMs;
}

void kteRinex::setReconnectFlag(bool flag) { reconnected = flag; }

void kteRinex::newStationInfo(const kteStationInfo& info) { stationInfo = info; }

void kteRinex::message(const QByteArray& text) {
  if (messageSink) {
    messageSink(stationId + ": " + text);
  }
}

void kteRinex::deepCopy(const Observation* obs) {
  const qint64 ms = exactMs(*obs);
  if (pending.empty() && waiting && !waitStarted) {
    waitStarted = true;
    waitMarkMs = ms;
  }
  auto epoch = pending.find(ms);
  if (epoch == pending.end()) {
    // The node of an epoch written before, with the room its copies took, if there is one.
    if (spareEpoch.empty()) {
      epoch = pending.emplace(ms, std::vector<Observation>()).first;
    } else {
      spareEpoch.key() = ms;
      epoch = pending.insert(std::move(spareEpoch)).position;
    }
  }
  std::vector<Observation>& copies = epoch->second;
  // A satellite once per epoch: a replay of an epoch still pending brings it again, and the copy
  // that came first is the one written.
  const bool repeated = std::any_of(copies.begin(), copies.end(), [obs](const Observation& o) {
    return o.satSys == obs->satSys && o.satNum == obs->satNum;
  });
  if (!repeated) {
    copies.push_back(*obs);
    ++pendingCopies;
  }
  if (version == 3 && kteRinex3Writer::writable(*obs)) {
    const std::vector<kteSignal> sigs = kteRinex3Writer::signalsOf(*obs);
    QStringList& known = streamTypes[obs->satSys];
    if (!kteRinex3Writer::knowsTypes(known, sigs)) {
      kteRinex3Writer::merge(known, kteRinex3Writer::typesOf(sigs));
    }
  }
  if (obs->satSys == 'R' && obs->frequencyChannel != Observation::unknownChannel && obs->frequencyChannel >= -7 &&
      obs->frequencyChannel <= 13) {
    glonassChannels[obs->satNum] = obs->frequencyChannel;
  }
}

void kteRinex::dumpEpoch(qint64 beforeMs) {
  const bool all = beforeMs == std::numeric_limits<qint64>::max();
  if (!all && waiting && waitStarted) {
    // The wait counts the epoch time the stream went forward, so that a stream that goes back
    // in time again and again does not make it last for ever.
    waitedMs += std::max<qint64>(beforeMs - waitMarkMs, 0);
    waitMarkMs = beforeMs;
  }
  if (pending.empty()) {
    return;
  }
  // A record more than the tolerance older than a pending epoch: one such record is a straggler
  // of an epoch already over, and the pending epoch waits for the rest of its own copies. Once
  // records of a second, different earlier epoch follow, the stream has gone back in time (a
  // replay, a caster that repeats what it sent): the pending epochs ahead of it are complete and
  // are written, and the replayed epochs after them are dropped with a log line, as the file
  // never goes back in time. Otherwise they would wait until the stream caught up with them,
  // which a stream that keeps going back never does.
  bool wentBack = false;
  if (!all && pending.rbegin()->first > beforeMs + epochToleranceMs) {
    if (behindMs == std::numeric_limits<qint64>::min()) {
      behindMs = beforeMs;
    } else if (std::abs(beforeMs - behindMs) > epochToleranceMs) {
      wentBack = true;
      behindMs = std::numeric_limits<qint64>::min();
    }
  } else {
    behindMs = std::numeric_limits<qint64>::min();
  }
  if (waiting) {
    const bool told = stationInfo.hasPosition && stationInfo.hasAntenna && stationInfo.hasReceiver;
    if (!told && waitedMs < stationInfoWaitMs && pendingCopies < maxWaitingCopies && !all) {
      return;
    }
    waiting = false;
  }
  heldForLookUps = !all && !lookUpsSettled();
  if (heldForLookUps) {
    return;  // the next header waits for the caster's answers, bounded by their time-outs
  }
  // The epochs that are over, oldest first: older than the record by more than the tolerance,
  // or ahead of it when the stream went back.
  const qint64 aheadLimit = wentBack ? epochToleranceMs : jumpBackMs;
  while (!pending.empty()) {
    auto epoch = pending.begin();
    if (!all && epoch->first >= beforeMs - epochToleranceMs) {
      // Not over; the rest may be ahead of the record.
      epoch = pending.upper_bound(beforeMs + aheadLimit);
      if (epoch == pending.end()) {
        break;
      }
    }
    // An epoch written because the stream went back does not end the run of dropped epochs: the
    // replay that follows is told as one with it.
    writeEpoch(epoch->second, epoch->first, !(wentBack && epoch->first > beforeMs));
    pendingCopies -= int(epoch->second.size());
    spareEpoch = pending.extract(epoch);
    spareEpoch.mapped().clear();
  }
}

// A loss of lock on an epoch without phase would be lost with it: the flag waits for the next
// phase of the same satellite and signal (or, in the record's fields, frequency), which starts
// a new arc. A flag is never written without its phase.
void kteRinex::carryLossOfLock(std::vector<Observation>& copies) {
  auto carry = [this](const Observation& o, char a, char b, double phase, bool& lostLock) {
    const quint32 key = quint32(quint8(o.satSys)) << 24 | quint32(quint8(o.satNum)) << 16 | quint32(quint8(a)) << 8 |
                        quint32(quint8(b));
    if (phase == 0.0) {
      if (lostLock) {
        lostWithoutPhase.insert(key);
      }
      lostLock = false;
    } else if (lostWithoutPhase.remove(key)) {
      lostLock = true;
    }
  };
  for (Observation& o : copies) {
    // The fields, for 2.11 and for records that carry only them; "1" and "2" name the frequency.
    carry(o, '\1', '1', o.L1, o.lostLock1);
    carry(o, '\1', '2', o.L2, o.lostLock2);
    for (kteSignal& s : o.received) {
      carry(o, s.code[0], s.code[1], s.phase, s.lostLock);
    }
  }
}

void kteRinex::writeEpoch(std::vector<Observation>& copies, qint64 ms, bool endsDrops) {
  if (ms <= lastWrittenMs) {
    droppedRecords += qint64(copies.size());
    if (++droppedEpochs >= maxUnreportedDrops) {
      reportDropped();
    }
    return;
  }
  if (endsDrops) {
    reportDropped();
  }
  carryLossOfLock(copies);

  std::vector<const Observation*> obs;
  obs.reserve(copies.size());
  for (const Observation& o : copies) {
    obs.push_back(&o);
  }
  const Observation* first = obs.front();
  const QDateTime datTim = dateAndTimeFromGPSweek(first->gpsWeek, first->gpsSeconds);
  const QDateTime datTimNom = dateAndTimeFromGPSweek(first->gpsWeek, std::floor(first->gpsSeconds + 0.5));
  if (fileEndTime.isValid() && datTimNom >= fileEndTime) {
    // Ending opens no new file and starts no script: the epochs of a new interval are dropped.
    if (ending) {
      droppedRecords += qint64(copies.size());
      return;
    }
    closeFile();
    headerWritten = false;
  }
  if (!headerWritten) {
    if (ending && anyFileOpened) {
      droppedRecords += qint64(copies.size());
      return;
    }
    writeHeader(datTim, datTimNom);
    const qint64 nominalMs = qint64(first->gpsWeek) * msPerWeek + qint64(std::floor(first->gpsSeconds + 0.5)) * 1000;
    fileEndMs = fileEndTime.isValid() ? nominalMs + datTimNom.msecsTo(fileEndTime) : std::numeric_limits<qint64>::max();
    if (ms <= lastWrittenMs) {
      // The file appended to holds this epoch already.
      droppedRecords += qint64(copies.size());
      ++droppedEpochs;
      return;
    }
  }
  if (!rinexFile.isOpen()) {
    epochsLost += writeFailedFile.isEmpty() ? 0 : 1;
    return;
  }

  const double fraction = first->gpsSeconds - std::floor(first->gpsSeconds);
  // One buffer for every epoch record of the stream: it keeps its size from epoch to epoch.
  QByteArray& record = recordBuffer;
  record.resize(0);
  if (version == 3) {
    if (!fileKnowsTypes(obs)) {
      extendHeader(obs);
    }
    QSet<QString> missing;
    kteRinex3Writer::appendEpochRecord(record, datTim, fraction, obs, fileTypes, missing);
    missing -= missingLogged;
    if (!missing.isEmpty()) {
      QStringList list = missing.values();
      list.sort();
      message("Observations " + list.join(QLatin1String(", ")).toLatin1() + " are not in the header of " +
              QFileInfo(fileName).fileName().toLocal8Bit() +
              ", which could not be rewritten, and are left out of it; the next file has them");
      missingLogged += missing;
    }
  } else {
    std::vector<const Observation*> writable;
    QByteArray leftOut;
    for (Observation& o : copies) {
      if (!kteRinex2Writer::writable(o)) {
        if (!systemsNamed.contains(o.satSys) && !leftOut.contains(o.satSys)) {
          leftOut += o.satSys;
        }
        continue;
      }
      if (o.satSys == 'E' && (o.C2 != 0.0 || o.P2 != 0.0 || o.L2 != 0.0 || o.S2 != 0.0)) {
        // Galileo's second frequency (E5a) is no L2: a 2.11 file, whose types end at L2, has no
        // column for it, and only E1 is written.
        o.C2 = o.P2 = o.L2 = o.S2 = 0.0;
        o.SNR2 = 0;
        o.lostLock2 = false;
        if (!systemsNamed.contains('e')) {
          systemsNamed += 'e';
          message("RINEX 2.11 has no column for Galileo's second frequency (E5a): only E1 is written to " +
                  QFileInfo(fileName).fileName().toLocal8Bit() + " (RINEX version 3.04 writes both)");
        }
      }
      writable.push_back(&o);
    }
    if (!leftOut.isEmpty()) {
      // Each system once per file, so that every file's log tells what it lacks.
      static const std::map<char, QByteArray> names = {{'C', "BeiDou"}, {'J', "QZSS"}, {'I', "NavIC"}};
      QByteArrayList named;
      for (const char system : leftOut) {
        const auto name = names.find(system);
        named << (name != names.end() ? name->second + " (" + system + ")" : QByteArray(1, system));
      }
      systemsNamed += leftOut;
      message("RINEX 2.11 cannot carry the satellites of " + named.join(", ") + ": left out of " +
              QFileInfo(fileName).fileName().toLocal8Bit() + " (RINEX version 3.04 writes them)");
    }
    if (!writable.empty()) {
      kteRinex2Writer::appendEpochRecord(record, datTim, fraction, writable);
    }
  }
  if (record.isEmpty()) {
    return;
  }
  const bool lostBefore = !writeFailedFile.isEmpty();
  if (!writeWhole(record, false)) {
    ++epochsLost;
    return;
  }
  lastWrittenMs = ms;
  if (lostBefore) {
    message("Writing RINEX file " + fileName.toLocal8Bit() + " resumes with the epoch of " +
            datTim.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1() + ", " + QByteArray::number(epochsLost) +
            (epochsLost == 1 ? " epoch" : " epochs") + " lost");
    epochsLost = 0;
  }
}

void kteRinex::reportDropped() {
  if (droppedEpochs > 0) {
    message(QByteArray::number(droppedEpochs) + (droppedEpochs == 1 ? " epoch" : " epochs") +
            " not later than the last one written to RINEX dropped");
    droppedEpochs = 0;
  }
}

bool kteRinex::writeWhole(const QByteArray& bytes, bool isHeader) {
  // The size is counted rather than asked of the file system at every epoch.
  const qint64 before = fileBytes;
  qint64 written = rinexFile.write(bytes);
  if (written >= 0 && written < bytes.size()) {
    // A short write: the next one tells why.
    const qint64 more = rinexFile.write(bytes.constData() + written, bytes.size() - written);
    written = more < 0 ? more : written + more;
  }
  if (written == bytes.size()) {
    fileBytes += written;
    if (!isHeader) {
      writeFailedFile.clear();
    }
    return true;
  }
  // A file the pool of open files had closed and that cannot be opened again has nothing of the
  // record: it is lost like one that could not be written.
  const QString reason = rinexFile.reopenFailed() ? QStringLiteral("cannot open it again: ") + rinexFile.errorString()
                                                  : rinexFile.errorString();
  // What did go in is taken back: the file ends with its last complete epoch, or, for a header
  // of a new file, is not there at all.
  const bool removed = isHeader && before == 0;
  if (removed) {
    rinexFile.close();
    QFile::remove(fileName);
    // The next epoch tries the file afresh: room may be back a second later.
    headerWritten = false;
  } else {
    rinexFile.resize(before);
  }
  if (writeFailedFile != fileName) {
    message("Cannot write RINEX file " + fileName.toLocal8Bit() + ": " + reason.toLocal8Bit() +
            (removed ? "; the file is left out for now" : "; it keeps its last complete epoch") +
            ", writing goes on with the next epoch that can be written");
    writeFailedFile = fileName;
  }
  return false;
}

// Look-ups that answered by the time a name is made count; one still on its way counts as not
// answered (asked again for the next file).
void kteRinex::lookUpCountry() {
  if (lookUps->pending() && lookUps->finished()) {
    takeLookUps();
  }
}

bool kteRinex::wantsPublicSkeleton() const {
  if (!publicSkeletons || mountPoint.host().isEmpty()) {
    return false;
  }
  if (skeletonDate.isValid() && skeletonDate == kteClock::nowLocal().date()) {
    return false;
  }
  const QString personal = personalSkeletonPath();
  return personal.isEmpty() || !QFileInfo::exists(personal);
}

bool kteRinex::lookUpsSettled() {
  if (lookUps->pending()) {
    if (!lookUps->finished()) {
      if (pendingCopies < maxWaitingCopies) {
        return false;
      }
      lookUps->stop();  // held long enough: the header goes without the answers
      return true;
    }
    takeLookUps();
    return true;
  }
  const bool headerDue = !headerWritten || (!pending.empty() && pending.begin()->first + 500 >= fileEndMs);
  if (lookedUp || !headerDue) {
    return true;
  }
  lookedUp = true;
  const bool skeleton = wantsPublicSkeleton();
  const bool countryWanted = version == 3 && !countryKnown && !mountPoint.host().isEmpty();
  if (!skeleton && !countryWanted) {
    return true;
  }
  if (lookUpsInBackground && !lookUpsHome) {
    // Made in the thread the writer works in, so that the answers come back to it there; a
    // stream that has gone quiet meanwhile still gets its held epochs written.
    lookUpsHome = std::make_unique<QObject>();
    lookUpsGuard = std::make_shared<LookUpsGuard>();
    lookUpsGuard->writer = this;
    lookUps->onAnswered(lookUpsHome.get(), [guard = lookUpsGuard] {
      const std::lock_guard<std::mutex> lock(guard->mutex);
      if (guard->writer) {
        guard->writer->lookUpsAnswered();
      }
    });
  }
  if (!lookUps->start(mountPoint, proxy, skeletonTimeOut, skeleton, countryWanted)) {
    return true;
  }
  if (!lookUpsInBackground) {
    takeLookUps();  // waits for them, as a writer of its own thread may
    return true;
  }
  return false;
}

void kteRinex::lookUpsAnswered() {
  if (!lookUps->pending() || !lookUps->finished() || ending) {
    return;
  }
  takeLookUps();
  if (heldForLookUps && lastRecordMs != 0) {
    dumpEpoch(lastRecordMs);
  }
}

void kteRinex::takeLookUps() {
  const kteRinexLookUps::Answers a = lookUps->take();
  if (a.skeletonAsked) {
    applySkeleton(a);
    if (a.skeletonResult == 0) {
      skeletonDate = kteClock::nowLocal().date();
    }
  }
  if (a.countryAsked && a.tableRead) {
    countryKnown = true;
    if (a.tableRecord.size() > 8) {
      country = kteRinexNames::countryCode(a.tableRecord[8]);
    }
  }
  releaseHeldEphemerides();
}

void kteRinex::resolveFileName(const QDateTime& datTimNom) {
  const kteRinexNames::Interval interval = kteRinexNames::interval(intervalText, datTimNom);
  fileEndTime = interval.end;

  // The station ID comes from the caster's world: only its file-name-safe form becomes part of
  // a name, so no name leaves the RINEX directory.
  const QString safeId = kteMountPoint::fileNameSafe(QString::fromLatin1(stationId));
  const QString station = safeId.left(4);
  const QString distinguisher = sharesStationLetters ? QLatin1Char('_') + safeId.mid(4) : QString();

  if (!skeletonExtension.isEmpty()) {
    skeletonPath = personalSkeletonPath();
  }

  if (version == 3) {
    lookUpCountry();
    // The sample rate: the sampling setting, else the spacing most of the recent epochs had.
    qint64 spacing = 0;
    if (samplingRate > 0) {
      spacing = qint64(samplingRate) * 1000;
    } else {
      int best = 0;
      for (const qint64 s : recentSpacings) {
        const int n = int(recentSpacings.count(s));
        if (n > best) {
          best = n;
          spacing = s;
        }
      }
    }
    const QDateTime& s = interval.start;
    fileName = rinexDirectory + kteRinexNames::longStation(safeId, country) + QStringLiteral("_S_") +
               s.toString(QStringLiteral("yyyy")) + QString::asprintf("%03d", s.date().dayOfYear()) +
               s.toString(QStringLiteral("HHmm")) + QLatin1Char('_') + interval.period + QLatin1Char('_') +
               kteRinexNames::rateCode(spacing) + QStringLiteral("_MO") + distinguisher + QStringLiteral(".rnx");
    return;
  }
  fileName = rinexDirectory + station + QString::asprintf("%03d", datTimNom.date().dayOfYear()) + interval.part +
             distinguisher + QLatin1Char('.') + datTimNom.toString(QStringLiteral("yy")) + QLatin1Char('O');
}

// The observation types of a RINEX 3 file appended to: its own header's, so that the records
// added fit it.
std::map<char, QStringList> kteRinex::typesOfExistingFile() {
  std::map<char, QStringList> types;
  QFile existing(fileName);
  if (!existing.open(QIODevice::ReadOnly)) {
    return types;
  }
  char current = 0;
  headerBytes = 0;
  for (int i = 0; i < 500 && !existing.atEnd(); ++i) {
    const QString l = QString::fromLatin1(existing.readLine(200)).remove(QLatin1Char('\n'));
    const QString label = kteRinexHeader::labelOf(l);
    if (label.startsWith(QLatin1String("END OF HEADER"))) {
      headerBytes = existing.pos();
      break;
    }
    if (!label.startsWith(QLatin1String("SYS / # / OBS TYPES"))) {
      continue;
    }
    if (l[0] != QLatin1Char(' ')) {
      current = l[0].toLatin1();
    }
    if (current == 0) {
      continue;
    }
    for (int k = 0; k < 13; ++k) {
      const QString t = l.mid(7 + 4 * k, 3).trimmed();
      if (t.size() == 3) {
        types[current] << t;
      }
    }
  }
  return types;
}

void kteRinex::writeHeader(const QDateTime& datTim, const QDateTime& datTimNom) {
  resolveFileName(datTimNom);

  bool append = false;
  if (QFileInfo::exists(fileName)) {
    append = reconnected || appendSetting;
  }

  if (rinexFile.isOpen()) {
    rinexFile.close();
  }
  rinexFile.setFileName(fileName);
  // Unbuffered: every header and every epoch record goes to the file in one write of its own, so
  // a failure is seen at the record it hit.
  const bool opened = rinexFile.open(QIODevice::Unbuffered | (append ? (QIODevice::WriteOnly | QIODevice::Append)
                                                                     : (QIODevice::WriteOnly | QIODevice::Truncate)));
  // Whether or not the file could be opened, this interval is done with: the next one tries
  // afresh, and the copies of this one are consumed meanwhile.
  headerWritten = true;
  lookedUp = false;  // the next file asks again what it needs
  missingLogged.clear();
  systemsNamed.clear();
  headerBytes = 0;

  if (!opened) {
    // Every lost file is named, so that an operator knows which intervals to fetch elsewhere.
    if (openFailedFile != fileName) {
      message("Cannot open RINEX file " + fileName.toLocal8Bit() + ": " + rinexFile.errorString().toLocal8Bit() +
              "; the epochs of this file are lost");
      openFailedFile = fileName;
    }
    return;
  }
  if (!openFailedFile.isEmpty()) {
    message("Writing RINEX files resumes with " + fileName.toLocal8Bit());
    openFailedFile.clear();
  }
  anyFileOpened = true;
  fileBytes = rinexFile.size();

  if (append) {
    reconnected = false;
    // The file is the truth of what was written: a writer that goes on with a file (a restart,
    // a collector given again what it had not acknowledged) writes only the epochs after its
    // last one, so that no epoch is in it twice or split in two records.
    lastWrittenMs = std::max(lastWrittenMs, kteRinexTail::lastEpochMs(fileName));
    if (version == 3) {
      fileTypes = typesOfExistingFile();
    }
    return;
  }

  readSkeleton();

  kteRinexHeader::Input in;
  in.version = version;
  in.skeleton = headerLines;
  in.skeletonKind = skeletonKind;
  in.personalSkeleton = skeletonPersonal;
  in.stationId = QString::fromLatin1(stationId);
  in.programField = programField;
  in.runByField = runByField;
  in.creationDate = kteRinexHeader::field(
      version == 3 ? kteClock::nowUtc().toString(QStringLiteral("yyyyMMdd hhmmss")) + QStringLiteral(" UTC")
                   : creationDate2(),
      20);
  in.firstObs = datTim;
  in.sourceComment = QString::fromLatin1(formatTag) + QLatin1Char(' ') + mountPoint.host() + mountPoint.path();
  if (nmeaFlag == "yes") {
    in.nmeaComment = QStringLiteral("NMEA LAT=") + QString::fromLatin1(latitude) + QStringLiteral(" LONG=") +
                     QString::fromLatin1(longitude);
  }
  in.station = stationInfo;
  in.obsTypes = streamTypes;
  in.glonassChannels = glonassChannels;
  fileTypes = streamTypes;
  const QByteArray header = kteRinexHeader::build(in);
  if (writeWhole(header, true)) {
    headerBytes = header.size();
  }
}

bool kteRinex::fileKnowsTypes(const std::vector<const Observation*>& obs) const {
  for (const Observation* o : obs) {
    if (!kteRinex3Writer::writable(*o)) {
      continue;
    }
    static const QStringList none;
    const auto known = fileTypes.find(o->satSys);
    if (!kteRinex3Writer::knowsTypes(known == fileTypes.end() ? none : known->second, kteRinex3Writer::signalsOf(*o))) {
      return false;
    }
  }
  return true;
}

// A system or a signal the open file's header does not list yet: its types join the header, so
// that nothing decoded is left out of the file. The types of a system already listed go after
// the ones it had, so that every record written before still reads as it did (its lines only
// end before the new columns); a new system gets its own lines. The header is rewritten in the
// room it keeps for this; the first time (and whenever that room is used up) the file is written
// anew with the longer header and room to spare, through a copy that replaces it in one rename,
// so that the file is never without a header, whenever the program stops. A file whose types
// never change stays as it was written.
void kteRinex::extendHeader(const std::vector<const Observation*>& obs) {
  std::map<char, QStringList> types = fileTypes;
  for (const Observation* o : obs) {
    if (!kteRinex3Writer::writable(*o)) {
      continue;
    }
    const std::vector<kteSignal> sigs = kteRinex3Writer::signalsOf(*o);
    const auto listed = types.find(o->satSys);
    if (kteRinex3Writer::knowsTypes(listed == types.end() ? QStringList() : listed->second, sigs)) {
      continue;
    }
    QStringList& known = types[o->satSys];
    QStringList added;
    for (const QString& t : kteRinex3Writer::typesOf(sigs)) {
      if (!known.contains(t) && !added.contains(t)) {
        added << t;
      }
    }
    QStringList sorted;
    kteRinex3Writer::merge(sorted, added);
    known << sorted;
  }
  if (types == fileTypes) {
    return;
  }
  QFile current(fileName);
  if (headerBytes <= 0 || !current.open(QIODevice::ReadOnly)) {
    return;
  }
  const QByteArray old = current.read(headerBytes);
  current.close();
  QByteArray header = kteRinexHeader::withTypes(old, types, glonassChannels);
  // The room stands just before END OF HEADER.
  const qsizetype endLine = header.lastIndexOf('\n', header.size() - 2) + 1;
  const qint64 left = headerBytes - header.size();
  if (old.size() == headerBytes && left >= 0 && kteRinexHeader::fillable(left)) {
    header.insert(endLine, kteRinexHeader::room(left));
    QFile inPlace(fileName);
    if (inPlace.open(QIODevice::ReadWrite) && inPlace.write(header) == header.size()) {
      fileTypes = types;
    }
    return;
  }
  header.insert(endLine, kteRinexHeader::room(headerRoomBytes));
  QSaveFile copy(fileName);
  QFile body(fileName);
  if (!copy.open(QIODevice::WriteOnly) || !body.open(QIODevice::ReadOnly) || !body.seek(headerBytes) ||
      copy.write(header) != header.size()) {
    copy.cancelWriting();
    return;
  }
  while (!body.atEnd()) {
    const QByteArray piece = body.read(1 << 16);
    if (piece.isEmpty() || copy.write(piece) != piece.size()) {
      copy.cancelWriting();
      return;
    }
  }
  body.close();
  if (!copy.commit()) {
    return;
  }
  rinexFile.close();
  rinexFile.setFileName(fileName);
  if (!rinexFile.open(QIODevice::Unbuffered | QIODevice::WriteOnly | QIODevice::Append)) {
    openFailedFile = fileName;
    message("Cannot open RINEX file " + fileName.toLocal8Bit() + " again: " + rinexFile.errorString().toLocal8Bit() +
            "; the later epochs of this file are lost");
    return;
  }
  fileBytes = rinexFile.size();
  headerBytes = header.size();
  fileTypes = types;
}

void kteRinex::skeletonProblem(const QString& what, const QString& why) {
  const QString text =
      what + QStringLiteral(" is not used: ") + why + QStringLiteral("; the default header is written");
  if (text != lastSkeletonProblem) {
    message(text.toLocal8Bit());
    lastSkeletonProblem = text;
  }
}

void kteRinex::readSkeleton() {
  if (!skeletonPath.isEmpty() && QFileInfo::exists(skeletonPath)) {
    headerLines.clear();
    skeletonKind = kteRinexHeader::Skeleton::none;
    skeletonPersonal = true;
    const QString what = QStringLiteral("RINEX skeleton ") + skeletonPath;
    QFile skeleton(skeletonPath);
    if (QFileInfo(skeletonPath).isDir()) {
      skeletonProblem(what, QStringLiteral("it is a directory"));
      return;
    }
    if (!skeleton.open(QIODevice::ReadOnly)) {
      skeletonProblem(what, skeleton.errorString());
      return;
    }
    // Byte for byte: the lines go into the file exactly as the user wrote them.
    const QStringList lines = kteRinexHeader::skeletonLines(skeleton.read(maxSkeletonBytes));
    QString why;
    const kteRinexHeader::Skeleton kind = kteRinexHeader::classify(lines, why);
    if (kind == kteRinexHeader::Skeleton::notRinex) {
      skeletonProblem(what, why);
      return;
    }
    lastSkeletonProblem.clear();
    headerLines = lines;
    skeletonKind = kind;
    return;
  }

  // The public skeleton came with the look-ups before this header (lookUpsSettled).
}

QString kteRinex::personalSkeletonPath() const {
  if (skeletonExtension.isEmpty()) {
    return {};
  }
  const QString safeId = kteMountPoint::fileNameSafe(QString::fromLatin1(stationId));
  const QString distinguisher = sharesStationLetters ? QLatin1Char('_') + safeId.mid(4) : QString();
  return rinexDirectory + safeId.left(4) + distinguisher + QLatin1Char('.') + skeletonExtension;
}

int kteRinex::downloadSkeleton() {
  kteRinexLookUps::Answers answers;
  kteRinexLookUps::fetchSkeleton(mountPoint, proxy, skeletonTimeOut, answers);
  applySkeleton(answers);
  return answers.skeletonResult;
}

// The lines of an earlier download are kept until the server answers again.
void kteRinex::applySkeleton(const kteRinexLookUps::Answers& a) {
  if (a.skeletonAnswered) {
    headerLines = a.skeletonLines;
    skeletonKind = kteRinexHeader::Skeleton::none;
  }
  skeletonPersonal = false;
  if (a.skeletonResult == 0) {
    QString why;
    const kteRinexHeader::Skeleton kind = kteRinexHeader::classify(headerLines, why);
    if (kind == kteRinexHeader::Skeleton::notRinex) {
      // An answer that is no skeleton (an error page, a portal's HTML) counts for the day all the
      // same: asking again at every file would not change it.
      if (!a.headerStarted) {
        why = QStringLiteral("the answer holds no RINEX header");
      }
      skeletonProblem(QStringLiteral("The public RINEX skeleton of ") + mountPoint.path().mid(1), why);
      headerLines.clear();
    } else {
      lastSkeletonProblem.clear();
      skeletonKind = kind;
    }
  }
}

void kteRinex::closeFile() {
  // Only a file that was written is handed to the script; one that could not be opened was
  // reported when it failed.
  const bool wasOpen = rinexFile.isOpen();
  if (wasOpen) {
    rinexFile.close();
    kteRinexCounters::fileClosed();
  }
  if (scriptPath.isEmpty() || !wasOpen) {
    return;
  }
  // No shell: the script and the file name are arguments as they stand.
  const bool started = QProcess::startDetached(QStringLiteral("nohup"), {scriptPath, fileName});
  if (started) {
    scriptFailureLogged = false;
  } else {
    kteRinexCounters::scriptFailed();
  }
  if (!started && !scriptFailureLogged) {
    message("Cannot start RINEX script " + scriptPath.toLocal8Bit() + " through nohup");
    scriptFailureLogged = true;
  }
}

void kteRinex::dropHeldEpochs(qint64 afterMs) {
  for (auto epoch = pending.upper_bound(afterMs); epoch != pending.end();) {
    pendingCopies -= int(epoch->second.size());
    epoch = pending.erase(epoch);
  }
}

void kteRinex::writePendingIntoOpenFile() {
  // A clean stop (Stop in the window, SIGINT or SIGTERM) must not cost the last epoch received:
  // copies that belong to the file still open are written before it is closed. Copies that
  // would need a new file are dropped, since ending opens no file and starts no script, except
  // while the first header still waits: those epochs open the stream's first file.
  ending = true;
  if (pending.empty()) {
    return;
  }
  if (!waiting && !heldForLookUps && (!rinexFile.isOpen() || !headerWritten)) {
    return;
  }
  dumpEpoch(std::numeric_limits<qint64>::max());
}
