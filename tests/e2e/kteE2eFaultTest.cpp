// Faults an operator meets in months of running, each against a whole "kte -nw": the caster
// dies and comes back, stalls, answers garbage; a binary client never reads; the RINEX
// directory vanishes for a while. KTE keeps running through each, loses nothing but what the
// fault itself withheld, and its memory stays flat.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTcpSocket>
#include <csignal>
#include <iostream>

#include "kteE2eFaketime.h"
#include "kteE2eHarness.h"
#include "kteStr2str.h"
#include "kteTestCaster.h"
#include "kteTestEnv.h"

using namespace kteE2eRinex;

namespace {

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kteStr2str::available() || !kteE2eFaketime::available()) {
      GTEST_SKIP() << "str2str (rtklib) or libfaketime is not installed";
    }
    jav = kteE2eStream::load("javad.rtcm3", kteE2eStream::Rtcm3);
    ASSERT_EQ(jav.count(), 129);
  }

  // The released seconds KTE wrote to its ASCII file equal what the synchroniser must have
  // released of arrivals.
  void expectAscii(const std::vector<std::pair<QByteArray, Observation>>& arrivals) {
    const std::vector<kteE2eSecond> released = kteE2eReleased(arrivals, 2);
    ASSERT_GT(released.size(), 5u);
    QString problem;
    ASSERT_TRUE(kteTestCaster::waitFor(
        [&] { return kteE2eParseAscii(kteE2eFileBytes(kte.asciiFile()), problem).size() >= released.size(); }, 30000))
        << kte.log().constData();
    const std::vector<kteE2eSecond> ascii = kteE2eParseAscii(kteE2eFileBytes(kte.asciiFile()), problem);
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    EXPECT_EQ(kteE2eDifference(ascii, released).toStdString(), "");
  }

  // convbin reads back from files every epoch of records, the last one too: it was still
  // pending when KTE was stopped, and the writer puts it into its open file as it ends.
  void expectRinex(const std::vector<Observation>& records, const QStringList& files) {
    Expected expected;
    for (const Observation& obs : records) expected.add(obs);
    QString why;
    const std::vector<Epoch> read = readAll(files, kte.path(""), why);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    EXPECT_EQ(compare(expected, read).toStdString(), "");
  }

  void expectStillRunningAndStopsCleanly() {
    ASSERT_TRUE(kte.running()) << kte.output().constData();
    const qint64 ms = kte.signalAndWait(SIGTERM);
    EXPECT_GE(ms, 0);
    EXPECT_EQ(kte.process().exitCode(), 0);
  }

  // Starts KTE on caster's JAV0 stream and waits until the stream is on.
  void startOn(kteStr2str& caster) {
    ASSERT_TRUE(caster.start());
    kte.start({caster.entry("RTCM_3.0")});
    ASSERT_TRUE(kte.waitForLog("JAV0: Get Data in RTCM 3.0 format", 1, 20000)) << kte.log().constData();
  }

  // Sends the recording's epochs from to to (exclusive) at one a second; with rssAtFifth, samples
  // KTE's memory after the fifth of them.
  void feedJav(kteStr2str& caster, int from, int to, long* rssAtFifth = nullptr) {
    kteE2ePacer pace;
    for (int i = from; i < to; ++i) {
      ASSERT_TRUE(caster.write(jav.epochs(i, i + 1)));
      pace.next();
      if (rssAtFifth != nullptr && i == from + 4) *rssAtFifth = kte.rssKb();
    }
  }

  kteE2eStream jav;
  kteE2eKte kte;
};

