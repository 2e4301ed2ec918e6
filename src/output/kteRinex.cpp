#include "kteRinex.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <algorithm>
#include <cmath>
#include <limits>

#include "kteApp.h"
#include "kteClock.h"
#include "kteEpoch.h"
#include "kteMountPoint.h"
#include "kteSkeletonDownload.h"
#include "kteUtils.h"

namespace {

// Filled with blanks on the right to n characters and cut to n.
QString padded(const QString& text, int n) { return text.leftJustified(n, QLatin1Char(' '), true); }

QString fixed(double value, int width, int decimals) { return QString::asprintf("%*.*f", width, decimals, value); }

// RINEX has one column for the signal strength; a wider value would push every later column
// out of place, so anything beyond the scale is written as its nearest end.
int signalStrengthDigit(int snr) { return std::clamp(snr, 0, 9); }

// The hour letter of an interval part: "A" for hour 0 up to "X" for hour 23.
QChar hourLetter(int hour) { return QChar('A' + hour); }

QDateTime startOfNextHour(const QDateTime& t) {
  QDateTime next(t.date(), QTime(t.time().hour(), 0), t.timeSpec());
  return next.addSecs(3600);
}

QDateTime startOfNextDay(const QDateTime& t) { return QDateTime(t.date().addDays(1), QTime(0, 0), t.timeSpec()); }

// The creation date of the PGM line: the local date with the month's abbreviated name in the
// user's language. A name outside plain ASCII would take more bytes than characters and push
// the label out of its columns; such a name is given in English instead.
QString creationDate() {
  const QDate today = kteClock::nowLocal().date();
  const QString local = QLocale::system().toString(today, QStringLiteral("dd-MMM-yyyy"));
  for (const QChar c : local) {
    if (c.unicode() < 0x20 || c.unicode() > 0x7e) {
      return QLocale::c().toString(today, QStringLiteral("dd-MMM-yyyy"));
    }
  }
  return local;
}

const QString typesOfObservLine =
    QStringLiteral("     8    C1    C2    P1    P2    L1    L2    S1    S2      # / TYPES OF OBSERV");
const QString versionLine =
    QStringLiteral("     2.11           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE");
const QString wavelengthLine =
    QStringLiteral("     1     1                                                WAVELENGTH FACT L1/2");
const QString endOfHeaderLine =
    QStringLiteral("                                                            END OF HEADER");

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
      samplingRate(options.rnxSampl),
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
  programField = padded(QString::fromLatin1(kteApp::kteVersion()), 20);
  QString runBy = QStringLiteral("${USER}");
  expandEnvVar(runBy);
  runByField = padded(runBy, 20);
  rinexStream.setEncoding(QStringConverter::Latin1);
}

kteRinex::~kteRinex() {
  writePendingIntoOpenFile();
  if (rinexFile.isOpen()) {
    rinexStream.flush();
    rinexFile.close();
  }
  qDeleteAll(pendingObs);
}

void kteRinex::newRecord(const Observation& obs) {
  const qint64 key = kteEpochKey(obs.GPSWeek, obs.GPSWeeks);
  if (samplingRate == 0 || key % 604800 % samplingRate == 0) {
    deepCopy(&obs);
  }
  dumpEpoch(key);
}

void kteRinex::setReconnectFlag(bool flag) { reconnected = flag; }

void kteRinex::message(const QByteArray& text) {
  if (messageSink) {
    messageSink(stationId + ": " + text);
  }
}

