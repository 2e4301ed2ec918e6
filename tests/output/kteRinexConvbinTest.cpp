// Files written by the RINEX writer, read back by an independent RINEX reader (Debian's rtklib
// convbin): every epoch found, every value where it was written.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <map>
#include <vector>

#include "RTCM2Decoder.h"
#include "RTCM3Decoder.h"
#include "kteClock.h"
#include "kteE2eFaketime.h"
#include "kteE2eRinex.h"
#include "kteProcess.h"
#include "kteRinexTest.h"
#include "kteTestCaster.h"
#include "kteTestEnv.h"
#include "kteUtils.h"

using namespace kteRinexTest;
using namespace kteE2eRinex;

namespace {

// A day's worth of variety in a few minutes: GPS and GLONASS, more than twelve satellites, missing
// observables, negative phases, fractional epochs, signal strengths out of the scale.
std::vector<Observation> constructedRecords() {
  std::vector<Observation> records;
  const QDate day(2011, 1, 15);
  for (int e = 0; e < 6; ++e) {
    const QTime time = QTime(2, 26, 50).addSecs(e * 2);
    // A receiver clock a little off the full second, as some stations deliver.
    const double fraction = e == 3 ? 0.04 : 0.0;
    for (int s = 0; s < 14; ++s) {
      const bool glonass = s >= 10;
      Observation obs = makeObs(glonass ? 'R' : 'G', glonass ? s - 8 : s * 3 + 1, day, time, fraction);
      obs.C1 = 20000000.0 + 1234.567 * s + e * 0.25;
      obs.P1 = obs.C1 + 1.111;
      obs.P2 = s == 4 ? 0.0 : obs.C1 + 3.333;
      obs.C2 = s % 5 == 0 ? obs.C1 + 2.222 : 0.0;
      obs.L1 = (s == 7 ? -1.0 : 1.0) * (105000000.0 + 987.654 * s + e);
      obs.L2 = s == 4 ? 0.0 : 81000000.0 + 543.21 * s + e;
      obs.S1 = 40.0 + s * 0.25;
      obs.S2 = s == 4 ? 0.0 : 30.0 + s * 0.5;
      obs.SNR1 = s == 2 ? 12 : s % 10;
      obs.SNR2 = s == 3 ? -1 : (s + 3) % 10;
      records.push_back(obs);
    }
  }
  return records;
}

class RinexReadBack : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    if (qEnvironmentVariableIsSet("KTE_KEEP")) dir.setAutoRemove(false);
  }
  void TearDown() override { kteClock::reset(); }
  QString rinexDir() const { return dir.path() + "/rinex"; }
  QString outDir() const { return dir.path(); }
  // Hands the constructed records to a writer of station WTZR0 as its stream thread would, and
  // ends the writer: the last epoch, still pending then, goes into its open file as it ends.
  Expected writeConstructedRecords() {
    Expected expected;
    kteRinex rnx("WTZR0", QUrl("//127.0.0.1:1/WTZR0"), "RTCM_3.0", "", "", "no", kteOptions::load());
    for (const Observation& obs : constructedRecords()) {
      expected.add(obs);
      handOver(rnx, obs);
    }
    return expected;
  }
  QTemporaryDir dir;
};

