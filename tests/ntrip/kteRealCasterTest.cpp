/*
 * Runs streams against a str2str caster started as a process of its own, so that the answers come
 * from a foreign implementation and not from scripted replies. The fixture starts the caster and
 * lends a temporary directory. The tests push bytes into the caster and compare them with the raw
 * file that the stream, or the whole windowless program, writes there. Feeding begins only once
 * the client has reported that it gets data, since the comparison expects the file to hold the fed
 * bytes from the first one on.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "kteClock.h"
#include "kteProcess.h"
#include "kteSettings.h"
#include "kteStr2str.h"
#include "kteStreamHarness.h"
#include "kteTestEnv.h"

namespace {

// A file that cannot be opened reads as empty, so the waits below can poll before the stream has
// created it.
QByteArray contentOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The day is the local one at the time of the call: MNT on 15 July 2007 gives MNT_070715.
QString rawFile(const QString& dir, const QString& staID) {
  return dir + "/" + staID + "_" + kteClock::nowLocal().date().toString("yyMMdd");
}

// Writes data to the caster in pieces, paced like a receiver's output.
void feed(kteStr2str& caster, const QByteArray& data, int piece = 512) {
  // mid() stops at the end of the data, so the last piece may be shorter: 1300 bytes go out as
  // 512, 512 and 276.
  for (qsizetype at = 0; at < data.size(); at += piece) {
    // A failed ASSERT_TRUE leaves only this function, which must return void for it; the calling
    // test runs on.
    ASSERT_TRUE(caster.write(data.mid(at, piece)));
    // The condition is never true, which makes this a plain pause of 10 ms.
    kteTestCaster::waitFor([] { return false; }, 10);
  }
}

// Feeds a marker until it shows up in the file: the client reconnected and gets data again.
bool feedUntilArrived(kteStr2str& caster, const QString& file, const QByteArray& marker, int ms) {
  // The marker is written anew about every 200 ms, so the file may end up with several copies of
  // it. Callers therefore compare only the file's beginning afterwards.
  return kteTestCaster::waitFor(
      [&] {
        caster.write(marker);
        return kteTestCaster::waitFor([&] { return contentOf(file).contains(marker); }, 200);
      },
      ms);
}

class RealCaster : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp() keeps the test body from running, as does a failed start below.
    if (!kteStr2str::available()) {
      GTEST_SKIP() << "str2str (Debian's rtklib) is not installed";
    }
    ASSERT_TRUE(caster.start());
  }
  kteStr2str caster;
  QTemporaryDir dir;
};

TEST_F(RealCaster, ZeroStreamArrivesByteIdenticalAndSurvivesACasterRestart) {
  kteStreamHarness h(QUrl(caster.entryUrl()), "ZERO", 1000, 50);
  h.stream().setRawFileDirectory(dir.path());
  h.start();
  ASSERT_TRUE(h.waitForMessage("MNT: Get Data in original format", 10000));

  const QByteArray data = contentOf(kteTestEnv::dataFile("javad.rtcm3"));
  // A missing data file would read as empty, and the comparison below would then prove nothing.
  ASSERT_GT(data.size(), 10000);
  feed(caster, data);
  const QString file = rawFile(dir.path(), "MNT");
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return contentOf(file).size() >= data.size(); }, 10000));
  EXPECT_EQ(contentOf(file), data);

  caster.kill();
  // The loss may be noticed as silence or as a closed connection; the sum of both counts accepts
  // either.
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] {
        return h.count("MNT: Data Timeout, reconnecting") +
                   h.count("MNT: connection closed by the caster, reconnecting") >=
               1;
      },
      10000));
  ASSERT_TRUE(caster.restart());
  ASSERT_TRUE(feedUntilArrived(caster, file, "AFTER-RESTART", 20000));
  EXPECT_TRUE(contentOf(file).startsWith(data));
  // Still one after the reconnection: the message is not repeated for it.
  EXPECT_EQ(h.count("MNT: Get Data in original format"), 1);
  EXPECT_EQ(h.errors, 0);
}

TEST_F(RealCaster, WrongPasswordIsFatalWithTheCastersAnswerAndNoRegistrationPage) {
  QDir::setCurrent(dir.path());
  kteStreamHarness h(QUrl(caster.entryUrl("user", "wrong")), "ZERO", 2000, 50);
  h.start();
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return h.errors == 1; }, 10000));
  // Its source-table lists the mountpoint with too few fields: no network, no page.
  EXPECT_EQ(h.messages.value(0),
            "MNT: Caster Response: HTTP/1.0 401 Unauthorized; the caster refused the account of this entry");
}

TEST_F(RealCaster, AMountpointItLacksIsNotFoundAndFatal) {
  // The caster answers with its source-table; asked in either NTRIP version, it is the same.
  for (int version : {1, 2}) {
    QUrl url(caster.entryUrl());
    // Only the path changes; host, port and account stay those of the working entry.
    url.setPath("/NOPE");
    kteStreamHarness h(url, "ZERO", 2000, 50);
    kteCasterLink link;
    link.ntripVersion = version;
    h.stream().setCasterLink(link);
    h.start();
    ASSERT_TRUE(kteTestCaster::waitFor([&] { return h.errors == 1; }, 10000)) << version;
    EXPECT_EQ(h.messages,
              QList<QByteArray>{"NOPE: mountpoint not found on 127.0.0.1:" + QByteArray::number(caster.port())});
  }
}

TEST_F(RealCaster, AnNtrip2RequestIsAnsweredTheNtrip1WayAndStreams) {
  kteStreamHarness h(QUrl(caster.entryUrl()), "ZERO", 2000, 50);
  kteCasterLink link;
  link.ntripVersion = 2;
  h.stream().setCasterLink(link);
  h.stream().setRawFileDirectory(dir.path());
  h.start();
  ASSERT_TRUE(h.waitForMessage("MNT: Get Data in original format", 10000));
  // At most 20000 bytes, which feed() sends in up to 40 pieces.
  const QByteArray data = contentOf(kteTestEnv::dataFile("oemv.rtcm3")).left(20000);
  feed(caster, data);
  const QString file = rawFile(dir.path(), "MNT");
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return contentOf(file).size() >= data.size(); }, 10000));
  EXPECT_EQ(contentOf(file), data);
}

TEST_F(RealCaster, WindowlessProgramStoresTheStreamAndReconnectsAfterTheCasterRestarts) {
  kteProcess kte;
  const QString log = kte.configHome() + "/kte.log";
  // The program runs in its own process, so its log and the raw file are what the test can watch.
  // The settings are written before the start.
  kte.setSetting("logFile", log);
  kte.setSetting("rnxPath", dir.path());
  kte.setSetting("mountPoints", QStringList{caster.entry("ZERO")});
  kte.start({"-nw"});
  ASSERT_TRUE(
      kteTestCaster::waitFor([&] { return contentOf(log).contains("MNT: Get Data in original format"); }, 15000))
      << contentOf(log).constData();

  const QByteArray data = contentOf(kteTestEnv::dataFile("oemv.rtcm3"));
  feed(caster, data);
  const QString file = rawFile(dir.path(), "MNT");
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return contentOf(file).size() >= data.size(); }, 10000));
  EXPECT_EQ(contentOf(file), data);

  caster.kill();
  // Restarting only after the loss is logged makes sure that the program really had to reconnect.
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return contentOf(log).contains("reconnecting"); }, 10000));
  ASSERT_TRUE(caster.restart());
  // The program's own pauses (1 s, then 2 to 7 s ...) pass before it is back.
  ASSERT_TRUE(feedUntilArrived(caster, file, "AFTER-RESTART", 30000)) << contentOf(log).constData();
  EXPECT_TRUE(contentOf(file).startsWith(data));
  EXPECT_EQ(kte.process().state(), QProcess::Running);
}

}  // namespace