void kteRinex::resolveFileName(const QDateTime& datTimNom) {
  const QString& dir = rinexDirectory;

  const int hour = datTimNom.time().hour();
  const int minute = datTimNom.time().minute();
  const QString& interval = intervalText;
  QString intervalPart;
  const qsizetype minIndex = interval.indexOf(QLatin1String("min"));
  if (minIndex >= 0) {
    // Only 1, 2, 5, 10, 15 and 30 minutes are offered. A count that is no number or below one
    // minute gets the first-start interval of 15 minutes, one above an hour gives hourly files;
    // a count that does not divide the hour starts its files at multiples of the count, the last
    // one of the hour cut short at the full hour. Every file thus ends within the hour.
    bool ok = false;
    int n = interval.left(minIndex).trimmed().toInt(&ok);
    if (!ok || n < 1) {
      n = 15;
    }
    n = std::min(n, 60);
    const int start = minute / n * n;
    const int end = start + n;
    intervalPart = QString(hourLetter(hour)) + QString::asprintf("%02d", start);
    if (end >= 60) {
      fileEndTime = startOfNextHour(datTimNom);
    } else {
      fileEndTime = QDateTime(datTimNom.date(), QTime(hour, end), datTimNom.timeSpec());
    }
  } else if (interval == QLatin1String("1 hour")) {
    intervalPart = hourLetter(hour);
    fileEndTime = startOfNextHour(datTimNom);
  } else {
    intervalPart = QStringLiteral("0");
    fileEndTime = startOfNextDay(datTimNom);
  }

  // The station ID comes from the caster's world: only its file-name-safe form becomes part of
  // a name, so no name leaves the RINEX directory.
  const QString safeId = kteMountPoint::fileNameSafe(QString::fromLatin1(stationId));
  const QString station = safeId.left(4);
  const QString distinguisher = sharesStationLetters ? QLatin1Char('_') + safeId.mid(4) : QString();

  if (!skeletonExtension.isEmpty()) {
    skeletonPath = dir + station + distinguisher + QLatin1Char('.') + skeletonExtension;
  }

  fileName = dir + station + QString::asprintf("%03d", datTimNom.date().dayOfYear()) + intervalPart + distinguisher +
             QLatin1Char('.') + datTimNom.toString(QStringLiteral("yy")) + QLatin1Char('O');
}

void kteRinex::writeHeader(const QDateTime& datTim, const QDateTime& datTimNom) {
  resolveFileName(datTimNom);

  bool append = false;
  if (QFileInfo::exists(fileName)) {
    append = reconnected || appendSetting;
  }

  if (rinexFile.isOpen()) {
    rinexStream.flush();
    rinexFile.close();
  }
  rinexFile.setFileName(fileName);
  const bool opened = rinexFile.open(append ? (QIODevice::WriteOnly | QIODevice::Append)
                                            : (QIODevice::WriteOnly | QIODevice::Truncate));
  rinexStream.setDevice(opened ? &rinexFile : nullptr);
  rinexStream.setRealNumberNotation(QTextStream::FixedNotation);
  rinexStream.setNumberFlags(QTextStream::ForcePoint);
  // Whether or not the file could be opened, this interval is done with: the next one tries
  // afresh, and the copies of this one are consumed meanwhile.
  headerWritten = true;

  if (!opened) {
    if (!openFailureLogged) {
      message("Cannot open RINEX file " + fileName.toLocal8Bit() + ": " + rinexFile.errorString().toLocal8Bit());
      openFailureLogged = true;
    }
    return;
  }
  openFailureLogged = false;

  if (append) {
    reconnected = false;
    return;
  }

  readSkeleton();

  const QString pgmLine = programField + runByField + padded(creationDate(), 20) + "PGM / RUN BY / DATE";
  const QString timeLine = datTim.toString(QStringLiteral("  yyyy    MM    dd    hh    mm   ss.zzz0000")) +
                           QStringLiteral("                 TIME OF FIRST OBS");
  const QString sourceComment =
      padded(QString::fromLatin1(formatTag) + QLatin1Char(' ') + mountPoint.host() + mountPoint.path(), 60) +
      QStringLiteral("COMMENT");

  if (headerLines.isEmpty()) {
    writeDefaultHeader(pgmLine, timeLine, sourceComment);
  } else {
    for (const QString& line : headerLines) {
      if (line.contains(QLatin1String("PGM / RUN BY / DATE"))) {
        writeLine(pgmLine);
      } else if (line.contains(QLatin1String("# / TYPES OF OBSERV"))) {
        writeLine(typesOfObservLine);
      } else if (line.contains(QLatin1String("TIME OF FIRST OBS"))) {
        writeLine(timeLine);
        writeLine(sourceComment);
      } else {
        writeLine(line);
      }
    }
  }
  rinexStream.flush();
}

