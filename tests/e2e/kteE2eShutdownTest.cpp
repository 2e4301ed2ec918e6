// SIGINT and SIGTERM end a windowless KTE cleanly and at once, even with a stream blocked in
// its network wait: exit status 0, every file flushed and closed, nothing cut in half.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTcpSocket>
#include <csignal>
#include <iostream>

#include "kteE2eFaketime.h"
#include "kteE2eHarness.h"
#include "kteStr2str.h"
#include "kteTestCaster.h"

using namespace kteE2eRinex;

namespace {

class Shutdown : public ::testing::TestWithParam<int> {};

TEST_P(Shutdown, EndsAtOnceWithEveryFileComplete) {
  if (!kteStr2str::available() || !kteE2eFaketime::available()) {
    GTEST_SKIP() << "str2str (rtklib) or libfaketime is not installed";
  }
  const kteE2eStream jav = kteE2eStream::load("javad.rtcm3", kteE2eStream::Rtcm3);
  kteStr2str caster("JAV0");
  ASSERT_TRUE(caster.start());
  // A second stream whose caster accepts and then says nothing: its thread sits in its 20 s wait.
  kteTestCaster silent;
  silent.setReply("/SIL0", kteTestCasterReply::silence());
  kteE2eKte kte;
  const quint16 outPort = kteE2eFreePort();
  kte.start({caster.entry("RTCM_3.0"), silent.entry("SIL0", "RTCM_3.0")}, "15 min", outPort);
  QTcpSocket client;
  ASSERT_TRUE(kteE2eConnectFeed(client, outPort));
  ASSERT_TRUE(kte.waitForLog("JAV0: Get Data in RTCM 3.0 format", 1, 20000)) << kte.log().constData();
  ASSERT_TRUE(silent.waitForConnections("/SIL0", 1, 20000));

  kteE2ePacer pace;
  const int epochs = 10;
  for (int i = 0; i < epochs; ++i) {
    ASSERT_TRUE(caster.write(jav.epochs(i, i + 1)));
    pace.next();
  }
  const std::vector<Observation> records = jav.decode(0, epochs);
  std::vector<std::pair<QByteArray, Observation>> arrivals;
  kteE2eArrive(arrivals, "JAV0", records);
  const std::vector<kteE2eSecond> released = kteE2eReleased(arrivals, 2);
  QString problem;
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] { return kteE2eParseAscii(kteE2eFileBytes(kte.asciiFile()), problem).size() >= released.size(); }, 20000))
      << kte.log().constData();

  const qint64 ms = kte.signalAndWait(GetParam());
  ASSERT_GE(ms, 0) << "still running 5 s after the signal";
  EXPECT_LT(ms, 5000);
  std::cout << "ended " << ms << " ms after signal " << GetParam() << std::endl;
  EXPECT_EQ(kte.process().process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(kte.process().exitCode(), 0) << kte.output().constData();
  // No sanitizer or toolkit complaint on the way out.
  EXPECT_FALSE(kte.output().contains("ERROR")) << kte.output().constData();

  // The binary client was let go after the last whole second.
  kteTestCaster::waitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 5000);
  EXPECT_EQ(client.state(), QAbstractSocket::UnconnectedState);
  const std::vector<kteE2eSecond> binary = kteE2eParseBinary(client.readAll(), problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();

  const std::vector<kteE2eSecond> ascii = kteE2eParseAscii(kteE2eFileBytes(kte.asciiFile()), problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  // The seconds still held for late stations at the signal were released at the stop: the file
  // and the feed end with every second sent, as the RINEX file does.
  EXPECT_EQ(kteE2eDifference(ascii, kteE2eReleased(arrivals, 0)).toStdString(), "");
  EXPECT_EQ(kteE2eDifference(binary, ascii).toStdString(), "");

  const QByteArray log = kte.log();
  EXPECT_TRUE(log.endsWith('\n'));
  EXPECT_TRUE(log.contains("============ Start KTE ============"));

  // The RINEX file was closed whole: convbin reads every epoch, the last one too, which was
  // pending at the signal and written into the open file as the stream ended.
  Expected expected;
  for (const Observation& obs : records) expected.add(obs);
  const QStringList files = rinexFiles(kte.rinexDir());
  ASSERT_EQ(files.size(), 1);
  EXPECT_TRUE(files[0].endsWith("/JAV0015C15.11O"));
  const std::vector<Epoch> read = readAll(files, kte.path(""), problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  EXPECT_EQ(compare(expected, read).toStdString(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, Shutdown, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

}  // namespace
