// A windowless KTE with more streams than its limit of open files allows, one descriptor each.
// KTE must keep running, say which streams wait, stream the others, start the waiting ones once
// descriptors are free again, and stop cleanly. And a soft limit below the hard one is raised at launch.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <csignal>
#include <iostream>

#include "kteE2eFaketime.h"
#include "kteE2eHarness.h"
#include "kteTestCaster.h"

namespace {

constexpr int streamCount = 80;
// Room for the program itself and its reserve (64) and a part of the streams, one each.
constexpr int tightLimit = 128;
constexpr int roomyLimit = 4096;

const QByteArray waitingLine = ": No file descriptor free for this stream";
const QByteArray startedLine = ": Get Data in RTCM 3.0 format";

QString mount(int i) { return QString("M%1").arg(i, 2, 10, QChar('0')); }

// Stations named in log lines that contain what.
QSet<QByteArray> stationsLogging(const QByteArray& log, const QByteArray& what) {
  QSet<QByteArray> stations;
  for (const QByteArray& line : log.split('\n')) {
    const qsizetype at = line.indexOf(what);
    if (at > 0) {
      stations.insert(line.left(at).split(' ').last());
    }
  }
  return stations;
}

QSet<QByteArray> stationsInAscii(const QString& path) {
  QString problem;
  QSet<QByteArray> stations;
  for (const kteE2eSecond& second : kteE2eParseAscii(kteE2eFileBytes(path), problem)) {
    for (const kteE2eRecord& record : second) stations.insert(record.station);
  }
  return stations;
}

// The soft limit of open files of a process, as /proc shows it; -1 when it cannot be read.
long softLimitOf(qint64 pid) {
  for (const QByteArray& line : kteE2eFileBytes(QString("/proc/%1/limits").arg(pid)).split('\n')) {
    if (line.startsWith("Max open files")) {
      return line.mid(14).simplified().split(' ').value(0).toLong();
    }
  }
  return -1;
}

// Sets the soft limit of open files of a running process below its hard limit.
bool setSoftLimit(qint64 pid, long soft) {
  rlimit now{};
  if (::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &now) != 0) return false;
  const rlimit wanted{rlim_t(soft), now.rlim_max};
  return ::prlimit(pid_t(pid), RLIMIT_NOFILE, &wanted, nullptr) == 0;
}

class Descriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kteE2eFaketime::available() || !QFileInfo::exists("/usr/bin/prlimit")) {
      GTEST_SKIP() << "libfaketime or prlimit is not installed";
    }
    jav = kteE2eStream::load("javad.rtcm3", kteE2eStream::Rtcm3);
    // Every mountpoint streams the recording at about one epoch a second.
    caster.setDefaultReply(kteTestCasterReply::stream(jav.bytes, int(jav.bytes.size() / jav.count()), 1000));
  }

  // Starts KTE on streamCount mountpoints with the limit of open files soft:hard. A wait of
  // 10 s lets streams started a few seconds after the first still reach the outputs.
  void start(int soft, int hard) {
    QStringList entries;
    for (int i = 0; i < streamCount; ++i) entries << caster.entry(mount(i), "RTCM_3.0");
    kte.set("logFile", kte.logFile());
    kte.set("outFile", kte.asciiFile());
    kte.set("waitTime", 10);
    kte.set("mountPoints", entries);
    const QStringList limit = {"prlimit", QString("--nofile=%1:%2").arg(soft).arg(hard)};
    kte.process().start({"-nw"}, limit + kteE2eFaketime::wrapper(kteE2eStart));
  }

  // Waits until every stream has either started or said that it waits; false if KTE ended.
  bool allStartedOrWaiting(int ms) {
    return kteTestCaster::waitFor(
               [&] { return !kte.running() || kte.logCount(startedLine) + kte.logCount(waitingLine) >= streamCount; },
               ms) &&
           kte.running();
  }

  void expectStillRunningAndStopsCleanly() {
    ASSERT_TRUE(kte.running()) << kte.output().constData();
    EXPECT_GE(kte.signalAndWait(SIGTERM), 0);
    EXPECT_EQ(kte.process().exitCode(), 0);
    EXPECT_FALSE(kte.output().contains("Too many open files"));
  }

  kteE2eStream jav;
  kteTestCaster caster;
  kteE2eKte kte;
};

TEST_F(Descriptors, StreamsBeyondTheLimitWaitAloneAndStartOnceDescriptorsAreFree) {
  // Launched with room to spare, then held to a tight soft limit before most streams start
  // (raising a hard limit again would take a privilege a test may not have).
  start(tightLimit, roomyLimit);
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return softLimitOf(kte.pid()) == roomyLimit; }, 10000));
  ASSERT_TRUE(setSoftLimit(kte.pid(), tightLimit));
  ASSERT_TRUE(allStartedOrWaiting(60000)) << kte.log().constData() << kte.output().constData();
  const QSet<QByteArray> started = stationsLogging(kte.log(), startedLine);
  const QSet<QByteArray> waiting = stationsLogging(kte.log(), waitingLine);
  std::cout << started.size() << " streams started, " << waiting.size() << " wait" << std::endl;
  ASSERT_GE(started.size(), 5) << kte.log().constData();
  ASSERT_GE(waiting.size(), 1) << kte.log().constData();
  EXPECT_FALSE(started.intersects(waiting));
  // The line names the limit the process is held to.
  EXPECT_TRUE(kte.log().contains("(the process may open " + QByteArray::number(tightLimit) + ")"));

  // The streams that got their descriptors reach the output; the waiting ones do not.
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return stationsInAscii(kte.asciiFile()).contains(started); }, 30000))
      << kte.log().constData();
  EXPECT_FALSE(stationsInAscii(kte.asciiFile()).intersects(waiting));
  EXPECT_EQ(caster.openConnections(), started.size());
  ASSERT_TRUE(kte.running()) << kte.output().constData();

  // Descriptors free again: the waiting streams start within the retry and stream too.
  ASSERT_TRUE(setSoftLimit(kte.pid(), roomyLimit));
  ASSERT_TRUE(kte.waitForLog(startedLine, streamCount, 20000)) << kte.log().constData();
  EXPECT_EQ(kte.logCount(": Descriptors free again, stream started"), waiting.size());
  EXPECT_TRUE(kteTestCaster::waitFor([&] { return caster.openConnections() == streamCount; }, 10000));
  expectStillRunningAndStopsCleanly();
}

TEST_F(Descriptors, SoftLimitIsRaisedToTheHardOneAtLaunch) {
  start(tightLimit, roomyLimit);
  EXPECT_TRUE(kteTestCaster::waitFor([&] { return softLimitOf(kte.pid()) == roomyLimit; }, 10000));
  ASSERT_TRUE(kte.waitForLog(startedLine, streamCount, 60000)) << kte.log().constData() << kte.output().constData();
  EXPECT_EQ(kte.logCount(waitingLine), 0);
  EXPECT_TRUE(kteTestCaster::waitFor([&] { return caster.openConnections() == streamCount; }, 10000));
  expectStillRunningAndStopsCleanly();
}

}  // namespace