TEST_F(Faults, CasterKilledAndRestartedMidStreamLosesOnlyTheOutageAndAppendsToTheRinexFile) {
  kteStr2str caster("JAV0");
  ASSERT_NO_FATAL_FAILURE(startOn(caster));
  long early = 0;
  ASSERT_NO_FATAL_FAILURE(feedJav(caster, 0, 12, &early));
  caster.kill();
  ASSERT_TRUE(kte.waitForLog("reconnecting", 1, 30000)) << kte.log().constData();
  ASSERT_TRUE(caster.restart());
  // Back once KTE's next attempt has reached the new caster (its pauses are 1 s, then 2 to 7 s).
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return kteE2eConnectionsOn(caster.port()) >= 1; }, 30000))
      << kte.log().constData();
  kteTestCaster::waitFor([] { return false; }, 1000);  // the caster's answer on its way
  ASSERT_NO_FATAL_FAILURE(feedJav(caster, 20, 40));

  // The decoder lives on across the reconnection and sees both parts as one stream.
  const std::vector<Observation> records = jav.decodeBytes(jav.epochs(0, 12) + jav.epochs(20, 40));
  std::vector<std::pair<QByteArray, Observation>> arrivals;
  kteE2eArrive(arrivals, "JAV0", records);
  expectAscii(arrivals);
  const long late = kte.rssKb();

  const QByteArray log = kte.log();
  EXPECT_EQ(log.count("JAV0: Get Data"), 1) << log.constData();
  EXPECT_FALSE(log.contains("stream ended for good")) << log.constData();
  expectStillRunningAndStopsCleanly();
  kteE2eExpectFlatMemory(early, late);

  // One file for the quarter hour, written before and after the outage under one header.
  const QStringList files = rinexFiles(kte.rinexDir());
  ASSERT_EQ(files.size(), 1);
  EXPECT_TRUE(files[0].endsWith("/JAV0015C15.11O"));
  EXPECT_EQ(kteE2eFileBytes(files[0]).count("END OF HEADER"), 1);
  expectRinex(records, files);
}

TEST_F(Faults, CasterSilentBeyondTheDataTimeOutIsLeftAndRejoined) {
  kteStr2str caster("JAV0");
  ASSERT_NO_FATAL_FAILURE(startOn(caster));
  long early = 0;
  ASSERT_NO_FATAL_FAILURE(feedJav(caster, 0, 8, &early));
  // The caster keeps the connection and says nothing: after 20 s KTE gives it up and asks anew.
  ASSERT_TRUE(kte.waitForLog("JAV0: Data Timeout, reconnecting", 1, 30000)) << kte.log().constData();
  EXPECT_TRUE(kteTestCaster::waitFor([&] { return kteE2eConnectionsOn(caster.port()) >= 1; }, 10000));
  kteTestCaster::waitFor([] { return false; }, 2500);  // the old connection gone, the new one answered
  ASSERT_GE(kteE2eConnectionsOn(caster.port()), 1);
  ASSERT_NO_FATAL_FAILURE(feedJav(caster, 35, 47));

  const std::vector<Observation> records = jav.decodeBytes(jav.epochs(0, 8) + jav.epochs(35, 47));
  std::vector<std::pair<QByteArray, Observation>> arrivals;
  kteE2eArrive(arrivals, "JAV0", records);
  expectAscii(arrivals);
  const long late = kte.rssKb();
  EXPECT_EQ(kte.logCount("Data Timeout"), 1) << kte.log().constData();
  expectStillRunningAndStopsCleanly();
  kteE2eExpectFlatMemory(early, late);
  expectRinex(records, rinexFiles(kte.rinexDir()));
}

