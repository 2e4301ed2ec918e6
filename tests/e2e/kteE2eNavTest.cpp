// Broadcast ephemerides through the whole program, against Debian's rtklib: "kte --convert" and a
// windowless KTE retrieving the recordings from str2str casters write navigation files (RINEX
// 3.04 mixed, 2.11 GPS and GLONASS) whose sets equal convbin's of the same bytes, set by set, and
// rnx2rtkp's single-point positions on KTE's own observation file are the same with KTE's
// navigation file as with convbin's. Two streams carrying the same sets give a merged file with
// each set once, and the ephemeris port's bytes, captured to a file, decode in convbin to the
// same sets again.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <csignal>

#include "kteE2eFaketime.h"
#include "kteE2eHarness.h"
#include "kteHttpGet.h"
#include "kteNavCompare.h"
#include "kteStr2str.h"
#include "kteTestCaster.h"
#include "kteTestEnv.h"

using namespace kteE2eRinex;

namespace {

struct Recording {
  const char* fixture;
  const char* station;
  const char* date;  // convbin's -tr, KTE's --date and clock (the time given in UTC)
  const char* time;
  const char* version;
};

void PrintTo(const Recording& r, std::ostream* os) { *os << r.fixture << " " << r.version; }

// KTE's transmission times are the stream's, and the recordings last minutes.
constexpr int slack = 600;

QString files(const QString& dir, const QString& pattern) {
  const QStringList names = QDir(dir).entryList({pattern}, QDir::Files, QDir::Name);
  return names.size() == 1 ? dir + "/" + names[0] : QString();
}

// The navigation files of one kind in dir: station's, or the merged one's (BRDC/brdc).
QString navFile(const QString& dir, kteRinexNav::Kind kind, const QString& station) {
  switch (kind) {
    case kteRinexNav::mixed304:
      return files(dir, station.toUpper() + "*_MN.rnx");
    case kteRinexNav::gps211:
      return files(dir, station + "*.??N");
    case kteRinexNav::glonass211:
      return files(dir, station + "*.??G");
  }
  return {};
}

QList<kteRinexNav::Kind> kindsOf(const QString& version) {
  return version == "3.04" ? QList<kteRinexNav::Kind>{kteRinexNav::mixed304}
                           : QList<kteRinexNav::Kind>{kteRinexNav::gps211, kteRinexNav::glonass211};
}

// rnx2rtkp's single-point positions (GPS and GLONASS) of an observation file with navigation
// files, as printed.
QStringList positions(const QString& obs, const QStringList& nav, const QString& workDir, const QString& name) {
  const QString conf = workDir + "/spp.conf";
  QFile c(conf);
  if (!c.open(QIODevice::WriteOnly)) return {};
  c.write(
      "pos1-posmode       =single\npos1-navsys        =5\npos1-elmask        =10\npos1-ionoopt       =off\n"
      "pos1-tropopt       =saas\n");
  c.close();
  const QString out = workDir + "/" + name + ".pos";
  QProcess p;
  p.start("rnx2rtkp", QStringList{"-k", conf, "-e", "-o", out, obs} + nav);
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    return {};
  }
  QStringList found;
  for (const QString& l : fileLines(out)) {
    if (!l.startsWith('%') && !l.trimmed().isEmpty()) found << l;
  }
  return found;
}

// KTE's navigation files in dir (of station) against convbin's of the recording, kind by kind: the
// same sets; a kind convbin has no set of is no file of KTE either. Then the positions.
void expectAsConvbin(const Recording& r, const QString& recording, const QString& dir, const QString& station,
                     const QString& workDir, bool withPositions = true) {
  QStringList ours, theirs;
  for (const kteRinexNav::Kind kind : kindsOf(r.version)) {
    SCOPED_TRACE(int(kind));
    // convbin writes no file of a system the recording has no set of.
    const QString reference = kteNavCompare::convbinNav(recording, r.date, r.time, kind, workDir);
    const QByteArray peer = kteE2eFileBytes(reference);
    const QString mine = navFile(dir, kind, station);
    if (reference.isEmpty() || kteNavCompare::readRecords(peer, kind == kteRinexNav::mixed304).empty()) {
      EXPECT_TRUE(mine.isEmpty()) << mine.toStdString();
      continue;
    }
    ASSERT_FALSE(mine.isEmpty()) << "no navigation file of " << station.toStdString() << " in " << dir.toStdString();
    kteNavCompare::expectSameSets(kteE2eFileBytes(mine), peer, kind, -1, slack);
    const QString kept = workDir + "/convbin-" + QString::number(int(kind)) + ".nav";
    QFile::remove(kept);
    QFile::copy(reference, kept);
    ours << mine;
    theirs << kept;
  }
  if (!withPositions) return;
  const QString obs =
      r.version == QString("3.04") ? files(dir, station.toUpper() + "*_MO.rnx") : files(dir, station + "*.??O");
  ASSERT_FALSE(obs.isEmpty()) << "no observation file in " << dir.toStdString();
  const QStringList mine = positions(obs, ours, workDir, "kte");
  ASSERT_GT(mine.size(), 100) << "rnx2rtkp found too few positions";
  EXPECT_EQ(mine, positions(obs, theirs, workDir, "convbin"));
}

