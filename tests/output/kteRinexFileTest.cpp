#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "kteRinexTest.h"

using namespace kteRinexTest;

namespace {

const QDate day(2007, 5, 3);

struct NameCase {
  const char* staID;
  QStringList mountPoints;
  const char* interval;
  QDateTime epoch;  // nominal, GPS time
  const char* name;
  QDateTime end;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.staID << " " << c.interval << " -> " << c.name; }

QDateTime at(const QDate& d, int h, int m, int s = 0) { return QDateTime(d, QTime(h, m, s), Qt::UTC); }

const QStringList hillPair = {"//u:p@a:80/HILLTOP RTCM_3.0 50 8 no", "//u:p@b:80/HILLS RTCM_3.0 50 8 no"};
const QStringList abcdTwice = {"//u:p@a:80/ABCD0 RTCM_3.0 50 8 no", "//u:p@b:2101/ABCD0 RTCM_3.0 50 8 no"};

class RinexFileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(RinexFileNames, NameAndEndOfTheInterval) {
  const NameCase& c = GetParam();
  setSettings("/data/rinex", c.interval, 0, c.mountPoints);
  kteRinex rnx(c.staID, QUrl("//u:p@127.0.0.1:1/X"), "RTCM_3.0", "", "", "no", kteOptions::load());
  rnx.resolveFileName(c.epoch);
  EXPECT_EQ(rnx.currentFileName().toStdString(), std::string("/data/rinex/") + c.name);
  EXPECT_EQ(rnx.currentFileEndTime(), c.end) << rnx.currentFileEndTime().toString().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RinexFileNames,
    ::testing::Values(
        NameCase{"HILLTOP", {}, "15 min", at(day, 14, 20), "HILL123O15.07O", at(day, 14, 30)},
        NameCase{"HILLTOP", {}, "1 hour", at(day, 14, 20), "HILL123O.07O", at(day, 15, 0)},
        NameCase{"HILLTOP", {}, "1 day", at(day, 14, 20), "HILL1230.07O", at(day.addDays(1), 0, 0)},
        NameCase{"HILLTOP", {}, "15 min", at(day, 23, 50), "HILL123X45.07O", at(day.addDays(1), 0, 0)},
        NameCase{"HILLTOP", {}, "15 min", at(day, 14, 30), "HILL123O30.07O", at(day, 14, 45)},
        NameCase{"HILLTOP", {}, "1 min", at(day, 9, 59, 30), "HILL123J59.07O", at(day, 10, 0)},
        NameCase{"HILLTOP", {}, "1 min", at(day, 0, 0, 10), "HILL123A00.07O", at(day, 0, 1)},
        NameCase{"HILLTOP", {}, "2 min", at(day, 7, 3), "HILL123H02.07O", at(day, 7, 4)},
        NameCase{"HILLTOP", {}, "5 min", at(day, 7, 59, 59), "HILL123H55.07O", at(day, 8, 0)},
        NameCase{"HILLTOP", {}, "10 min", at(day, 7, 10), "HILL123H10.07O", at(day, 7, 20)},
        NameCase{"HILLTOP", {}, "30 min", at(day, 12, 29), "HILL123M00.07O", at(day, 12, 30)},
        NameCase{"HILLTOP", {}, "30 min", at(day, 12, 30), "HILL123M30.07O", at(day, 13, 0)},
        NameCase{"HILLTOP", {}, "1 hour", at(day, 23, 0), "HILL123X.07O", at(day.addDays(1), 0, 0)},
        // The GPS calendar of the epoch: day of year with three digits, year with two.
        NameCase{"WTZR0", {}, "1 day", at(QDate(2010, 1, 1), 0, 0), "WTZR0010.10O", at(QDate(2010, 1, 2), 0, 0)},
        NameCase{
            "WTZR0", {}, "1 day", at(QDate(2008, 12, 31), 23, 59, 59), "WTZR3660.08O", at(QDate(2009, 1, 1), 0, 0)},
        // Distinguisher: more than one entry holds the first four characters anywhere.
        NameCase{"HILLTOP", hillPair, "15 min", at(day, 14, 20), "HILL123O15_TOP.07O", at(day, 14, 30)},
        NameCase{"HILLS", hillPair, "15 min", at(day, 14, 20), "HILL123O15_S.07O", at(day, 14, 30)},
        NameCase{"ABCD0", abcdTwice, "15 min", at(day, 14, 20), "ABCD123O15_0.07O", at(day, 14, 30)},
        NameCase{"ABCD1", abcdTwice, "15 min", at(day, 14, 20), "ABCD123O15_1.07O", at(day, 14, 30)},
        NameCase{"HILLTOP",
                 {"//HILLuser:p@a:80/XYZ0 RTCM_3.0 50 8 no", "//u:p@b:80/HILLTOP RTCM_3.0 50 8 no"},
                 "15 min",
                 at(day, 14, 20),
                 "HILL123O15_TOP.07O",
                 at(day, 14, 30)},
        NameCase{"HILLTOP",
                 {"//u:p@b:80/HILLTOP RTCM_3.0 50 8 no", "//u:p@b:80/hilltop RTCM_3.0 50 8 no"},
                 "15 min",
                 at(day, 14, 20),
                 "HILL123O15.07O",
                 at(day, 14, 30)},
        NameCase{"AB", {}, "15 min", at(day, 14, 20), "AB123O15.07O", at(day, 14, 30)},
        // A name from the caster's world stays in the directory.
        NameCase{"../../etc/x", {}, "1 day", at(day, 14, 20), "_.._1230.07O", at(day.addDays(1), 0, 0)},
        NameCase{"../../etc/x",
                 {"//a:80/../../etc/x R 0 0 no", "//b:80/../../etc/x R 0 0 no"},
                 "1 day",
                 at(day, 14, 20),
                 "_.._1230_.._etc_x.07O",
                 at(day.addDays(1), 0, 0)},
        // Interval texts the window does not offer: files end within the hour, never later.
        NameCase{"HILLTOP", {}, "7 min", at(day, 14, 50), "HILL123O49.07O", at(day, 14, 56)},
        NameCase{"HILLTOP", {}, "7 min", at(day, 14, 58), "HILL123O56.07O", at(day, 15, 0)},
        NameCase{"HILLTOP", {}, "90 min", at(day, 14, 20), "HILL123O00.07O", at(day, 15, 0)},
        NameCase{"HILLTOP", {}, "0 min", at(day, 14, 20), "HILL123O15.07O", at(day, 14, 30)},
        NameCase{"HILLTOP", {}, "many min", at(day, 14, 50), "HILL123O45.07O", at(day, 15, 0)},
        NameCase{"HILLTOP", {}, "2 hours", at(day, 14, 20), "HILL1230.07O", at(day.addDays(1), 0, 0)},
        NameCase{"HILLTOP", {}, "", at(day, 14, 20), "HILL1230.07O", at(day.addDays(1), 0, 0)}));

TEST(RinexFileNamesDirectory, TrailingSeparatorAndVariablesGiveTheSameName) {
  qputenv("KTE_RNX_TEST_DIR", "/data/rinex");
  for (const char* dir : {"/data/rinex", "/data/rinex/", "${KTE_RNX_TEST_DIR}", "${KTE_RNX_TEST_DIR}/"}) {
    setSettings(dir, "15 min", 0, hillPair);
    kteRinex rnx("HILLTOP", QUrl("//127.0.0.1:1/HILLTOP"), "RTCM_3.0", "", "", "no", kteOptions::load());
    rnx.resolveFileName(at(day, 14, 20));
    EXPECT_EQ(rnx.currentFileName().toStdString(), "/data/rinex/HILL123O15_TOP.07O") << dir;
    EXPECT_EQ(rnx.currentSkeletonPath().toStdString(), "/data/rinex/HILL_TOP.SKL") << dir;
  }
}

TEST(RinexFileNamesDirectory, SettingsAreTakenWhenTheWriterIsMadeAndAnEmptyExtensionMeansNoSkeleton) {
  setSettings("/data/rinex", "15 min");
  kteRinex rnx("HILLTOP", QUrl("//127.0.0.1:1/HILLTOP"), "RTCM_3.0", "", "", "no", kteOptions::load());
  rnx.resolveFileName(at(day, 14, 20));
  EXPECT_EQ(rnx.currentSkeletonPath().toStdString(), "/data/rinex/HILL.SKL");
  // A change of the stored settings reaches the next Start, not a running writer.
  setSettings("/other", "1 hour", 0, {}, "");
  rnx.resolveFileName(at(day, 14, 40));
  EXPECT_EQ(rnx.currentFileName().toStdString(), "/data/rinex/HILL123O30.07O");

  kteRinex without("HILLTOP", QUrl("//127.0.0.1:1/HILLTOP"), "RTCM_3.0", "", "", "no", kteOptions::load());
  without.resolveFileName(at(day, 14, 40));
  EXPECT_TRUE(without.currentSkeletonPath().isEmpty());
  EXPECT_EQ(without.currentFileName().toStdString(), "/other/HILL123O.07O");
}

// Lifecycle: which file an epoch goes to, and whether it is appended to or replaced.
class RinexFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString path(const QString& name) const { return dir.path() + "/" + name; }
  // A run of the program: one writer, some epochs and one more a second after the last, then the
  // end of the stream, which writes that one into the open file.
  void run(const QList<QTime>& times, bool reconnectFirst = false, int satNum = 1) {
    kteRinex rnx("HILLTOP", QUrl("//127.0.0.1:1/HILLTOP"), "RTCM_3.0", "", "", "no", kteOptions::load());
    if (reconnectFirst) {
      rnx.setReconnectFlag(true);
    }
    for (const QTime& t : times) {
      handOver(rnx, makeObs('G', satNum, day, t));
    }
    handOver(rnx, makeObs('G', satNum, day, times.last().addSecs(1)));
  }
  // A script that leaves, next to each file it is given, the file's name in "<file>.args".
  QString recordingScript() const {
    const QString script = path("record.sh");
    QFile s(script);
    if (!s.open(QIODevice::WriteOnly)) return QString();
    s.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$1.args\"\n");
    s.close();
    s.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return script;
  }
  int headers(const QString& name) const { return int(fileLines(path(name)).filter("END OF HEADER").size()); }
  QStringList epochs(const QString& name) const {
    QStringList found;
    for (const QString& l : fileLines(path(name))) {
      if (l.startsWith(" 07 05 03 ")) found << l.mid(13, 13) + l.mid(32);
    }
    return found;
  }
  QTemporaryDir dir;
};

