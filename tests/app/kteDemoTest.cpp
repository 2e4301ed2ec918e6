// `kte --demo -nw` as a new user runs it: within seconds it writes synchronised records and RINEX
// files of both demo streams, with epochs at the present (GPS time), into the directory it names,
// and leaves the user's settings file as it was. SIGTERM ends it cleanly.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <cmath>

#include "kteE2eRinex.h"
#include "kteProcess.h"

namespace {

constexpr qint64 gpsStartUnixSeconds = 315964800;
constexpr int leapNow = 18;  // GPS - UTC since 2017

qint64 gpsNowSeconds() { return QDateTime::currentSecsSinceEpoch() - gpsStartUnixSeconds + leapNow; }

QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Distinct epochs (GPS seconds) of one station in the synchronised ASCII file.
QSet<qint64> syncEpochs(const QByteArray& sync, const QByteArray& station) {
  QSet<qint64> epochs;
  for (const QByteArray& line : sync.split('\n')) {
    const QList<QByteArray> f = line.simplified().split(' ');
    if (f.size() > 4 && f[0] == station) {
      epochs.insert(f[2].toLongLong() * 604800 + std::llround(f[3].toDouble()));
    }
  }
  return epochs;
}

TEST(Demo, WindowlessWritesSynchronisedRecordsAndRinexOfTheMomentAndLeavesTheUsersSettings) {
  kteProcess kte;
  kte.setSetting("casterHost", "caster.user.example");
  kte.setSetting("mountPoints", QStringList{"//u:p@caster.user.example:2101/MINE0 RTCM_3.0 50.0 8.0 no"});
  const QByteArray userSettings = fileBytes(kte.settingsFile());
  ASSERT_FALSE(userSettings.isEmpty());

  const qint64 startGps = gpsNowSeconds();
  kte.start({"--demo", "-nw"});
  QByteArray out;
  QString dir;
  const QRegularExpression banner("KTE demo: caster at 127\\.0\\.0\\.1:\\d+, every output in (\\S+),");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        out += kte.process().readAll();
        const QRegularExpressionMatch m = banner.match(QString::fromLocal8Bit(out));
        dir = m.hasMatch() ? m.captured(1) : QString();
        return !dir.isEmpty();
      },
      30000))
      << out.toStdString();
  ASSERT_TRUE(QDir(dir).exists()) << dir.toStdString();

  // A few epochs of both streams through the synchroniser.
  const bool written = QTest::qWaitFor(
      [&] {
        const QByteArray sync = fileBytes(dir + "/sync.txt");
        return syncEpochs(sync, "DEM30").size() >= 3 && syncEpochs(sync, "DEM20").size() >= 3 &&
               kteE2eRinex::rinexFiles(dir + "/rinex").size() >= 2;
      },
      90000);
  ASSERT_TRUE(kte.signal(SIGTERM)) << "the demo ended before its SIGTERM";
  ASSERT_TRUE(kte.waitForFinished(30000)) << "the demo did not end on SIGTERM";
  const qint64 endGps = gpsNowSeconds();
  EXPECT_EQ(kte.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(kte.exitCode(), 0);
  ASSERT_TRUE(written) << fileBytes(dir + "/kte.log").toStdString();

  // Epochs of the moment: within the run, give or take a few seconds.
  const QByteArray sync = fileBytes(dir + "/sync.txt");
  for (const QByteArray station : {"DEM30", "DEM20"}) {
    for (qint64 epoch : syncEpochs(sync, station)) {
      EXPECT_GE(epoch, startGps - 5) << station.constData();
      EXPECT_LE(epoch, endGps + 5) << station.constData();
    }
  }

  // Every RINEX file reads through convbin, with the same epochs of the moment.
  const QStringList files = kteE2eRinex::rinexFiles(dir + "/rinex");
  QStringList stations;
  for (const QString& file : files) {
    stations << QFileInfo(file).fileName().left(4);
    QString problem;
    const std::vector<kteE2eRinex::Epoch> epochs = kteE2eRinex::convbinReadBack(file, file + ".convbin", problem);
    ASSERT_TRUE(problem.isEmpty()) << file.toStdString() << ": " << problem.toStdString();
    ASSERT_FALSE(epochs.empty()) << file.toStdString();
    for (const kteE2eRinex::Epoch& e : epochs) {
      const QDate date = QDate::fromString("20" + e.date, "yyyy MM dd");
      const qint64 gps =
          QDateTime(date, QTime(0, 0), Qt::UTC).toSecsSinceEpoch() - gpsStartUnixSeconds + std::llround(e.secondOfDay);
      EXPECT_GE(gps, startGps - 5) << file.toStdString();
      EXPECT_LE(gps, endGps + 5) << file.toStdString();
    }
  }
  stations.removeDuplicates();
  stations.sort();
  EXPECT_EQ(stations, (QStringList{"DEM2", "DEM3"}));

  // The log file in the directory names it too, and the user's settings are untouched.
  EXPECT_TRUE(fileBytes(dir + "/kte.log").contains("every output in " + dir.toLocal8Bit()));
  EXPECT_EQ(fileBytes(kte.settingsFile()), userSettings);
  QDir(dir).removeRecursively();
}

// With the window the demo starts its streams by itself; its outputs go to its own directory too.
TEST(Demo, TheWindowStartsTheDemoStreamsByItself) {
  kteProcess kte;
  kte.start({"--demo"});  // the test's environment makes the window offscreen
  QByteArray out;
  QString dir;
  const QRegularExpression banner("every output in (\\S+),");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        out += kte.process().readAll();
        const QRegularExpressionMatch m = banner.match(QString::fromLocal8Bit(out));
        dir = m.hasMatch() ? m.captured(1) : QString();
        return !dir.isEmpty();
      },
      30000))
      << out.toStdString();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const QByteArray sync = fileBytes(dir + "/sync.txt");
        return !syncEpochs(sync, "DEM30").isEmpty() && !syncEpochs(sync, "DEM20").isEmpty();
      },
      90000))
      << fileBytes(dir + "/kte.log").toStdString();
  EXPECT_FALSE(QFile::exists(kte.settingsFile())) << "no settings file of the user's was written";
  kte.process().kill();  // the window would ask whether to save its (demo) options
  kte.waitForFinished(30000);
  QDir(dir).removeRecursively();
}

}  // namespace