TEST_F(Faults, CasterAnsweringGarbageIsReportedAndRetriedUntilItStreamsAgain) {
  // The project's own caster scripts one connection after another: the stream breaks off into
  // noise and closes, then two answers that are no answers, then the stream again.
  const QByteArray noise = kteE2eGarbage(3000, 7);
  kteTestCasterReply broken;
  broken.head = "ICY 200 OK\r\n";
  broken.body = jav.epochs(0, 10) + noise;
  broken.chunkBytes = 330;  // the recording's byte rate, one second a piece
  broken.intervalMs = 1000;
  broken.closeAtEnd = true;
  const QByteArray binaryLine = "\x01\xfe\x7f HTTP/9 2OO 0K \x80\x81\r\n" + kteE2eGarbage(500, 3) + "\r\n";
  const QByteArray noLineEnd = kteE2eGarbage(64 * 1024, 11).replace('\n', 'x').replace('\r', 'x');
  kteTestCaster caster;
  caster.setReplies("/JAV0", {broken, kteTestCasterReply::answer(binaryLine), kteTestCasterReply::answer(noLineEnd),
                              kteTestCasterReply::stream(jav.epochs(40, 55), 330, 1000)});
  kte.start({caster.entry("JAV0", "RTCM_3.0")});
  ASSERT_TRUE(kte.waitForLog("JAV0: Get Data in RTCM 3.0 format", 1, 20000)) << kte.log().constData();
  kteTestCaster::waitFor([] { return false; }, 5000);
  const long early = kte.rssKb();

  ASSERT_TRUE(caster.waitForConnections("/JAV0", 4, 60000)) << kte.log().constData();
  const std::vector<Observation> records = jav.decodeBytes(jav.epochs(0, 10) + noise + jav.epochs(40, 55));
  std::vector<std::pair<QByteArray, Observation>> arrivals;
  kteE2eArrive(arrivals, "JAV0", records);
  expectAscii(arrivals);
  const long late = kte.rssKb();

  const QByteArray log = kte.log();
  EXPECT_TRUE(log.contains("JAV0: Wrong Caster Response: ?\xfe? HTTP/9 2OO 0K \x80\x81\n")) << log.constData();
  // The answers are quoted, cut at their length limit, without the control bytes they carried:
  // the log stays text an operator can page through.
  for (const char c : log) {
    const unsigned char u = static_cast<unsigned char>(c);
    ASSERT_FALSE((u < 0x20 && c != '\n' && c != '\r' && c != '\t') || u == 0x7f)
        << "control byte " << int(u) << " in the log";
  }
  EXPECT_EQ(log.count("JAV0: Get Data"), 1);
  expectStillRunningAndStopsCleanly();
  kteE2eExpectFlatMemory(early, late);
}