void kteRinex::writeDefaultHeader(const QString& pgmLine, const QString& timeLine, const QString& sourceComment) {
  const QString unknown = QStringLiteral("unknown");
  const QString zeros = fixed(0.0, 14, 4) + fixed(0.0, 14, 4) + fixed(0.0, 14, 4) + QString(18, QLatin1Char(' '));
  writeLine(versionLine);
  writeLine(pgmLine);
  writeLine(padded(QString::fromLatin1(stationId), 60) + "MARKER NAME");
  writeLine(padded(QStringLiteral("unknown             unknown"), 60) + "OBSERVER / AGENCY");
  writeLine(padded(unknown, 20) + padded(unknown, 20) + padded(unknown, 20) + "REC # / TYPE / VERS");
  writeLine(padded(unknown, 20) + padded(unknown, 20) + QString(20, QLatin1Char(' ')) + "ANT # / TYPE");
  writeLine(zeros + "APPROX POSITION XYZ");
  writeLine(zeros + "ANTENNA: DELTA H/E/N");
  writeLine(wavelengthLine);
  writeLine(typesOfObservLine);
  writeLine(timeLine);
  writeLine(sourceComment);
  if (nmeaFlag == "yes") {
    writeLine(padded(QStringLiteral("NMEA LAT=") + QString::fromLatin1(latitude) + QStringLiteral(" LONG=") +
                         QString::fromLatin1(longitude),
                     60) +
              "COMMENT");
  }
  writeLine(endOfHeaderLine);
}

void kteRinex::writeLine(const QString& line) {
  if (rinexFile.isOpen()) {
    rinexStream << line << '\n';
  }
}

void kteRinex::readSkeleton() {
  QFile skeleton(skeletonPath);
  if (!skeletonPath.isEmpty() && skeleton.exists() && skeleton.open(QIODevice::ReadOnly)) {
    headerLines.clear();
    QTextStream in(&skeleton);
    // Byte for byte: the lines go into the file exactly as the user wrote them.
    in.setEncoding(QStringConverter::Latin1);
    QString line;
    while (in.readLineInto(&line)) {
      headerLines.append(line);
      if (line.contains(QLatin1String("END OF HEADER"))) {
        break;
      }
    }
    return;
  }

  const QDate today = kteClock::nowLocal().date();
  if (publicSkeletons && (!skeletonDate.isValid() || skeletonDate != today)) {
    if (downloadSkeleton() == 0) {
      skeletonDate = today;
    }
  }
}

int kteRinex::downloadSkeleton() {
  bool headerStarted = false;
  bool first = true;
  // The skeleton's header lines, with the places marked where the writer puts lines of its own.
  // The lines of an earlier download are kept until the server answers again.
  return kteSkeletonDownload::fetch(mountPoint, proxy, skeletonTimeOut, [&](const QByteArray& raw) {
    if (first) {
      headerLines.clear();
      first = false;
    }
    const QString line = QString::fromLatin1(raw);
    if (line.contains(QLatin1String("RINEX VERSION"))) {
      headerLines.append(versionLine);
      headerLines.append(QStringLiteral("PGM / RUN BY / DATE"));
      headerStarted = true;
    } else if (headerStarted && line.contains(QLatin1String("END OF HEADER"))) {
      headerLines.append(QStringLiteral("# / TYPES OF OBSERV"));
      headerLines.append(wavelengthLine);
      headerLines.append(QStringLiteral("TIME OF FIRST OBS"));
      headerLines.append(line);
      return false;
    } else if (headerStarted) {
      headerLines.append(line);
    }
    return true;
  });
}