class NavFiles : public ::testing::TestWithParam<Recording> {};

TEST_P(NavFiles, ConvertWritesTheSetsConvbinWritesAndTheyGiveTheSamePositions) {
  const Recording& r = GetParam();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  dir.setAutoRemove(!qEnvironmentVariableIsSet("KTE_KEEP"));
  const QString rinex = dir.path() + "/rinex";
  ASSERT_TRUE(QDir().mkpath(rinex));
  const QString conf = dir.path() + "/convert.conf";
  {
    QSettings s(conf, QSettings::IniFormat);
    s.setValue("rnxPath", rinex);
    s.setValue("rnxIntr", "1 day");
    s.setValue("rnxVersion", r.version);
  }
  const QString recording = dir.path() + "/" + r.station + ".rtcm3";
  ASSERT_TRUE(QFile::copy(kteTestEnv::dataFile(r.fixture), recording));
  kteProcess proc;
  proc.setEnv("TZ", "UTC");
  ASSERT_TRUE(proc.run({"--convert", "RTCM_3.0", recording, "--date", QString(r.date).replace('/', '-') + " " + r.time,
                        "--settings", conf},
                       60000));
  ASSERT_EQ(proc.exitCode(), 0) << proc.err().toStdString();
  EXPECT_TRUE(proc.err().contains(" ephemerides")) << proc.err().toStdString();
  expectAsConvbin(r, recording, rinex, r.station, dir.path());
}

INSTANTIATE_TEST_SUITE_P(Recordings, NavFiles,
                         ::testing::Values(Recording{"javad-eph.rtcm3", "JAV0", "2011/01/15", "02:26:00", "3.04"},
                                           Recording{"javad-eph.rtcm3", "JAV0", "2011/01/15", "02:26:00", "2.11"},
                                           Recording{"ubx-eph.rtcm3", "UBX0", "2008/05/26", "05:59:00", "3.04"},
                                           Recording{"ubx-eph.rtcm3", "UBX0", "2008/05/26", "05:59:00", "2.11"}),
                         [](const auto& info) {
                           return std::string(info.param.station) + "_" +
                                  (info.param.version == std::string("3.04") ? "304" : "211");
                         });

TEST(NavFilesMerged, TwoStreamsWithTheSameSetsGiveEachSetOnce) {
  // The second stream carries the recording's second half: every set it brings, the first
  // brought already.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString rinex = dir.path() + "/rinex";
  ASSERT_TRUE(QDir().mkpath(rinex));
  const QString conf = dir.path() + "/convert.conf";
  {
    QSettings s(conf, QSettings::IniFormat);
    s.setValue("rnxPath", rinex);
    s.setValue("rnxIntr", "1 day");
    s.setValue("rnxVersion", "3.04");
    s.setValue("rnxNavMerged", true);
  }
  const QByteArray bytes = kteE2eFileBytes(kteTestEnv::dataFile("javad-eph.rtcm3"));
  const QString whole = dir.path() + "/JAV0.rtcm3", half = dir.path() + "/JAV1.rtcm3";
  ASSERT_TRUE(QFile::copy(kteTestEnv::dataFile("javad-eph.rtcm3"), whole));
  QFile h(half);
  ASSERT_TRUE(h.open(QIODevice::WriteOnly));
  h.write(bytes.mid(bytes.size() / 2));
  h.close();
  kteProcess proc;
  proc.setEnv("TZ", "UTC");
  ASSERT_TRUE(
      proc.run({"--convert", "RTCM_3.0", whole, half, "--date", "2011-01-15 02:26:00", "--settings", conf}, 60000));
  ASSERT_EQ(proc.exitCode(), 0) << proc.err().toStdString();
  const Recording r{"javad-eph.rtcm3", "JAV0", "2011/01/15", "02:26:00", "3.04"};
  const QString merged = navFile(rinex, kteRinexNav::mixed304, "BRDC00XXX");
  EXPECT_EQ(QFileInfo(merged).fileName(), "BRDC00XXX_S_20110150000_01D_MN.rnx");
  const QString reference = kteNavCompare::convbinNav(whole, r.date, r.time, kteRinexNav::mixed304, dir.path());
  ASSERT_FALSE(reference.isEmpty());
  kteNavCompare::expectSameSets(kteE2eFileBytes(merged), kteE2eFileBytes(reference), kteRinexNav::mixed304, 40, slack);
  // The second station's own file has the sets of its half.
  EXPECT_FALSE(navFile(rinex, kteRinexNav::mixed304, "JAV1").isEmpty());
}

