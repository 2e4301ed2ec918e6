// Faults that cost data, each against a whole "kte -nw" on loopback: a station whose clock runs
// ahead, a host clock an hour off, a raw-file directory that vanishes, a full disk under the ASCII
// file, binary clients that never read, a password with a "/" of its own, a caster's huge
// source-table, RTCM 2 streams of zeros and of one stray GLONASS message, RTCM 3 junk full of
// false frame starts. For each: what the log says and how often, what the outputs hold, and that
// memory stays flat.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <csignal>
#include <iostream>
#include <set>

#include "kteE2eFaketime.h"
#include "kteE2eHarness.h"
#include "kteGpsTime.h"
#include "kteRtcm2Encoder.h"
#include "kteRtcm3Encoder.h"
#include "kteStr2str.h"
#include "kteTestCaster.h"

using namespace kteE2eRinex;

namespace {

using Enc = kteRtcm3Encoder;

// The faked clock's start (UTC) for a GPS epoch key, moved by offset seconds.
QString momentOf(qint64 key, int offset) {
  const QDateTime utc = kteGpsTime::toUtc(int(key / 604800), double(key % 604800)).addSecs(offset);
  return utc.toString("yyyy-MM-dd hh:mm:ss");
}

// One epoch of a station of this file's own: GPS 1004 for three satellites at the epoch key.
QByteArray syntheticEpoch(qint64 key) {
  QVector<Enc::Satellite> sats;
  for (int id : {2, 5, 9}) {
    const double range = 2.1e7 + id * 1000.0;
    sats.append(Enc::fromObservables(id, range, range / Enc::gpsWavelengthL1 + 0.3, range + 2.5,
                                     range / Enc::gpsWavelengthL2 + 0.7, 45, 40, Enc::gpsAmbiguityUnit,
                                     Enc::gpsWavelengthL1, Enc::gpsWavelengthL2));
  }
  return Enc::frame(Enc::gpsMessage(1004, uint32_t((key % 604800) * 1000), false, sats));
}

int linesWith(const QByteArray& log, const QByteArray& text) { return int(log.count(text)); }

class DataFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kteStr2str::available() || !kteE2eFaketime::available()) {
      GTEST_SKIP() << "str2str (rtklib) or libfaketime is not installed";
    }
    jav = kteE2eStream::load("javad.rtcm3", kteE2eStream::Rtcm3);
    ASSERT_EQ(jav.count(), 129);
  }

  void expectStillRunningAndStopsCleanly() {
    ASSERT_TRUE(kte.running()) << kte.output().constData();
    EXPECT_GE(kte.signalAndWait(SIGTERM), 0);
    EXPECT_EQ(kte.process().exitCode(), 0);
  }

  // The ASCII file once it holds what the synchroniser must release of arrivals: equal to it.
  void expectAscii(const std::vector<std::pair<QByteArray, Observation>>& arrivals) {
    const std::vector<kteE2eSecond> released = kteE2eReleased(arrivals, 2);
    ASSERT_GT(released.size(), 5u);
    QString problem;
    ASSERT_TRUE(kteTestCaster::waitFor(
        [&] { return kteE2eParseAscii(kteE2eFileBytes(kte.asciiFile()), problem).size() >= released.size(); }, 30000))
        << problem.toStdString() << "\n"
        << kte.log().constData();
    const std::vector<kteE2eSecond> ascii = kteE2eParseAscii(kteE2eFileBytes(kte.asciiFile()), problem);
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    EXPECT_EQ(kteE2eDifference(ascii, released).toStdString(), "");
  }

  kteE2eStream jav;
  kteE2eKte kte;
};

