/*
 * Feeds the ephemeris sets it is given to one merged 3.04 file series, or to a GPS and a GLONASS
 * series for 2.11. The constructor fixes the series from the options; after that newEphemeris()
 * offers each set to all of them, and kteRinexNavFile::add() drops those of other systems.
 */
#include "kteRinexNavOutput.h"

#include "kteApp.h"
#include "kteRinexHeader.h"
#include "kteUtils.h"

kteRinexNavOutput::kteRinexNavOutput(const kteOptions& options) {
  QString directory = kteOptions::expanded(options.rnxPath);
  // name() joins directory and station without a separator; an empty path stays empty rather than
  // becoming the root.
  if (!directory.isEmpty() && !directory.endsWith(QLatin1Char('/'))) {
    directory += QLatin1Char('/');
  }
  const bool version3 = options.rnxVersion.startsWith(QLatin1String("3"));
  QString runBy = QStringLiteral("${USER}");
  expandEnvVar(runBy);
  const QList<kteRinexNav::Kind> kinds = version3
                                             ? QList<kteRinexNav::Kind>{kteRinexNav::mixed304}
                                             : QList<kteRinexNav::Kind>{kteRinexNav::gps211, kteRinexNav::glonass211};
  for (const kteRinexNav::Kind kind : kinds) {
    kteRinexNavFile::Settings s;
    s.kind = kind;
    s.intervalText = options.rnxIntr;
    s.scriptPath = kteOptions::expanded(options.rnxScript);
    s.programField = kteRinexHeader::field(QString::fromLatin1(kteApp::kteVersion()), 20);
    s.runByField = kteRinexHeader::field(runBy, 20);
    s.comments = {QStringLiteral("Merged broadcast ephemerides of every stream")};
    // Captured by value: it is called whenever a period begins, after the constructor's locals are
    // gone.
    s.fileName = [directory, kind](const kteRinexNames::Interval& interval) {
      return kteRinexNavFile::name(kind, directory,
                                   kind == kteRinexNav::mixed304 ? QStringLiteral("BRDC00XXX") : QStringLiteral("brdc"),
                                   QString(), interval);
    };
    files.push_back(std::make_unique<kteRinexNavFile>(s));
    files.back()->setMessageSink([this](const QByteArray& msg) { say("Merged navigation file: " + msg); });
  }
}

void kteRinexNavOutput::newEphemeris(const kteEphemeris& eph) {
  for (const auto& file : files) {
    file->add(eph);
  }
}

void kteRinexNavOutput::stop(bool handOver) {
  // Without handOver nothing is closed, so no script is started for the current files.
  if (handOver) {
    for (const auto& file : files) {
      file->close();
    }
  }
}

QStringList kteRinexNavOutput::currentFileNames() const {
  QStringList names;
  for (const auto& file : files) {
    names << file->currentFileName();
  }
  return names;
}