// The RTCM 3 frames of bytes that hold whole frames only.
QList<QByteArray> frames(const QByteArray& bytes) {
  QList<QByteArray> found;
  for (qsizetype at = 0; at + 3 <= bytes.size();) {
    if (static_cast<unsigned char>(bytes[at]) != 0xD3) {
      ADD_FAILURE() << "no frame at byte " << at;
      break;
    }
    const int length =
        ((static_cast<unsigned char>(bytes[at + 1]) & 0x03) << 8) | static_cast<unsigned char>(bytes[at + 2]);
    found << bytes.mid(at, 3 + length + 3);
    at += 3 + length + 3;
  }
  return found;
}

// The satellites (and kinds of Galileo set) of navigation records.
int satellites(const std::vector<kteNavCompare::NavRecord>& records) {
  QSet<QByteArray> names;
  for (const kteNavCompare::NavRecord& r : records) names.insert(r.epoch.left(3));
  return int(names.size());
}

class NavLive : public ::testing::TestWithParam<Recording> {};

TEST_P(NavLive, TwoStreamsFromRealCastersGiveConvbinsSetsPerStationMergedAndThroughTheEphemerisPort) {
  if (!kteStr2str::available() || !kteE2eFaketime::available()) {
    GTEST_SKIP() << "str2str (rtklib) or libfaketime is not installed";
  }
  const Recording& r = GetParam();
  const kteE2eStream stream = kteE2eStream::load(r.fixture, kteE2eStream::Rtcm3);
  ASSERT_GT(stream.count(), 100);
  const QByteArray bytes = kteE2eFileBytes(kteTestEnv::dataFile(r.fixture));
  const QString station = r.station, second = QString(r.station).left(3) + "1";

  kteStr2str first(station), other(second);
  ASSERT_TRUE(first.start() && other.start());
  kteE2eKte kte;
  const quint16 ephPort = kteE2eFreePort(), statusPort = kteE2eFreePort();
  kte.set("rnxVersion", r.version);
  kte.set("rnxNavMerged", true);
  kte.set("ephPort", ephPort);
  kte.set("statusPort", statusPort);
  const QString moment = QString(r.date).replace('/', '-') + " " + r.time;
  kte.start({first.entry("RTCM_3.0"), other.entry("RTCM_3.0")}, "1 day", 0, moment);
  ASSERT_TRUE(kte.waitForLog(station.toLatin1() + ": Get Data in RTCM 3", 1, 20000)) << kte.log().constData();
  ASSERT_TRUE(kte.waitForLog(second.toLatin1() + ": Get Data in RTCM 3", 1, 20000)) << kte.log().constData();
  QTcpSocket early;
  ASSERT_TRUE(kteE2eConnectFeed(early, ephPort));

  // Ten times the recorded pace, both streams the same bytes.
  kteE2ePacer pace;
  for (int i = 0; i < stream.count(); ++i) {
    QByteArray piece = stream.epochs(i, i + 1);
    if (i + 1 == stream.count()) piece += bytes.mid(stream.ends.last());
    ASSERT_TRUE(first.write(piece) && other.write(piece));
    pace.next(100);
  }
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  const QString recording = work.path() + "/recording.rtcm3";
  ASSERT_TRUE(QFile::copy(kteTestEnv::dataFile(r.fixture), recording));
  // In a directory of its own: the comparisons below run convbin again into work.
  const QString mixedDir = work.path() + "/mixed";
  ASSERT_TRUE(QDir().mkpath(mixedDir));
  const QString reference = kteNavCompare::convbinNav(recording, r.date, r.time, kteRinexNav::mixed304, mixedDir);
  const int sets = int(kteNavCompare::readRecords(kteE2eFileBytes(reference), true).size());
  ASSERT_GT(sets, 10);

  // Every set reached the status of both streams, and the port sent each once.
  QByteArray captured;
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] {
        captured += early.readAll();
        double counted = 0;
        for (const QString& s : {station, second}) {
          const QJsonObject eph =
              kteE2eStreamIn(kteHttpGet(statusPort, "/status", 2000).body, s)["ephemerides"].toObject();
          for (const QString& system : eph.keys()) counted += eph[system].toDouble();
        }
        return counted >= 2 * sets;
      },
      20000))
      << kte.log().constData();
  QTcpSocket late;
  ASSERT_TRUE(kteE2eConnectFeed(late, ephPort));
  const int sky = satellites(kteNavCompare::readRecords(kteE2eFileBytes(reference), true));
  QByteArray greeting;
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] {
        greeting += late.readAll();
        return frames(greeting).size() >= sky;
      },
      10000));
  const QByteArray metrics = kteHttpGet(statusPort, "/metrics", 2000).body;
  EXPECT_TRUE(metrics.contains("kte_stream_ephemerides_total{")) << metrics.constData();

  ASSERT_GE(kte.signalAndWait(SIGTERM), 0);
  EXPECT_EQ(kte.process().exitCode(), 0);
  // Everything the port sent before the end.
  kteTestCaster::waitFor(
      [&] {
        captured += early.readAll();
        return early.state() == QAbstractSocket::UnconnectedState;
      },
      5000);
  captured += early.readAll();
  EXPECT_FALSE(kte.log().contains("Wrong observation epoch")) << kte.log().constData();
  EXPECT_FALSE(kte.log().contains("no observations decoded")) << kte.log().constData();

  // Per station and merged: convbin's sets.
  for (const QString& s : {station, second}) {
    SCOPED_TRACE(s.toStdString());
    expectAsConvbin(r, recording, kte.rinexDir(), s, work.path());
  }
  expectAsConvbin(r, recording, kte.rinexDir(), r.version == QString("3.04") ? "BRDC00XXX" : "brdc", work.path(),
                  false);

  // The port's bytes as convbin reads them: every set, each once.
  const QList<QByteArray> sent = frames(captured);
  EXPECT_EQ(int(sent.size()), sets);
  const QString portDir = work.path() + "/port";
  ASSERT_TRUE(QDir().mkpath(portDir));
  QFile f(portDir + "/port.rtcm3");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(captured);
  f.close();
  const QString decoded = kteNavCompare::convbinNav(f.fileName(), r.date, r.time, kteRinexNav::mixed304, portDir);
  ASSERT_FALSE(decoded.isEmpty());
  kteNavCompare::expectSameSets(kteE2eFileBytes(decoded), kteE2eFileBytes(reference), kteRinexNav::mixed304, sets,
                                slack);
  // A client that came late was sent the current set of every satellite, frames the port sent.
  const QList<QByteArray> current = frames(greeting);
  EXPECT_EQ(int(current.size()), sky);
  for (const QByteArray& frame : current) {
    EXPECT_TRUE(sent.contains(frame));
  }
}

INSTANTIATE_TEST_SUITE_P(Recordings, NavLive,
                         ::testing::Values(Recording{"javad-eph.rtcm3", "JAV0", "2011/01/15", "02:26:00", "3.04"},
                                           Recording{"javad-eph.rtcm3", "JAV0", "2011/01/15", "02:26:00", "2.11"},
                                           Recording{"ubx-eph.rtcm3", "UBX0", "2008/05/26", "05:59:00", "3.04"},
                                           Recording{"ubx-eph.rtcm3", "UBX0", "2008/05/26", "05:59:00", "2.11"}),
                         [](const auto& info) {
                           return std::string(info.param.station) + "_" +
                                  (info.param.version == std::string("3.04") ? "304" : "211");
                         });

}  // namespace