// A receiver whose clock runs 300 s ahead: the other station's seconds all come out, none is
// "old"; the culprit is named once with its offset.
TEST_F(DataFaults, AStationAheadOfTheClockDoesNotEmptyTheOthersOutput) {
  kteStr2str javCaster("JAV0"), aheadCaster("AHD0");
  ASSERT_TRUE(javCaster.start() && aheadCaster.start());
  kte.setRinex(false);
  kte.start({javCaster.entry("RTCM_3.0"), aheadCaster.entry("RTCM_3.0")}, "15 min", 0, momentOf(jav.keys[0], -3));
  ASSERT_TRUE(kte.waitForLog("JAV0: Get Data in RTCM 3.0 format", 1, 20000)) << kte.log().constData();
  ASSERT_TRUE(kte.waitForLog("AHD0: Get Data in RTCM 3.0 format", 1, 20000)) << kte.log().constData();
  kteE2ePacer pace;
  for (int i = 0; i < 20; ++i) {
    // The one ahead first: it would release every second the other has yet to send.
    ASSERT_TRUE(aheadCaster.write(syntheticEpoch(jav.keys[i] + 300)));
    ASSERT_TRUE(javCaster.write(jav.epochs(i, i + 1)));
    pace.next();
  }
  std::vector<std::pair<QByteArray, Observation>> arrivals;
  kteE2eArrive(arrivals, "JAV0", jav.decode(0, 20));
  expectAscii(arrivals);

  const QByteArray log = kte.log();
  EXPECT_EQ(linesWith(log, "AHD0: record "), 1) << log.constData();
  EXPECT_EQ(linesWith(log, " s ahead of the clock; records ahead wait for the stations near the clock"), 1)
      << log.constData();
  EXPECT_EQ(linesWith(log, "old epoch"), 0) << log.constData();
  expectStillRunningAndStopsCleanly();
}

// The host clock an hour ahead of the streams: every record is refused, with one line at once
// and one summary a minute, however many records come.
TEST_F(DataFaults, WrongEpochsAreLoggedOnceThenSummarisedOnceAMinute) {
  kteStr2str caster("JAV0");
  ASSERT_TRUE(caster.start());
  kte.setRinex(false);
  kte.start({caster.entry("RTCM_3.0")}, "15 min", 0, momentOf(jav.keys[0], 3600));
  ASSERT_TRUE(kte.waitForLog("JAV0: Get Data in RTCM 3.0 format", 1, 20000)) << kte.log().constData();
  // Two epochs a second for 65 s: some 2500 records, each more than 600 s behind.
  kteE2ePacer pace;
  int sent = 0;
  for (int tick = 0; tick < 80 && kte.logCount("more records with wrong epoch in the last") == 0; ++tick) {
    const int from = (2 * tick) % (jav.count() - 1);
    ASSERT_TRUE(caster.write(jav.epochs(from, from + 2)));
    sent += 2;
    pace.next();
  }
  const QByteArray log = kte.log();
  ASSERT_EQ(linesWith(log, "more records with wrong epoch in the last"), 1) << log.constData();
  EXPECT_EQ(linesWith(log, "JAV0: Wrong observation epoch, 3"), 1) << log.constData();
  EXPECT_EQ(linesWith(log, "Wrong observation epoch"), 1) << log.constData();
  EXPECT_EQ(linesWith(log, " s behind the clock"), 2) << log.constData();
  // The summary (other lines, such as the note that nothing decodable came, may stand between).
  const int at = int(log.lastIndexOf("JAV0: ", log.indexOf("more records with wrong epoch in the last")));
  const QByteArray summary = log.mid(at, log.indexOf('\n', at) - at);
  EXPECT_TRUE(QRegularExpression("^JAV0: \\d+ more records with wrong epoch in the last 6\\d s, 3\\d\\d\\d to "
                                 "3\\d\\d\\d s behind the clock$")
                  .match(QString::fromLatin1(summary))
                  .hasMatch())
      << summary.constData();
  EXPECT_LT(log.size(), 2000);
  std::cout << sent << " epochs sent, " << log.size() << " bytes of log" << std::endl;
  expectStillRunningAndStopsCleanly();
}

