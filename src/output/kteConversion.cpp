#include "kteConversion.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

#include "RTCM3Decoder.h"
#include "kteClock.h"
#include "kteDecoderFactory.h"
#include "kteEphemerisMerge.h"
#include "kteEpoch.h"
#include "kteMountPoint.h"
#include "ktePipeline.h"
#include "kteRinex.h"
#include "kteRinexFilePool.h"
#include "kteRinexNavOutput.h"
#include "kteStreamFormat.h"
#include "kteSynchroniser.h"
#include "kteUtils.h"

namespace {

// Small pieces: RTCM 2 reads the clock once per piece to find the hour of its epochs, and the
// clock follows the epochs between pieces.
constexpr qint64 pieceBytes = 4096;

// One station: its files one after the other, through one decoder and one writer.
struct Stream {
  QByteArray staID;
  QStringList paths;
  int current = 0;
  QFile file;
  qint64 doneBytes = 0;  // of the files already read
  std::unique_ptr<kteDecoder> decoder;
  std::unique_ptr<kteRinex> rinex;
  std::deque<Observation> ready;
  bool ended = false;
  qint64 lastKey = 0;  // kteEpochKeyMs of the last epoch handed over
  // RTCM 3: the time of the stream's first GPS (or other weekly) epoch, found ahead (see
  // firstWeeklyEpoch); invalid when the stream has none near its start.
  QDateTime firstClock;
  int stationRevision = 0;
  qint64 epochs = 0;
  qint64 records = 0;
  qint64 ephemerides = 0;

  qint64 bytesRead() const { return doneBytes + (file.isOpen() ? file.pos() : 0); }
  // The next piece of the station's bytes; empty at the end of its last file.
  QByteArray read(qint64 max) {
    for (;;) {
      if (!file.isOpen()) {
        if (current >= paths.size()) return {};
        file.setFileName(paths[current]);
        file.open(QIODevice::ReadOnly);
      }
      const QByteArray piece = file.read(max);
      if (!piece.isEmpty()) return piece;
      doneBytes += file.pos();
      file.close();
      ++current;
    }
  }
};

// RTCM 3 gives GLONASS epochs only the time of the day, which the decoder places in the day of
// the stream's own GPS-time epochs, or of the clock before the stream has one. A recording that
// begins with GLONASS would have those placed by the date given, a day off when that names a time
// more than 12 h away; so the first weekly epoch is looked for ahead, in the first bytes of the
// stream, and the clock starts there. The start given still finds the week.
QDateTime firstWeeklyEpoch(const QString& path, const QDateTime& start) {
  constexpr qint64 lookAheadBytes = 256 * 1024;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  kteClock::setFixed(start);
  RTCM3Decoder decoder;
  QDateTime found;
  for (qint64 done = 0; done < lookAheadBytes && !found.isValid();) {
    QByteArray piece = file.read(pieceBytes);
    if (piece.isEmpty()) break;
    done += piece.size();
    decoder.Decode(piece.data(), int(piece.size()));
    for (const Observation& obs : decoder.obsList) {
      if (!found.isValid() && obs.satSys != 'R') found = dateAndTimeFromGPSweek(obs.gpsWeek, obs.gpsSeconds);
    }
    decoder.obsList.clear();
  }
  kteClock::setFixed(start);
  return found;
}

}  // namespace

kteConversion::kteConversion(const kteOptions& options, const QString& format, const QDateTime& start)
    : options(options), format(format), start(start) {}

QByteArray kteConversion::stationIdOf(const QString& path) {
  QString name = QFileInfo(path).fileName();
  name = name.left(name.indexOf(QLatin1Char('.')) >= 0 ? name.indexOf(QLatin1Char('.')) : name.size());
  static const QRegularExpression rawDay(QStringLiteral("_\\d{6}$"));
  name.remove(rawDay);
  return name.toLatin1();
}