void kteRinex::closeFile() {
  // Only a file that was written is handed to the script; one that could not be opened was
  // reported when it failed.
  const bool wasOpen = rinexFile.isOpen();
  if (wasOpen) {
    rinexStream.flush();
    rinexFile.close();
  }
  rinexStream.setDevice(nullptr);
  if (scriptPath.isEmpty() || !wasOpen) {
    return;
  }
  // No shell: the script and the file name are arguments as they stand.
  if (QProcess::startDetached(QStringLiteral("nohup"), {scriptPath, fileName})) {
    scriptFailureLogged = false;
  } else if (!scriptFailureLogged) {
    message("Cannot start RINEX script " + scriptPath.toLocal8Bit() + " through nohup");
    scriptFailureLogged = true;
  }
}

void kteRinex::writePendingIntoOpenFile() {
  // A clean stop (Stop in the window, SIGINT or SIGTERM) must not cost the last epoch received:
  // copies that belong to the file still open are written before it is closed. Copies that
  // would need a new file are dropped, since ending opens no file and starts no script.
  if (pendingObs.isEmpty() || !rinexFile.isOpen() || !headerWritten) {
    return;
  }
  const Observation* first = pendingObs.first();
  const QDateTime datTimNom = dateAndTimeFromGPSweek(first->GPSWeek, std::floor(first->GPSWeeks + 0.5));
  if (fileEndTime.isValid() && datTimNom >= fileEndTime) {
    return;
  }
  dumpEpoch(std::numeric_limits<qint64>::max());
}

void kteRinex::deepCopy(const Observation* obs) { pendingObs.append(new Observation(*obs)); }

void kteRinex::dumpEpoch(qint64 maxTime) {
  QList<Observation*> dumpList;
  QList<Observation*> stillPending;
  for (Observation* obs : pendingObs) {
    const double exactTime = obs->GPSWeek * 604800.0 + obs->GPSWeeks;
    if (exactTime < double(maxTime) - 0.05) {
      dumpList.append(obs);
    } else {
      stillPending.append(obs);
    }
  }
  pendingObs = stillPending;
  if (dumpList.isEmpty()) {
    return;
  }

  const Observation* first = dumpList.first();
  const QDateTime datTim = dateAndTimeFromGPSweek(first->GPSWeek, first->GPSWeeks);
  const QDateTime datTimNom = dateAndTimeFromGPSweek(first->GPSWeek, std::floor(first->GPSWeeks + 0.5));

  if (fileEndTime.isValid() && datTimNom >= fileEndTime) {
    closeFile();
    headerWritten = false;
  }
  if (!headerWritten) {
    writeHeader(datTim, datTimNom);
  }

  if (rinexFile.isOpen()) {
    const double seconds = datTim.time().second() + (first->GPSWeeks - std::floor(first->GPSWeeks));
    QString epochLine = datTim.toString(QStringLiteral(" yy MM dd hh mm ")) + fixed(seconds, 10, 7) +
                        QString::asprintf("  0%3d", int(dumpList.size()));
    for (int i = 0; i < dumpList.size(); ++i) {
      if (i > 0 && i % 12 == 0) {
        epochLine += QLatin1Char('\n') + QString(32, QLatin1Char(' '));
      }
      epochLine += QLatin1Char(dumpList[i]->satSys) + QString::asprintf("%2d", dumpList[i]->satNum);
    }
    writeLine(epochLine);

    for (const Observation* obs : dumpList) {
      writeLine(fixed(obs->C1, 14, 3) + "  " + fixed(obs->C2, 14, 3) + "  " + fixed(obs->P1, 14, 3) + "  " +
                fixed(obs->P2, 14, 3) + "  " + fixed(obs->L1, 14, 3) + ' ' +
                QString::number(signalStrengthDigit(obs->SNR1)));
      writeLine(fixed(obs->L2, 14, 3) + ' ' + QString::number(signalStrengthDigit(obs->SNR2)) + fixed(obs->S1, 14, 3) +
                fixed(obs->S2, 16, 3));
    }
    rinexStream.flush();
  }
  qDeleteAll(dumpList);
}