// The directory of a raw (ZERO) stream removed and made again: said once, and the bytes after
// its return are in a new file, not in the deleted one.
TEST_F(DataFaults, ARawFileWhoseDirectoryVanishesIsReportedOnceAndOpenedAgain) {
  kteStr2str caster("RAW0");
  ASSERT_TRUE(caster.start());
  kte.start({caster.entry("ZERO")});
  ASSERT_TRUE(kte.waitForLog("RAW0: Get Data in original format", 1, 20000)) << kte.log().constData();
  kteE2ePacer pace;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(caster.write(jav.epochs(i, i + 1)));
    pace.next();
  }
  ASSERT_TRUE(QDir(kte.rinexDir()).removeRecursively());
  // A chunk into the void, said once; then the directory is back.
  ASSERT_TRUE(caster.write(jav.epochs(3, 4)));
  ASSERT_TRUE(kte.waitForLog("RAW0: Cannot write raw file ", 1, 10000)) << kte.log().constData();
  ASSERT_TRUE(QDir(kte.path("")).mkdir("rinex"));
  QByteArray after;
  for (int i = 5; i < 10; ++i) {
    ASSERT_TRUE(caster.write(jav.epochs(i, i + 1)));
    after += jav.epochs(i, i + 1);
    pace.next();
  }
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] {
        const QStringList now = QDir(kte.rinexDir()).entryList(QDir::Files);
        return now.size() == 1 && kteE2eFileBytes(kte.rinexDir() + "/" + now[0]) == after;
      },
      10000))
      << kte.log().constData();
  const QByteArray log = kte.log();
  EXPECT_EQ(linesWith(log, "RAW0: Cannot write raw file "), 1) << log.constData();
  EXPECT_EQ(linesWith(log, ": No such file or directory; the stream's bytes are lost until it can be written again"), 1)
      << log.constData();
  EXPECT_EQ(linesWith(log, "RAW0: Raw file "), 1) << log.constData();
  EXPECT_EQ(linesWith(log, "/RAW0_110115 written again\n"), 1) << log.constData();
  expectStillRunningAndStopsCleanly();
}