TEST_F(RinexFiles, WithAppendARestartContinuesTheIntervalsFile) {
  setSettings(dir.path(), "15 min", 2);
  run({QTime(14, 31, 0)}, false, 1);
  run({QTime(14, 32, 0)}, false, 2);
  EXPECT_EQ(headers("HILL123O30.07O"), 1);
  EXPECT_EQ(epochs("HILL123O30.07O"),
            QStringList({"31  0.0000000G 1", "31  1.0000000G 1", "32  0.0000000G 2", "32  1.0000000G 2"}));
}

TEST_F(RinexFiles, WithoutAppendARestartReplacesTheIntervalsFile) {
  setSettings(dir.path(), "15 min", 0);
  run({QTime(14, 31, 0)}, false, 1);
  run({QTime(14, 32, 0)}, false, 2);
  EXPECT_EQ(headers("HILL123O30.07O"), 1);
  EXPECT_EQ(epochs("HILL123O30.07O"), QStringList({"32  0.0000000G 2", "32  1.0000000G 2"}));
}

TEST_F(RinexFiles, AfterAReconnectionTheNextExistingFileIsAppendedToOnce) {
  setSettings(dir.path(), "15 min", 0);
  run({QTime(14, 30, 0), QTime(14, 45, 0)}, false, 1);
  // Reconnected before the first file: 14:15 does not exist and is created (the flag stays);
  // 14:30 exists and is appended to (the flag is used up); 14:45 is replaced as usual.
  run({QTime(14, 20, 0), QTime(14, 30, 2), QTime(14, 45, 2)}, true, 2);
  EXPECT_EQ(headers("HILL123O15.07O"), 1);
  EXPECT_EQ(headers("HILL123O30.07O"), 1);
  EXPECT_EQ(epochs("HILL123O30.07O"), QStringList({"30  0.0000000G 1", "30  2.0000000G 2"}));
  EXPECT_EQ(headers("HILL123O45.07O"), 1);
  EXPECT_EQ(epochs("HILL123O45.07O"), QStringList({"45  2.0000000G 2", "45  3.0000000G 2"}));
}