int kteConversion::run(const QStringList& files) {
  // Raw streams are files of bytes already; only the kinds with records are converted.
  const kteStreamFormat::Kind kind = kteStreamFormat::kindOf(format);
  if (!kteStreamFormat::yieldsRecords(kind)) {
    emit newMessage("Convert: no decoder reads format \"" + format.toLocal8Bit() + "\" (RTCM_2.x, RTCM_3.0, RTIGS)");
    return 2;
  }
  if (options.outFile.isEmpty() && options.rnxPath.isEmpty()) {
    emit newMessage("Convert: the settings name neither an output file (outFile) nor a RINEX directory (rnxPath)");
    return 2;
  }

  // Decoders and writers read the clock: it stands at the start given and then follows the
  // epochs decoded.
  kteClock::setFixed(start);

  // The synchroniser with the outputs of a live run but the binary feed: a conversion serves no
  // binary clients.
  kteOptions syncOptions = options;
  syncOptions.outPort.clear();
  auto synchroniser = std::make_unique<kteSynchroniser>(syncOptions);
  ktePipeline::addOutputs(*synchroniser, syncOptions);
  synchroniser->setClockRule(false);
  connect(synchroniser.get(), &kteSynchroniser::newMessage, this, &kteConversion::newMessage);
  if (!synchroniser->outputError().isEmpty()) {
    emit newMessage(synchroniser->outputError());
    kteClock::reset();
    return 2;
  }

  // The merged navigation file, without the ephemeris port: a conversion serves no clients.
  kteRinexFilePool::instance().setLimit(options.rnxOpenFiles);
  kteEphemerisMerge merge;
  ktePipeline::addEphemerisOutputs(merge, options, false);
  connect(&merge, &kteEphemerisMerge::newMessage, this, &kteConversion::newMessage);
  std::vector<kteEphemeris> sets;

  // Every file must be readable before anything is written.
  qint64 totalBytes = 0;
  for (const QString& path : files) {
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly)) {
      emit newMessage("Convert: cannot read " + path.toLocal8Bit() + ": " + probe.errorString().toLocal8Bit());
      kteClock::reset();
      return 2;
    }
    totalBytes += probe.size();
  }

  const QList<QByteArray> entryIds = kteMountPoint::stationIds(options.mountPoints);
  std::vector<std::unique_ptr<Stream>> streams;
  for (const QString& path : files) {
    const QByteArray staID = stationIdOf(path);
    auto same = std::find_if(streams.begin(), streams.end(), [&](const auto& s) { return s->staID == staID; });
    if (same != streams.end()) {
      (*same)->paths.append(path);
      continue;
    }
    auto s = std::make_unique<Stream>();
    s->staID = staID;
    s->paths.append(path);
    s->decoder = kteDecoderFactory::make(kind);
    if (kind == kteStreamFormat::Kind::rtcm3) {
      s->firstClock = firstWeeklyEpoch(path, start);
    }
    if (!options.rnxPath.isEmpty()) {
      // The entry of the same station, if the settings have one, gives the header's details.
      QStringList fields;
      for (int i = 0; i < options.mountPoints.size(); ++i) {
        const QStringList f = kteMountPoint::splitEntry(options.mountPoints[i]);
        if (f.size() >= kteMountPoint::usableFieldCount && entryIds[i] == staID) {
          fields = f;
          break;
        }
      }
      QUrl url;
      if (fields.isEmpty()) {
        url.setPath(QLatin1Char('/') + QString::fromLatin1(staID));
        fields = QStringList{QString(), format, QString(), QString(), QStringLiteral("no")};
      } else {
        url = QUrl(fields[0]);
      }
      s->rinex = std::make_unique<kteRinex>(staID, url, format.toLatin1(), fields[2].toLatin1(), fields[3].toLatin1(),
                                            fields[4].toLatin1(), options);
      s->rinex->setPublicSkeletons(false);
      s->rinex->setMessageSink([this](const QByteArray& msg) { emit newMessage(msg); });
    }
    streams.push_back(std::move(s));
  }

  QElapsedTimer sinceProgress;
  sinceProgress.start();
  qint64 epochsDone = 0;

  // Reads a stream until its decoder has records or the file ends.
  auto fill = [&](Stream& s) {
    QByteArray piece;
    while (s.ready.empty() && !s.ended) {
      piece = s.read(pieceBytes);
      if (piece.isEmpty()) {
        s.ended = true;
        break;
      }
      if (s.lastKey != 0) {
        constexpr qint64 msPerWeek = 604800 * kteEpochKeyMsPerSecond;
        kteClock::setFixed(dateAndTimeFromGPSweek(int(s.lastKey / msPerWeek),
                                                  double(s.lastKey % msPerWeek) / double(kteEpochKeyMsPerSecond)));
      } else if (s.firstClock.isValid()) {
        kteClock::setFixed(s.firstClock);
      }
      try {
        s.decoder->Decode(piece.data(), int(piece.size()));
      } catch (const char* text) {
        // Live, the stream would be reconnected with the same decoder; here reading goes on.
        emit newMessage(s.staID + ": " + text);
      }
      // What the stream tells of its station reaches the writer before the records decoded with
      // it, as the stream thread hands it over.
      const kteStationInfo* info = s.decoder->stationInfo();
      if (s.rinex && info != nullptr && info->revision != s.stationRevision) {
        s.stationRevision = info->revision;
        s.rinex->newStationInfo(*info);
      }
      for (Observation& obs : s.decoder->obsList) s.ready.push_back(std::move(obs));
      s.decoder->obsList.clear();
      // Ephemerides go to the navigation files as they are decoded, as a stream thread hands them.
      sets.clear();
      s.decoder->takeEphemerides(sets);
      for (const kteEphemeris& eph : sets) {
        if (s.rinex) {
          s.rinex->newEphemeris(eph);
        }
        merge.admit(eph);
        ++s.ephemerides;
      }
    }
  };

  for (;;) {
    Stream* next = nullptr;
    qint64 nextKey = std::numeric_limits<qint64>::max();
    for (const auto& s : streams) {
      fill(*s);
      if (!s->ready.empty()) {
        const qint64 key = kteEpochKeyMs(s->ready.front().gpsWeek, s->ready.front().gpsSeconds);
        if (key < nextKey) {
          nextKey = key;
          next = s.get();
        }
      }
    }
    if (next == nullptr) {
      break;
    }
    // One epoch of the chosen stream, handed over in one batch as its stream thread would.
    kteRecordBatch batch;
    while (!next->ready.empty() &&
           kteEpochKeyMs(next->ready.front().gpsWeek, next->ready.front().gpsSeconds) == nextKey) {
      if (next->rinex) {
        next->rinex->newRecord(next->ready.front());
      }
      ++next->records;
      batch.append(std::move(next->ready.front()));
      next->ready.pop_front();
    }
    synchroniser->newRecords(next->staID, std::move(batch));
    next->lastKey = nextKey;
    ++next->epochs;
    ++epochsDone;

    if (progressSink && sinceProgress.elapsed() >= progressIntervalMs) {
      sinceProgress.restart();
      qint64 read = 0;
      for (const auto& s : streams) read += s->bytesRead();
      progressSink(QByteArray::number(totalBytes > 0 ? 100.0 * double(read) / double(totalBytes) : 100.0, 'f', 0) +
                   "% of " + QByteArray::number(totalBytes) + " bytes read, " + QByteArray::number(epochsDone) +
                   " epochs");
    }
  }

  // Nothing newer comes: every second still held is written, and each writer writes its last
  // epochs and hands its last file to the script like every file before it.
  synchroniser->releaseAll();
  qint64 records = 0;
  qint64 dropped = 0;
  for (const auto& s : streams) {
    QByteArray lost;
    if (s->rinex) {
      s->rinex->dumpEpoch(std::numeric_limits<qint64>::max());
      s->rinex->closeFile();
      s->rinex->closeNavigationFiles();
      if (s->rinex->droppedRecordCount() > 0) {
        dropped += s->rinex->droppedRecordCount();
        lost = ", " + QByteArray::number(s->rinex->droppedRecordCount()) +
               " of them not written to RINEX (their epochs came after later ones had been written)";
      }
    }
    records += s->records + s->ephemerides;
    emit newMessage("Convert: " + s->staID + " (" + s->paths.join(", ").toLocal8Bit() +
                    "): " + QByteArray::number(s->epochs) + " epochs, " + QByteArray::number(s->records) + " records" +
                    (s->ephemerides > 0 ? ", " + QByteArray::number(s->ephemerides) + " ephemerides" : QByteArray()) +
                    lost);
  }
  merge.stop(true);
  streams.clear();
  synchroniser.reset();
  kteClock::reset();
  if (records == 0) {
    return 1;
  }
  if (dropped > 0) {
    emit newMessage("Convert: " + QByteArray::number(dropped) + " records dropped");
    return 3;
  }
  return 0;
}