// The ASCII file on a disk that fills up: whole seconds only, no NUL bytes, the reason named
// once; once there is room again the seconds go on.
TEST_F(DataFaults, AFullDiskLeavesTheAsciiFileWholeAndNamesTheReason) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting a small file system needs root";
  }
  QTemporaryDir disk;
  ASSERT_TRUE(disk.isValid());
  ASSERT_EQ(QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", disk.path()}), 0);
  struct Unmount {
    QString path;
    ~Unmount() { QProcess::execute("umount", {path}); }
  } unmount{disk.path()};
  {
    QFile filler(disk.path() + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    filler.write(QByteArray(48 * 1024, 'f'));
  }
  // The run's ASCII file is a link to a file on the small disk.
  ASSERT_TRUE(QFile::link(disk.path() + "/sync.txt", kte.asciiFile()));
  const QString out = kte.asciiFile();
  kteStr2str caster("JAV0");
  ASSERT_TRUE(caster.start());
  kte.setRinex(false);
  kte.start({caster.entry("RTCM_3.0")});
  ASSERT_TRUE(kte.waitForLog("JAV0: Get Data in RTCM 3.0 format", 1, 20000)) << kte.log().constData();
  kteE2ePacer pace;
  int i = 0;
  for (; i < 60 && kte.logCount("cannot write output file") == 0; ++i) {
    ASSERT_TRUE(caster.write(jav.epochs(i, i + 1)));
    pace.next();
  }
  ASSERT_EQ(kte.logCount("cannot write output file"), 1) << kte.log().constData();
  QString problem;
  const QByteArray full = kteE2eFileBytes(out);
  EXPECT_FALSE(full.contains('\0'));
  const std::vector<kteE2eSecond> kept = kteE2eParseAscii(full, problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  ASSERT_GT(kept.size(), 3u);

  ASSERT_TRUE(QFile::remove(disk.path() + "/filler"));
  for (const int end = i + 8; i < end; ++i) {
    ASSERT_TRUE(caster.write(jav.epochs(i, i + 1)));
    pace.next();
  }
  ASSERT_TRUE(kte.waitForLog(" written again", 1, 10000)) << kte.log().constData();
  const QByteArray log = kte.log();
  EXPECT_EQ(
      linesWith(log, "kteSynchroniser: cannot write output file " + out.toLocal8Bit() + ": No space left on device; "),
      1)
      << log.constData();
  EXPECT_EQ(linesWith(log, "Unknown error"), 0);
  const QByteArray after = kteE2eFileBytes(out);
  EXPECT_FALSE(after.contains('\0'));
  const std::vector<kteE2eSecond> all = kteE2eParseAscii(after, problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  EXPECT_GT(all.size(), kept.size());
  // Each second is one the synchroniser released, whole: those refused are missing, none is cut.
  std::vector<std::pair<QByteArray, Observation>> arrivals;
  kteE2eArrive(arrivals, "JAV0", jav.decode(0, i));
  std::map<qint64, kteE2eSecond> expected;
  for (const kteE2eSecond& s : kteE2eReleased(arrivals, 2)) expected[s.front().key()] = s;
  for (const kteE2eSecond& s : all) {
    ASSERT_TRUE(expected.count(s.front().key()));
    EXPECT_EQ(kteE2eDifference({s}, {expected[s.front().key()]}).toStdString(), "");
  }
  expectStillRunningAndStopsCleanly();
}

// Thirty-two binary clients that connect and never read hold the port's places for 30 s, not
// for minutes: then they are cut off (said once a minute) and a new client is served. The port
// listens where outBind says.
TEST_F(DataFaults, BinaryClientsThatNeverReadAreCutOffAfterThirtySeconds) {
  kteStr2str caster("JAV0");
  ASSERT_TRUE(caster.start());
  const quint16 outPort = kteE2eFreePort();
  kte.setRinex(false);
  kte.set("outBind", "127.0.0.1");
  kte.start({caster.entry("RTCM_3.0")}, "15 min", outPort);
  // Thirty-two clients that take a kilobyte and then nothing; the first tries until KTE listens.
  std::vector<int> sleepers;
  for (int c = 0; c < 32; ++c) {
    int s = -1;
    ASSERT_TRUE(kteTestCaster::waitFor(
        [&] {
          if (s >= 0) ::close(s);
          s = ::socket(AF_INET, SOCK_STREAM, 0);
          const int window = 1024;
          ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_port = htons(outPort);
          to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          return ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        },
        15000));
    sleepers.push_back(s);
  }
  // Another loopback address reaches a port on every interface, not one bound to 127.0.0.1.
  QTcpSocket elsewhere;
  elsewhere.connectToHost("127.0.0.2", outPort);
  EXPECT_FALSE(elsewhere.waitForConnected(3000));

  ASSERT_TRUE(kte.waitForLog("JAV0: Get Data in RTCM 3.0 format", 1, 20000)) << kte.log().constData();
  kteE2ePacer pace;
  int i = 0;
  long early = 0;
  QTcpSocket late;
  QByteArray feed;
  bool served = false;
  for (; i < jav.count() && !served; ++i) {
    ASSERT_TRUE(caster.write(jav.epochs(i, i + 1)));
    pace.next();
    if (i == 5) early = kte.rssKb();
    if (i >= 10 && late.state() != QAbstractSocket::ConnectedState) {
      late.abort();
      late.connectToHost("127.0.0.1", outPort);
      late.waitForConnected(500);
    }
    if (late.state() == QAbstractSocket::ConnectedState) feed += late.readAll();
    served = feed.count('C') > 3 && feed.startsWith('A');
  }
  const long lateRss = kte.rssKb();
  ASSERT_TRUE(served) << kte.log().constData();
  std::cout << "a new client served after " << i << " s" << std::endl;
  EXPECT_LT(i, 60);
  const QByteArray log = kte.log();
  EXPECT_EQ(linesWith(log, "kteSynchroniser: binary output has 32 clients, further connections refused"), 1)
      << log.constData();
  EXPECT_EQ(linesWith(log, " bytes not taken (no whole second taken in 30 s)"), 1) << log.constData();
  for (int s : sleepers) ::close(s);
  expectStillRunningAndStopsCleanly();
  kteE2eExpectFlatMemory(early, lateRss);
}

// A hand-written password with a "/" of its own reaches its caster whole; no part of it is in
// the log, the outputs or a file name, and an entry that cannot be read is named without it.
TEST_F(DataFaults, APasswordWithASlashNeverReachesTheLog) {
  kteTestCaster caster;
  caster.setReply("/PWA0", kteTestCasterReply::stream(jav.epochs(0, 20), 330, 1000));
  const QString port = QString::number(caster.port());
  kte.start({"//user:sec/ret1@127.0.0.1:" + port + "/PWA0 RTCM_3.0 50.09 8.66 no",
             "//user:sec/ret2@127.0.0.1:" + port + "x/PWB0 RTCM_3.0 50.09 8.66 no"});
  ASSERT_TRUE(kte.waitForLog("PWA0: Get Data in RTCM 3.0 format", 1, 20000)) << kte.log().constData();
  std::vector<std::pair<QByteArray, Observation>> arrivals;
  kteE2eArrive(arrivals, "PWA0", jav.decode(0, 20));
  expectAscii(arrivals);
  EXPECT_TRUE(
      caster.requests().value(0).bytes.contains("Authorization: Basic " + QByteArray("user:sec/ret1").toBase64()));
  expectStillRunningAndStopsCleanly();

  const QByteArray log = kte.log();
  EXPECT_EQ(linesWith(log,
                      "ktePipeline: entry 2 (mountpoint PWB0) is not started: its port is not a number from 1 "
                      "to 65535"),
            1)
      << log.constData();
  for (const QByteArray& secret : {QByteArray("ret1"), QByteArray("ret2"), QByteArray("sec/")}) {
    EXPECT_FALSE(log.contains(secret)) << log.constData();
    EXPECT_FALSE(kteE2eFileBytes(kte.asciiFile()).contains(secret));
    for (const QString& file : QDir(kte.rinexDir()).entryList(QDir::Files)) {
      EXPECT_FALSE(file.contains(QString::fromLatin1(secret))) << file.toStdString();
      EXPECT_FALSE(kteE2eFileBytes(kte.rinexDir() + "/" + file).contains(secret)) << file.toStdString();
    }
  }
  EXPECT_EQ(QDir(kte.rinexDir()).entryList(QDir::Files), QStringList{"PWA0015C15.11O"});
}

// Two casters (one host by two names) whose source-tables are 30 MiB each: the RINEX writers
// read them for the streams' public skeletons one after the other, and the program keeps neither:
// memory after the second is what it was after the first.
TEST_F(DataFaults, HugeSourceTablesAreNotKeptForTheRun) {
  QByteArray table =
      "STR;JAV0;Javad;RTCM 3;1004(1);2;GPS;TESTNET;DEU;50.0;8.6;0;0;JPS;none;B;N;9600;x\r\n"
      "STR;JAV1;Javad;RTCM 3;1004(1);2;GPS;TESTNET;DEU;50.0;8.6;0;0;JPS;none;B;N;9600;x\r\n"
      "NET;TESTNET;Test;B;N;http://127.0.0.1;http://127.0.0.1:9/skl;http://127.0.0.1;none\r\n";
  for (int i = 0; table.size() < 30 * 1024 * 1024; ++i) {
    table += "STR;M" + QByteArray::number(i) + ";" + QByteArray(200, 'i') + ";RTCM 3;" + QByteArray(60, 'd') +
             ";2;GPS;NET" + QByteArray::number(i % 7) + ";DEU;50.0;8.6;0;0;" + QByteArray(40, 'r') +
             ";none;B;N;9600;x\r\n";
  }
  kteTestCaster caster;
  caster.setSourceTable(table);
  caster.setReply("/JAV0", kteTestCasterReply::stream(jav.epochs(0, 40), 330, 500));
  // The second stream's first epoch, and with it the second table, comes once the first is done.
  kteTestCasterReply later = kteTestCasterReply::stream(jav.epochs(0, 40), 330, 500);
  later.delayMs = 12000;
  caster.setReply("/JAV1", later);
  kte.start({caster.entry("JAV0", "RTCM_3.0"),
             "//user:pass@localhost:" + QString::number(caster.port()) + "/JAV1 RTCM_3.0 50.09 8.66 no"});
  ASSERT_TRUE(kte.waitForLog("JAV1: Get Data in RTCM 3.0 format", 1, 20000)) << kte.log().constData();
  // A header is written once the skeleton look-up, and with it the table, is done.
  auto headerWritten = [&](const QString& station) {
    const QStringList files = QDir(kte.rinexDir()).entryList({station + "*"}, QDir::Files);
    return files.size() == 1 && kteE2eFileBytes(kte.rinexDir() + "/" + files[0]).contains("END OF HEADER");
  };
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return headerWritten("JAV0"); }, 20000)) << kte.log().constData();
  ASSERT_EQ(caster.connectionCount("/"), 1);
  const long early = kte.rssKb();
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return headerWritten("JAV1"); }, 30000)) << kte.log().constData();
  ASSERT_EQ(caster.connectionCount("/"), 2);
  const long late = kte.rssKb();
  expectStillRunningAndStopsCleanly();
  kteE2eExpectFlatMemory(early, late);
}