TEST_F(RinexReadBack, ConvbinReadsEveryValueOfConstructedRecordsAcrossFiles) {
  ASSERT_TRUE(QDir(dir.path()).mkdir("rinex"));
  setSettings(rinexDir(), "1 min");
  Expected expected;
  {
    kteRinex rnx("WTZR0", QUrl("//127.0.0.1:1/WTZR0"), "RTCM_3.0", "49.14", "12.88", "yes", kteOptions::load());
    for (const Observation& obs : constructedRecords()) {
      expected.add(obs);
      handOver(rnx, obs);
    }
    // The last epoch opens the file of minute 27, which an ending writer would not do: a record
    // of minute 28 pushes it out. That record itself needs a file of its own and is not written.
    handOver(rnx, makeObs('G', 1, QDate(2011, 1, 15), QTime(2, 28, 0)));
  }
  const QStringList files = rinexFiles(rinexDir());
  ASSERT_EQ(files.size(), 2);  // minute 26 and minute 27
  QString problem;
  const std::vector<Epoch> read = readAll(files, outDir(), problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  EXPECT_EQ(compare(expected, read).toStdString(), "");
}

TEST_F(RinexReadBack, ConvbinReadsAFileWithAPersonalSkeletonHeader) {
  ASSERT_TRUE(QDir(dir.path()).mkdir("rinex"));
  setSettings(rinexDir(), "1 day");
  QFile::copy(kteTestEnv::dataFile("rinex/WTZR.SKL"), rinexDir() + "/WTZR.SKL");
  const Expected expected = writeConstructedRecords();
  const QStringList files = rinexFiles(rinexDir());
  ASSERT_EQ(files.size(), 1);
  QString problem;
  const std::vector<Epoch> read = readAll(files, outDir(), problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  EXPECT_EQ(compare(expected, read).toStdString(), "");
  // The skeleton's station data reached the reader.
  EXPECT_TRUE(fileText(outDir() + "/" + QFileInfo(files[0]).fileName() + ".conv").contains("WTZR"));
}

// The check above must be able to fail: convbin reads a file whose columns slipped without a
// word, so only the values read back tell.
TEST_F(RinexReadBack, AShiftedColumnIsCaught) {
  ASSERT_TRUE(QDir(dir.path()).mkdir("rinex"));
  setSettings(rinexDir(), "1 day");
  const Expected expected = writeConstructedRecords();
  const QStringList files = rinexFiles(rinexDir());
  ASSERT_EQ(files.size(), 1);
  // A signal strength of two digits on the first data line, as an unguarded writer would put it.
  QStringList lines = fileLines(files[0]);
  const int firstData = int(lines.indexOf(QRegularExpression(".*END OF HEADER.*"))) + 2;
  lines[firstData] = lines[firstData].left(79) + "12";
  lines[firstData + 1] = lines[firstData + 1].left(15) + "12" + lines[firstData + 1].mid(16);
  QFile bad(files[0]);
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
  bad.write((lines.join('\n') + '\n').toLatin1());
  bad.close();
  QString problem;
  const std::vector<Epoch> read = readAll(files, outDir(), problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  const QString difference = compare(expected, read);
  EXPECT_TRUE(difference.startsWith("epoch 0 G01 ")) << difference.toStdString();
}

// A real recorded stream decoded by KTE's own decoder and handed to the writer in chunks as the
// stream thread would; convbin must read back every epoch and every decoded value.
void decodeAndCompare(kteDecoder& decoder, const QString& fixture, const QByteArray& format, const QString& rinexDir,
                      const QString& outDir, int expectedEpochs) {
  QFile in(kteTestEnv::dataFile(fixture));
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  QByteArray bytes = in.readAll();
  Expected expected;
  int records = 0;
  {
    kteRinex rnx("FIXT0", QUrl("//127.0.0.1:1/FIXT0"), format, "", "", "no", kteOptions::load());
    for (int pos = 0; pos < bytes.size(); pos += 97) {
      decoder.Decode(bytes.data() + pos, int(std::min<qsizetype>(97, bytes.size() - pos)));
      for (Observation& obs : decoder.obsList) {
        expected.add(obs);
        handOver(rnx, obs);
        ++records;
      }
      decoder.obsList.clear();
    }
    // The stream ends here: its last epoch, still pending, goes into the open file as the writer
    // ends, as when the stream is stopped.
    ASSERT_GT(records, 0) << "the decoder delivered no records from " << fixture.toStdString();
  }
  if (expectedEpochs > 0) {
    EXPECT_EQ(int(expected.epochs.size()), expectedEpochs);
  }
  QString problem;
  const std::vector<Epoch> read = readAll(rinexFiles(rinexDir), outDir, problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  EXPECT_EQ(compare(expected, read).toStdString(), "");
}

TEST_F(RinexReadBack, ConvbinReadsWhatKteDecodedFromTheRecordedRtcm3Stream) {
  ASSERT_TRUE(QDir(dir.path()).mkdir("rinex"));
  setSettings(rinexDir(), "1 min");
  kteClock::setFixed(QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC));
  RTCM3Decoder decoder;
  decodeAndCompare(decoder, "javad.rtcm3", "RTCM_3.0", rinexDir(), outDir(), 129);
  EXPECT_EQ(rinexFiles(rinexDir()).size(), 3);  // minutes 26, 27 and 28
}

// The same files against convbin's own decoding of the same bytes into RINEX 2.11.
TEST_F(RinexReadBack, KtesRinex2FilesOfTheRecordedRtcm3StreamHoldWhatThePeerDecodes) {
  ASSERT_TRUE(QDir(dir.path()).mkdir("rinex"));
  setSettings(rinexDir(), "1 min");
  kteClock::setFixed(QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC));
  RTCM3Decoder decoder;
  decodeAndCompare(decoder, "javad.rtcm3", "RTCM_3.0", rinexDir(), outDir(), 129);
  QString problem;
  const std::vector<Epoch> mine = readAll(rinexFiles(rinexDir()), outDir(), problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  const std::vector<Epoch> peer = convbinFromRtcm3(kteTestEnv::dataFile("javad.rtcm3"), "2011/01/15 02:26:00", "2.11",
                                                   outDir() + "/peer.obs", problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  EXPECT_EQ(comparePeer(mine, peer, "GRS").toStdString(), "");
}

TEST_F(RinexReadBack, ConvbinReadsWhatKteDecodedFromTheRecordedRtcm2Stream) {
  ASSERT_TRUE(QDir(dir.path()).mkdir("rinex"));
  setSettings(rinexDir(), "1 min");
  kteClock::setFixed(QDateTime(QDate(2009, 12, 25), QTime(23, 14, 0), Qt::UTC));
  RTCM2Decoder decoder;
  decodeAndCompare(decoder, "testglo.rtcm2", "RTCM_2.3", rinexDir(), outDir(), 0);
  EXPECT_GE(rinexFiles(rinexDir()).size(), 3u);
}

// The whole program: "kte -nw" with rnxPath set, fed the recorded stream by a loopback caster
// under the recording's date, writes files convbin reads back with every kept epoch and value.
TEST_F(RinexReadBack, WindowlessKteWritesReadableFilesFromARecordedStream) {
  ASSERT_TRUE(QDir(dir.path()).mkdir("rinex"));
  QFile in(kteTestEnv::dataFile("javad.rtcm3"));
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QByteArray bytes = in.readAll();

  // What KTE decodes from it, kept by a sampling of 5 s: every kept epoch. (The recording's
  // last second, 02:28:51, is not kept; it pushes the last kept one out while KTE runs.)
  const int sampling = 5;
  Expected expected;
  {
    kteClock::setFixed(QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC));
    RTCM3Decoder decoder;
    QByteArray copy = bytes;
    decoder.Decode(copy.data(), int(copy.size()));
    for (Observation& obs : decoder.obsList) {
      const qint64 key = qint64(obs.gpsWeek) * 604800 + qint64(std::floor(obs.gpsSeconds + 0.5));
      if (key % sampling == 0) expected.add(obs);
    }
    decoder.obsList.clear();
    kteClock::reset();
  }
  ASSERT_GT(expected.epochs.size(), 20u);

  kteTestCaster caster;
  caster.setReply("/JAV0", kteTestCasterReply::stream(bytes, 2048, 20));
  kteProcess kte;
  kte.setSetting("mountPoints", QStringList{caster.entry("JAV0", "RTCM_3.0")});
  kte.setSetting("rnxPath", rinexDir());
  kte.setSetting("rnxIntr", "1 min");
  kte.setSetting("rnxSampl", sampling);
  kte.start({"-nw"}, kteE2eFaketime::wrapper("2011-01-15 02:26:40"));

  // The last kept epoch is on disk once the file of minute 28 holds it.
  const auto lastEpoch = expected.epochs.rbegin()->second.front();
  const QString lastLine = dateAndTimeFromGPSweek(lastEpoch.gpsWeek, lastEpoch.gpsSeconds).toString(" yy MM dd hh mm ");
  const bool complete = kteTestCaster::waitFor(
      [&] {
        for (const QString& f : rinexFiles(rinexDir())) {
          if (fileText(f).contains(lastLine + QString::asprintf("%10.7f", std::fmod(lastEpoch.gpsSeconds, 60.0))))
            return true;
        }
        return false;
      },
      60000);
  kte.process().terminate();
  EXPECT_TRUE(kte.waitForFinished(10000));
  ASSERT_TRUE(complete) << kte.process().readAll().toStdString();

  const QStringList files = rinexFiles(rinexDir());
  ASSERT_EQ(files.size(), 3);
  EXPECT_TRUE(files[0].endsWith("/JAV0015C26.11O"));
  QString problem;
  const std::vector<Epoch> read = readAll(files, outDir(), problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  EXPECT_EQ(compare(expected, read).toStdString(), "");
}

}  // namespace