TEST_F(RinexFiles, ReconnectionFlagRaisedWhileAFileIsOpenAppliesToTheNextFile) {
  setSettings(dir.path(), "15 min", 0);
  run({QTime(14, 30, 0)}, false, 1);
  kteRinex rnx("HILLTOP", QUrl("//127.0.0.1:1/HILLTOP"), "RTCM_3.0", "", "", "no", kteOptions::load());
  handOver(rnx, makeObs('G', 2, day, QTime(14, 29, 0)));
  rnx.setReconnectFlag(true);
  handOver(rnx, makeObs('G', 2, day, QTime(14, 30, 5)));
  handOver(rnx, makeObs('G', 2, day, QTime(14, 30, 6)));
  EXPECT_EQ(epochs("HILL123O15.07O"), QStringList({"29  0.0000000G 2"}));
  EXPECT_EQ(epochs("HILL123O30.07O"), QStringList({"30  0.0000000G 1", "30  1.0000000G 1", "30  5.0000000G 2"}));
}

// The user's script gets every file closed at an interval end, as one argument each, without a
// shell: the directory's blank and dollar sign reach it unharmed.
TEST_F(RinexFiles, TheScriptIsStartedWithEachClosedFile) {
  const QString rinexDir = path("r nx $HOME");
  ASSERT_TRUE(QDir().mkpath(rinexDir));
  const QString script = recordingScript();
  ASSERT_FALSE(script.isEmpty());
  setSettings(rinexDir, "15 min", 0, {}, "SKL", script);
  {
    kteRinex rnx("HILLTOP", QUrl("//127.0.0.1:1/HILLTOP"), "RTCM_3.0", "", "", "no", kteOptions::load());
    handOver(rnx, makeObs('G', 1, day, QTime(14, 29, 59)));
    handOver(rnx, makeObs('G', 1, day, QTime(14, 30, 0)));
    // The old file is complete when it is handed over.
    EXPECT_EQ(epochs("r nx $HOME/HILL123O15.07O"), QStringList({"29 59.0000000G 1"}));
    handOver(rnx, makeObs('G', 1, day, QTime(14, 50, 0)));
    handOver(rnx, makeObs('G', 1, day, QTime(14, 50, 1)));
  }
  const QStringList closed = {rinexDir + "/HILL123O15.07O", rinexDir + "/HILL123O30.07O"};
  QDeadlineTimer deadline(10000);
  while (!deadline.hasExpired() &&
         !(QFile::exists(closed[0] + ".args") && QFile::exists(closed[1] + ".args") &&
           fileLines(closed[0] + ".args").size() == 2 && fileLines(closed[1] + ".args").size() == 2)) {
    QThread::msleep(20);
  }
  for (const QString& f : closed) {
    EXPECT_EQ(fileLines(f + ".args"), QStringList({"1", f}));
  }
  // The file still open when the stream ended is not handed over.
  QThread::msleep(300);
  EXPECT_FALSE(QFile::exists(rinexDir + "/HILL123O45.07O.args"));
  EXPECT_TRUE(QFile::exists(rinexDir + "/HILL123O45.07O"));
}