// A network whose skeleton server accepts and then says nothing: each RINEX writer waits for it
// beside the worker, with its epochs held, while the streams of that worker go on into the ASCII
// file; once the wait is over the epochs held go into the RINEX files.
TEST_F(DataFaults, ASilentSkeletonServerHoldsNoStreamOfTheWorker) {
  QTcpServer silent;  // accepts (the system does), reads nothing, answers nothing
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  const QByteArray skeletons = "http://127.0.0.1:" + QByteArray::number(silent.serverPort()) + "/skl";
  kteTestCaster caster;
  caster.setSourceTable(
      "STR;JAV0;Javad;RTCM 3;1004(1);2;GPS;TESTNET;DEU;50.0;8.6;0;0;JPS;none;B;N;9600;x\r\n"
      "STR;JAV1;Javad;RTCM 3;1004(1);2;GPS;TESTNET;DEU;50.0;8.6;0;0;JPS;none;B;N;9600;x\r\n"
      "NET;TESTNET;Test;B;N;http://127.0.0.1;" +
      skeletons + ";http://127.0.0.1;none\r\n");
  caster.setReply("/JAV0", kteTestCasterReply::stream(jav.bytes, 330, 100));
  caster.setReply("/JAV1", kteTestCasterReply::stream(jav.bytes, 330, 100));
  kte.set("streamWorkers", 1);  // both streams on one worker
  kte.start({caster.entry("JAV0", "RTCM_3.0"), caster.entry("JAV1", "RTCM_3.0")});
  ASSERT_TRUE(silent.waitForNewConnection(30000)) << kte.log().constData();
  QTcpSocket* download = silent.nextPendingConnection();
  ASSERT_NE(download, nullptr);
  QString problem;
  const size_t before = kteE2eParseAscii(kteE2eFileBytes(kte.asciiFile()), problem).size();
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] { return kteE2eParseAscii(kteE2eFileBytes(kte.asciiFile()), problem).size() >= before + 5; }, 30000))
      << kte.log().constData();
  // The seconds came while the download still waited for its answer.
  EXPECT_FALSE(download->waitForDisconnected(1)) << kte.log().constData();
  EXPECT_EQ(QDir(kte.rinexDir()).entryList(QDir::Files), QStringList()) << "no header before the wait ends";
  // The wait ends with the writer's time-out: the held epochs open the file with the default header.
  auto epochLines = [&](const QString& station) {
    const QStringList files = QDir(kte.rinexDir()).entryList({station + "*"}, QDir::Files);
    return files.size() == 1 ? kteE2eFileBytes(kte.rinexDir() + "/" + files[0]).count("0000000  0 ") : qsizetype(0);
  };
  // Every second the ASCII file had while the download waited is in the file, none lost.
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return epochLines("JAV0") >= qsizetype(before + 5); }, 40000))
      << kte.log().constData() << "epochs in the RINEX file: " << epochLines("JAV0") << ", seconds before: " << before;
  expectStillRunningAndStopsCleanly();
  delete download;
}

