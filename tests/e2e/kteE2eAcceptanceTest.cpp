// The whole program as an operator runs it: "kte -nw" retrieving an RTCM 2, an RTCM 3 and a raw
// stream at once from real casters (Debian's rtklib str2str) on loopback, fed the recorded
// streams an epoch every tenth of a second (ten times their recorded pace: the synchroniser and
// the RINEX writer go by the records' own times, and every record stays within the 600 s the
// program accepts around its clock), under the recording's date.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTcpSocket>
#include <csignal>

#include "kteE2eFaketime.h"
#include "kteE2eHarness.h"
#include "kteHttpGet.h"
#include "kteStr2str.h"
#include "kteTestCaster.h"
#include "kteTestEnv.h"

using namespace kteE2eRinex;

namespace {

TEST(Acceptance, ThreeStreamsFromRealCastersReachTheSynchronisedOutputsRinexAndTheRawFile) {
  if (!kteStr2str::available() || !kteE2eFaketime::available()) {
    GTEST_SKIP() << "str2str (rtklib) or libfaketime is not installed";
  }
  const kteE2eStream glo = kteE2eStream::load("testglo.rtcm2", kteE2eStream::Rtcm2);
  const kteE2eStream jav = kteE2eStream::load("javad.rtcm3", kteE2eStream::Rtcm3);
  ASSERT_EQ(jav.count(), 129);
  ASSERT_GT(glo.count(), 150);
  // Forty seconds of the RTCM 2 recording, across the quarter hour at 02:15 (two RINEX files),
  // then all of the RTCM 3 recording: the older stream first, as the synchroniser releases
  // seconds in observation time.
  const int gloFrom = glo.indexOf(kteE2eKey("2011-01-15 02:14:40"));
  const int gloTo = glo.indexOf(kteE2eKey("2011-01-15 02:15:20"));
  ASSERT_GE(gloTo - gloFrom, 35);
  const QByteArray raw = kteE2eFileBytes(kteTestEnv::dataFile("oemv.rtcm3"));
  const int ticks = (gloTo - gloFrom) + jav.count();
  const qsizetype rawPiece = raw.size() / ticks + 1;

  kteStr2str gloCaster("GLO0"), javCaster("JAV0"), rawCaster("RAW0");
  ASSERT_TRUE(gloCaster.start() && javCaster.start() && rawCaster.start());
  kteE2eKte kte;
  const quint16 outPort = kteE2eFreePort();
  const quint16 statusPort = kteE2eFreePort();
  kte.set("statusPort", statusPort);
  kte.start({gloCaster.entry("RTCM_2.3"), javCaster.entry("RTCM_3.0"), rawCaster.entry("ZERO")}, "15 min", outPort);

  QTcpSocket client;
  ASSERT_TRUE(kteE2eConnectFeed(client, outPort));
  ASSERT_TRUE(kte.waitForLog("GLO0: Get Data in RTCM 2.x format", 1, 20000)) << kte.log().constData();
  ASSERT_TRUE(kte.waitForLog("JAV0: Get Data in RTCM 3.0 format", 1, 20000)) << kte.log().constData();
  ASSERT_TRUE(kte.waitForLog("RAW0: Get Data in original format", 1, 20000)) << kte.log().constData();

  // What KTE's decoders make of the bytes sent, in the order they reached the synchroniser.
  const std::vector<Observation> gloRecords = glo.decode(gloFrom, gloTo);
  const std::vector<Observation> javRecords = jav.decode(0, jav.count());

  const int tickMs = 100;
  kteE2ePacer pace;
  QByteArray rawSent;
  auto sendRaw = [&] {
    const QByteArray piece = raw.mid(rawSent.size(), rawPiece);
    if (!piece.isEmpty()) {
      ASSERT_TRUE(rawCaster.write(piece));
      rawSent += piece;
    }
  };
  for (int i = gloFrom; i < gloTo; ++i) {
    ASSERT_TRUE(gloCaster.write(glo.epochs(i, i + 1)));
    sendRaw();
    pace.next(tickMs);
  }
  // The RTCM 3 stream starts once the RTCM 2 stream's thread has handed on all its records, so
  // that they reach the synchroniser first, as the released seconds below assume.
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] {
        return kteE2eStreamIn(kteHttpGet(statusPort, "/status", 2000).body, "GLO0")["records"].toDouble() >=
               double(gloRecords.size());
      },
      20000))
      << kte.log().constData();
  for (int i = 0; i < jav.count(); ++i) {
    ASSERT_TRUE(javCaster.write(jav.epochs(i, i + 1)));
    sendRaw();
    pace.next(tickMs);
  }
  ASSERT_EQ(rawSent, raw);

  std::vector<std::pair<QByteArray, Observation>> arrivals;
  kteE2eArrive(arrivals, "GLO0", gloRecords);
  kteE2eArrive(arrivals, "JAV0", javRecords);
  const std::vector<kteE2eSecond> released = kteE2eReleased(arrivals, 2);
  ASSERT_GT(released.size(), 150u);

  QString problem;
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] { return kteE2eParseAscii(kteE2eFileBytes(kte.asciiFile()), problem).size() >= released.size(); }, 20000))
      << kte.log().constData();
  const QString rawFile = kte.rinexDir() + "/RAW0_110115";
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return kteE2eFileBytes(rawFile).size() >= raw.size(); }, 10000));

  const qint64 stopMs = kte.signalAndWait(SIGTERM);
  ASSERT_GE(stopMs, 0) << "KTE did not end on SIGTERM";
  EXPECT_LT(stopMs, 5000);
  EXPECT_EQ(kte.process().process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(kte.process().exitCode(), 0);
  kteTestCaster::waitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 5000);
  const QByteArray feed = client.readAll();

  // The ASCII file: every second of both decoded streams, each record as decoded; the last two,
  // held for newer records when the signal came, released by the stop.
  const std::vector<kteE2eSecond> ascii = kteE2eParseAscii(kteE2eFileBytes(kte.asciiFile()), problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  EXPECT_EQ(kteE2eDifference(ascii, kteE2eReleased(arrivals, 0)).toStdString(), "");
  // The binary feed carries the same records, second by second.
  const std::vector<kteE2eSecond> binary = kteE2eParseBinary(feed, problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  EXPECT_EQ(kteE2eDifference(binary, ascii).toStdString(), "");
  int gloSeconds = 0, javSeconds = 0;
  for (const kteE2eSecond& s : ascii) {
    (s.front().station == "GLO0" ? gloSeconds : javSeconds)++;
  }
  EXPECT_GE(gloSeconds, 35);
  EXPECT_EQ(javSeconds, 129);

  // RINEX: the files of each stream's intervals, read back by convbin with every epoch sent. The
  // last of each stream, which the writer held until a later one would arrive, went into the
  // stream's open file when KTE ended.
  const QStringList files = rinexFiles(kte.rinexDir());
  QStringList names;
  for (const QString& f : files) names << QFileInfo(f).fileName();
  EXPECT_EQ(names.join(' ').toStdString(), "GLO0015C00.11O GLO0015C15.11O JAV0015C15.11O");
  auto checkRinex = [&](const std::vector<Observation>& records, const QStringList& streamFiles) {
    Expected expected;
    for (const Observation& obs : records) expected.add(obs);
    QString why;
    const std::vector<Epoch> read = readAll(streamFiles, kte.path(""), why);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    EXPECT_EQ(compare(expected, read).toStdString(), "");
  };
  checkRinex(gloRecords, files.filter("/GLO0"));
  checkRinex(javRecords, files.filter("/JAV0"));

  // The raw file holds the raw stream's bytes, nothing else.
  EXPECT_EQ(kteE2eFileBytes(rawFile), raw);

  const QByteArray log = kte.log();
  EXPECT_FALSE(log.contains("Wrong observation epoch")) << log.constData();
  EXPECT_FALSE(log.contains("old epoch")) << log.constData();
  // The raw stream was fed throughout and never given up.
  EXPECT_FALSE(log.contains("RAW0: Data Timeout")) << log.constData();
  EXPECT_TRUE(log.endsWith('\n'));
}

}  // namespace