// Enough streams at ten times the recorded pace to put megabytes on the binary feed in seconds:
// the client that never reads falls behind by the whole queue limit and is cut off; the one
// that reads gets every second, and KTE gives back the stalled client's queue.
TEST_F(Faults, BinaryClientThatNeverReadsIsCutOffAtItsQueueLimitWhileTheOtherCarriesOn) {
  const int streams = 40;
  kteTestCaster caster;
  QStringList entries;
  for (int s = 0; s < streams; ++s) {
    const QByteArray mount = "J" + QByteArray::number(s).rightJustified(3, '0');
    kteTestCasterReply reply = kteTestCasterReply::stream(jav.bytes, 330, 100);
    // The program starts its streams a tenth of a second apart; all of them begin together.
    reply.delayMs = 1000 + (streams - s) * 100;
    caster.setReply("/" + mount, reply);
    entries << caster.entry(mount, "RTCM_3.0");
  }
  const quint16 outPort = kteE2eFreePort();
  kte.setRinex(false);
  kte.setWaitTime(30);  // streams a few tens of epochs apart still meet in the synchroniser
  kte.start(entries, "15 min", outPort);

  QTcpSocket reader;
  ASSERT_TRUE(kteE2eConnectFeed(reader, outPort));
  const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(stalled, 0);
  const int window = 1024;
  ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(outPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  ASSERT_TRUE(caster.waitForConnections(streams, 20000));

  // Memory is compared from the first released second on: by then the synchroniser holds its
  // whole wait of every stream, and what grows after it is the stalled client's queue alone.
  QByteArray feed;
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] {
        feed += reader.readAll();
        return !feed.isEmpty();
      },
      60000))
      << kte.log().constData();
  const long early = kte.rssKb();
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] {
        feed += reader.readAll();
        return kte.logCount("kteSynchroniser: binary output client 127.0.0.1:") >= 1;
      },
      60000))
      << kte.log().constData();
  // The whole recording through: the last released second is the recording's last but 30.
  const QByteArray lastReleased = QByteArray::number(qint64(jav.keys[jav.count() - 31] % 604800)) + ".0000000";
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] {
        feed += reader.readAll();
        return kteE2eFileBytes(kte.asciiFile()).contains(lastReleased);
      },
      60000))
      << kte.log().constData();
  kteTestCaster::waitFor(
      [&] {
        feed += reader.readAll();
        return false;
      },
      2000);
  const long late = kte.rssKb();

  const QByteArray log = kte.log();
  EXPECT_EQ(log.count(" cut off, "), 1) << log.constData();
  const int at = int(log.indexOf(" cut off, ")) + 10;
  const qint64 notTaken = log.mid(at, log.indexOf(' ', at) - at).toLongLong();
  EXPECT_GT(notTaken, 0);
  EXPECT_LE(notTaken, 4 * 1024 * 1024);

  QString problem;
  const std::vector<kteE2eSecond> ascii = kteE2eParseAscii(kteE2eFileBytes(kte.asciiFile()), problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  const std::vector<kteE2eSecond> binary = kteE2eParseBinary(feed, problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  EXPECT_EQ(kteE2eDifference(binary, ascii).toStdString(), "");
  qint64 bytes = 0;
  for (const kteE2eSecond& s : ascii) bytes += 2 + 121 * qint64(s.size());
  EXPECT_GT(bytes, 4 * 1024 * 1024);
  std::cout << ascii.size() << " seconds, " << bytes << " bytes on the feed, " << notTaken << " not taken" << std::endl;
  ::close(stalled);
  expectStillRunningAndStopsCleanly();
  kteE2eExpectFlatMemory(early, late);
}

TEST_F(Faults, RinexDirectoryThatDisappearsAndComesBackIsWrittenAgainFromTheNextFile) {
  const kteE2eStream glo = kteE2eStream::load("testglo.rtcm2", kteE2eStream::Rtcm2);
  const int from = glo.indexOf(kteE2eKey("2011-01-15 02:13:55"));
  const int gone = glo.indexOf(kteE2eKey("2011-01-15 02:13:58"));
  const int back = glo.indexOf(kteE2eKey("2011-01-15 02:14:30"));
  const int to = glo.indexOf(kteE2eKey("2011-01-15 02:15:05"));
  ASSERT_LT(to, glo.count());
  kteStr2str caster("GLO0");
  ASSERT_TRUE(caster.start());
  kte.start({caster.entry("RTCM_2.3")}, "1 min");
  ASSERT_TRUE(kte.waitForLog("GLO0: Get Data in RTCM 2.x format", 1, 20000)) << kte.log().constData();

  kteE2ePacer pace;
  long early = 0;
  for (int i = from; i < to; ++i) {
    if (i == gone) {
      ASSERT_TRUE(QDir(kte.rinexDir()).removeRecursively());
      early = kte.rssKb();
    }
    if (i == back) {
      ASSERT_TRUE(QDir(kte.path("")).mkdir("rinex"));
    }
    ASSERT_TRUE(caster.write(glo.epochs(i, i + 1)));
    pace.next();
  }
  const std::vector<Observation> records = glo.decode(from, to);
  std::vector<std::pair<QByteArray, Observation>> arrivals;
  kteE2eArrive(arrivals, "GLO0", records);
  // The synchronised output never noticed.
  expectAscii(arrivals);
  const long late = kte.rssKb();

  // Minutes 13 (its header waited for the station's description) and 14 found no directory,
  // each named; minute 15 is written in full, and the log says writing resumed with it.
  EXPECT_EQ(kte.logCount("GLO0: Cannot open RINEX file"), 2) << kte.log().constData();
  EXPECT_EQ(kte.logCount("GLO0015C13.11O: No such file or directory; the epochs of this file are lost"), 1);
  EXPECT_EQ(kte.logCount("GLO0015C14.11O: No such file or directory; the epochs of this file are lost"), 1);
  EXPECT_EQ(kte.logCount("GLO0: Writing RINEX files resumes with " + kte.rinexDir().toLocal8Bit() + "/GLO0015C15.11O"),
            1)
      << kte.log().constData();
  expectStillRunningAndStopsCleanly();
  kteE2eExpectFlatMemory(early, late);
  const QStringList files = rinexFiles(kte.rinexDir());
  ASSERT_EQ(files.size(), 1);
  EXPECT_TRUE(files[0].endsWith("/GLO0015C15.11O"));
  std::vector<Observation> minute15;
  for (const Observation& obs : records) {
    if (kteE2eKey(obs) >= kteE2eKey("2011-01-15 02:15:00")) minute15.push_back(obs);
  }
  ASSERT_FALSE(minute15.empty());
  expectRinex(minute15, files);
}

}  // namespace