// An RTCM 2 stream of 40 MB of zeros at full speed, then real messages: memory stays flat
// and the messages after the zeros are read.
TEST_F(DataFaults, AnRtcm2StreamOfZerosDoesNotGrowTheProgram) {
  const kteE2eStream glo = kteE2eStream::load("testglo.rtcm2", kteE2eStream::Rtcm2);
  const int from = glo.indexOf(kteE2eKey("2011-01-15 02:13:55"));
  const int to = glo.indexOf(kteE2eKey("2011-01-15 02:14:20"));
  kteTestCaster caster;
  const QByteArray body = QByteArray(40 * 1024 * 1024, '\0') + glo.epochs(from, to);
  caster.setReply("/GLO0", kteTestCasterReply::stream(body, 512 * 1024, 10));
  kte.setRinex(false);
  kte.start({caster.entry("GLO0", "RTCM_2.3")});
  ASSERT_TRUE(kte.waitForLog("GLO0: Get Data in RTCM 2.x format", 1, 20000)) << kte.log().constData();
  const long early = kte.rssKb();
  std::vector<std::pair<QByteArray, Observation>> arrivals;
  kteE2eArrive(arrivals, "GLO0", glo.decode(from, to));
  expectAscii(arrivals);
  const long late = kte.rssKb();
  expectStillRunningAndStopsCleanly();
  kteE2eExpectFlatMemory(early, late);
}