// A stop must not cost the last epoch received: the writer writes what is pending into the file
// still open as it ends. It opens no file and starts no script on the way out, so copies that
// belong to a later file are not written, and nothing is written without an open file.
TEST_F(RinexFiles, AnEndingWriterWritesThePendingEpochIntoItsOpenFileOnly) {
  const QString script = recordingScript();
  ASSERT_FALSE(script.isEmpty());

  // The pending epoch of the open file's interval: all its copies under one epoch line.
  ASSERT_TRUE(QDir(dir.path()).mkdir("open"));
  setSettings(path("open"), "15 min", 0, {}, "SKL", script);
  {
    kteRinex rnx("HILLTOP", QUrl("//127.0.0.1:1/HILLTOP"), "RTCM_3.0", "", "", "no", kteOptions::load());
    handOver(rnx, makeObs('G', 1, day, QTime(14, 20, 0)));
    handOver(rnx, makeObs('G', 1, day, QTime(14, 20, 1)));
    handOver(rnx, makeObs('G', 2, day, QTime(14, 20, 1)));
    EXPECT_EQ(epochs("open/HILL123O15.07O"), QStringList({"20  0.0000000G 1"}));
  }
  EXPECT_EQ(epochs("open/HILL123O15.07O"), QStringList({"20  0.0000000G 1", "20  1.0000000G 1G 2"}));
  EXPECT_EQ(bodyLines(path("open/HILL123O15.07O")).size(), 3 + 5);

  // Pending copies whose rounded time is the open file's end (14:45:00, which 14:44:59.97 rounds
  // to as well) belong to the next file: they are dropped, and no file is opened for them.
  struct AtTheEnd {
    const char* dir;
    QTime time;
    double fraction;
  };
  for (const AtTheEnd& c : {AtTheEnd{"exact", QTime(14, 45, 0), 0.0}, AtTheEnd{"rounded", QTime(14, 44, 59), 0.97}}) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(c.dir));
    setSettings(path(c.dir), "15 min", 0, {}, "SKL", script);
    {
      kteRinex rnx("HILLTOP", QUrl("//127.0.0.1:1/HILLTOP"), "RTCM_3.0", "", "", "no", kteOptions::load());
      handOver(rnx, makeObs('G', 3, day, QTime(14, 29, 58)));
      handOver(rnx, makeObs('G', 3, day, QTime(14, 44, 58)));
      handOver(rnx, makeObs('G', 3, day, c.time, c.fraction));
    }
    const QString files = QString(c.dir) + "/HILL123O";
    EXPECT_EQ(epochs(files + "15.07O"), QStringList({"29 58.0000000G 3"})) << c.dir;
    EXPECT_EQ(epochs(files + "30.07O"), QStringList({"44 58.0000000G 3"})) << c.dir;
    EXPECT_FALSE(QFile::exists(path(files + "45.07O"))) << c.dir;
    // The script does run here: it got the file closed at the interval end.
    const QString handedOver = path(files + "15.07O.args");
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && fileLines(handedOver).size() < 2) {
      QThread::msleep(20);
    }
    EXPECT_EQ(fileLines(handedOver), QStringList({"1", path(files + "15.07O")})) << c.dir;
  }

  // No file open: a pending copy is not written, and no file is opened for it.
  ASSERT_TRUE(QDir(dir.path()).mkdir("none"));
  setSettings(path("none"), "15 min", 0, {}, "SKL", script);
  {
    kteRinex rnx("HILLTOP", QUrl("//127.0.0.1:1/HILLTOP"), "RTCM_3.0", "", "", "no", kteOptions::load());
    handOver(rnx, makeObs('G', 4, day, QTime(14, 50, 0)));
  }
  EXPECT_TRUE(QDir(path("none")).isEmpty());

  // Time for a stray start to show: only the files closed at an interval end were handed over.
  QThread::msleep(300);
  for (const char* d : {"open", "exact", "rounded", "none"}) {
    const QStringList started = QDir(path(d)).entryList({"*.args"}, QDir::Files, QDir::Name);
    const QStringList expected =
        QString(d) == "exact" || QString(d) == "rounded" ? QStringList({"HILL123O15.07O.args"}) : QStringList();
    EXPECT_EQ(started, expected) << d;
  }
}

TEST_F(RinexFiles, AScriptThatCannotBeStartedIsLoggedOnce) {
  setSettings(dir.path(), "15 min", 0, {}, "SKL", path("script.sh"));
  // Without nohup on the search path the script cannot be started.
  const QByteArray savedPath = qgetenv("PATH");
  qputenv("PATH", dir.path().toLocal8Bit());
  QList<QByteArray> messages;
  {
    kteRinex rnx("HILLTOP", QUrl("//127.0.0.1:1/HILLTOP"), "RTCM_3.0", "", "", "no", kteOptions::load());
    rnx.setMessageSink([&](const QByteArray& m) { messages << m; });
    for (const QTime& t : {QTime(14, 20, 0), QTime(14, 30, 0), QTime(14, 45, 0), QTime(15, 0, 0)}) {
      handOver(rnx, makeObs('G', 1, day, t));
    }
    handOver(rnx, makeObs('G', 1, day, QTime(15, 0, 1)));
  }
  qputenv("PATH", savedPath);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0].toStdString(),
            "HILLTOP: Cannot start RINEX script " + path("script.sh").toStdString() + " through nohup");
}

}  // namespace