// Ten GPS epochs of RTCM 2 and one stray GLONASS message after the fifth: all ten reach the
// outputs and the RINEX file, as the independent decoder reads them.
TEST_F(DataFaults, OneGlonassMessageDoesNotSwallowTheLaterGpsEpochs) {
  kteRtcm2Encoder tx;
  tx.filler(true);
  std::vector<QByteArray> epochs;
  for (int e = 0; e < 10; ++e) {
    const std::size_t start = tx.bytes.size();
    const int zCount = 1400 + 5 * e;  // 02:14:00 + 3 s * e, in 0.6 s
    for (int type : {19, 18}) {
      for (bool l2 : {false, true}) {
        std::vector<kteRtcm2Encoder::Sat> sats;
        for (int id : {4, 9, 17}) {
          // Ranges in 0.02 m, phases in 1/256 cycle with the stream's opposite sign.
          const int64_t value = type == 19 ? std::llround((2.2e7 + id * 1000.0 + e + (l2 ? 3.0 : 0.0)) / 0.02)
                                           : -std::llround((100.5 + id + e) * 256.0);
          sats.push_back({id, false, l2, value});
        }
        if (type == 19) {
          tx.type19(zCount, l2, 0, sats);
        } else {
          tx.type18(zCount, l2, 0, sats);
        }
      }
    }
    if (e == 4) {
      tx.type18(zCount, false, 0, {{5, true, false, -256 * 1000}});
    }
    epochs.emplace_back(tx.bytes.data() + start, tx.bytes.size() - start);
  }
  kteStr2str caster("GLO0");
  ASSERT_TRUE(caster.start());
  kte.start({caster.entry("RTCM_2.3")}, "15 min", 0, "2011-01-15 02:16:00");
  ASSERT_TRUE(kte.waitForLog("GLO0: Get Data in RTCM 2.x format", 1, 20000)) << kte.log().constData();
  ASSERT_TRUE(caster.write(QByteArray(tx.bytes.data(), 5)));  // the filler word
  kteE2ePacer pace;
  for (const QByteArray& e : epochs) {
    ASSERT_TRUE(caster.write(e));
    pace.next();
  }
  // Nine seconds out while it runs (the last waits for a newer one); at the stop the last is
  // released too, and the ASCII and RINEX files have all ten.
  QString problem;
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] { return kteE2eParseAscii(kteE2eFileBytes(kte.asciiFile()), problem).size() >= 9; }, 20000))
      << kte.log().constData();
  expectStillRunningAndStopsCleanly();
  const std::vector<kteE2eSecond> ascii = kteE2eParseAscii(kteE2eFileBytes(kte.asciiFile()), problem);
  EXPECT_EQ(ascii.size(), 10u);
  const QStringList files = rinexFiles(kte.rinexDir());
  ASSERT_EQ(files.size(), 1);
  QString why;
  const std::vector<Epoch> read = readAll(files, kte.path(""), why);
  ASSERT_TRUE(why.isEmpty()) << why.toStdString();
  EXPECT_EQ(read.size(), 10u);
}

// RTCM 3 junk full of false frame starts (20 MB of 0xD3 0x03 0xFF ..., then 20 MB of 0xD3)
// ahead of the stream: read through at once, memory flat, no frame after it lost.
TEST_F(DataFaults, RtcmThreeJunkOfFalseFrameStartsIsReadThroughWithoutLoss) {
  QByteArray junk;
  junk.reserve(40 * 1024 * 1024);
  while (junk.size() < 20 * 1024 * 1024) junk += "\xD3\x03\xFF";
  junk += QByteArray(20 * 1024 * 1024, '\xD3');
  kteTestCaster caster;
  caster.setReply("/JAV0", kteTestCasterReply::stream(junk + jav.epochs(0, 30), 1024 * 1024, 10));
  kte.setRinex(false);
  kte.start({caster.entry("JAV0", "RTCM_3.0")});
  ASSERT_TRUE(kte.waitForLog("JAV0: Get Data in RTCM 3.0 format", 1, 20000)) << kte.log().constData();
  const long early = kte.rssKb();
  std::vector<std::pair<QByteArray, Observation>> arrivals;
  kteE2eArrive(arrivals, "JAV0", jav.decode(0, 30));
  expectAscii(arrivals);
  const long late = kte.rssKb();
  expectStillRunningAndStopsCleanly();
  kteE2eExpectFlatMemory(early, late);
}

}  // namespace
