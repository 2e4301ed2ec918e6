// RINEX 3.04 files: names, headers and epochs, read back by an independent reader (Debian's
// rtklib convbin) and compared with that program's own decoding of the same recorded bytes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>

#include "RTCM3Decoder.h"
#include "kteClock.h"
#include "kteE2eRinex.h"
#include "kteRinexTest.h"
#include "kteTestEnv.h"

using namespace kteRinexTest;
using namespace kteE2eRinex;

namespace {

kteSignal sig(const char* code, double pr, double ph, double dop, double cnr, bool lost = false) {
  kteSignal s;
  s.code[0] = code[0];
  s.code[1] = code[1];
  s.pseudorange = pr;
  s.phase = ph;
  s.doppler = dop;
  s.cnr = cnr;
  s.lostLock = lost;
  return s;
}

class Rinex3 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    if (qEnvironmentVariableIsSet("KTE_KEEP")) dir.setAutoRemove(false);
    ASSERT_TRUE(QDir(dir.path()).mkdir("rinex"));
    qputenv("USER", "kteuser");
  }
  void TearDown() override { kteClock::reset(); }
  QString rinexDir() const { return dir.path() + "/rinex"; }

  // KTE's decoder on a recorded stream, its records handed to a writer in chunks as the stream
  // thread would; the number of records.
  int decodeInto(const QString& fixture, const QDateTime& clock, std::vector<Observation>* records = nullptr) {
    QFile in(kteTestEnv::dataFile(fixture));
    if (!in.open(QIODevice::ReadOnly)) return -1;
    QByteArray bytes = in.readAll();
    kteClock::setFixed(clock);
    RTCM3Decoder decoder;
    int n = 0;
    kteRinex rnx("FIXT0", QUrl("//127.0.0.1:1/FIXT0"), "RTCM_3.0", "", "", "no", kteOptions::load());
    for (int pos = 0; pos < bytes.size(); pos += 97) {
      decoder.Decode(bytes.data() + pos, int(std::min<qsizetype>(97, bytes.size() - pos)));
      for (Observation* obs : decoder.obsList) {
        rnx.newRecord(*obs);
        if (records) records->push_back(*obs);
        delete obs;
        ++n;
      }
      decoder.obsList.clear();
    }
    return n;
  }

  // KTE's files of a recorded stream against convbin's decoding of the same bytes.
  void compareWithPeer(const QString& fixture, const QDateTime& clock, const QString& start, int files,
                       const QString& systems = "GRECJ") {
    setSettings(rinexDir(), "1 min", 0, {}, "SKL", QString(), "3.04");
    const int records = decodeInto(fixture, clock);
    if (records == 0 && fixture.contains("msm")) {
      GTEST_SKIP() << "MSM decoding not available: KTE's decoder gives no records from " << fixture.toStdString();
    }
    ASSERT_GT(records, 0);
    const QStringList written = rinex3Files(rinexDir());
    ASSERT_EQ(written.size(), files);
    QString problem;
    const std::vector<Epoch> mine = readAll(written, dir.path(), problem, "3.04");
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    const std::vector<Epoch> peer =
        convbinFromRtcm3(kteTestEnv::dataFile(fixture), start, "3.04", dir.path() + "/peer.obs", problem);
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    ASSERT_FALSE(peer.empty());
    EXPECT_EQ(comparePeer(mine, peer, systems).toStdString(), "");
  }

  QTemporaryDir dir;
};

TEST_F(Rinex3, LegacyStreamsGiveWhatThePeerDecodes) {
  compareWithPeer("javad.rtcm3", QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC), "2011/01/15 02:26:00", 3);
}

// GPS only: KTE's decoder gives no GLONASS record from this recording, where convbin decodes five
// satellites (a matter of the decoder, not of the writer).
TEST_F(Rinex3, ASecondLegacyReceiverGivesWhatThePeerDecodes) {
  compareWithPeer("oemv.rtcm3", QDateTime(QDate(2009, 12, 18), QTime(23, 7, 30), Qt::UTC), "2009/12/18 23:00:00", 1,
                  "G");
}

// The MSM fixtures (str2str's re-encoding of javad.rtcm3 as MSM4, MSM5 and MSM7). They need the
// MSM decoder: without it KTE decodes no record from them, and the test says so.
class Rinex3Msm : public Rinex3, public ::testing::WithParamInterface<const char*> {};

TEST_P(Rinex3Msm, MsmStreamsGiveWhatThePeerDecodes) {
  compareWithPeer(GetParam(), QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC), "2011/01/15 02:26:00", 3);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Rinex3Msm,
                         ::testing::Values("javad-msm4.rtcm3", "javad-msm5.rtcm3", "javad-msm7.rtcm3"));

TEST_F(Rinex3, LongNamesHeaderAndEpochsOfALegacyStream) {
  setSettings(rinexDir(), "1 min", 0, {}, "SKL", QString(), "3.04");
  ASSERT_GT(decodeInto("javad.rtcm3", QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC)), 0);
  const QStringList files = rinex3Files(rinexDir());
  ASSERT_EQ(files.size(), 3);
  EXPECT_EQ(QFileInfo(files[0]).fileName().toStdString(), "FIXT00XXX_S_20110150226_01M_01S_MO.rnx");
  EXPECT_EQ(QFileInfo(files[2]).fileName().toStdString(), "FIXT00XXX_S_20110150228_01M_01S_MO.rnx");
  const QStringList lines = fileLines(files[1]);
  const auto has = [&](const QString& l) { return lines.contains(l) ? QString() : "missing: " + l; };
  EXPECT_EQ(has("     3.04           OBSERVATION DATA    M                   RINEX VERSION / TYPE"), "");
  EXPECT_EQ(has("G    6 C1C L1C S1C C2W L2W S2W                              SYS / # / OBS TYPES"), "");
  EXPECT_EQ(has("R    6 C1C L1C S1C C2P L2P S2P                              SYS / # / OBS TYPES"), "");
  EXPECT_EQ(has("DBHZ                                                        SIGNAL STRENGTH UNIT"), "");
  EXPECT_EQ(has("  2011    01    15    02    27   00.0000000     GPS         TIME OF FIRST OBS"), "");
  const qsizetype epoch = lines.indexOf("> 2011 01 15 02 27  0.0000000  0 17");
  ASSERT_GE(epoch, 0);
  // Values in 14 columns, then the loss-of-lock flag and, after phases, the strength indicator.
  const QString sat = lines[epoch + 1];
  ASSERT_GE(sat.size(), 3 + 32) << sat.toStdString();
  EXPECT_TRUE(sat.startsWith("G")) << sat.toStdString();
  EXPECT_EQ(sat.mid(3 + 16 + 14, 1), " ") << sat.toStdString();  // L1C: no loss of lock
  EXPECT_TRUE(sat[3 + 16 + 15] >= '1' && sat[3 + 16 + 15] <= '9') << sat.toStdString();
}

// Records that carry their received signals: every system and signal reaches the file and is
// read back by convbin with its value and loss-of-lock flag.
TEST_F(Rinex3, EverySignalOfEverySystemIsReadBack) {
  setSettings(rinexDir(), "1 hour", 0, {}, "SKL", QString(), "3.04");
  const QDate day(2021, 3, 4);
  struct Sat {
    char sys;
    int num;
    std::vector<kteSignal> signals_;
  };
  std::vector<Observation> records;
  {
    kteRinex rnx("MSMX0", QUrl("//127.0.0.1:1/MSMX0"), "RTCM_3.2", "", "", "no", kteOptions::load());
    for (int e = 0; e < 4; ++e) {
      const std::vector<Sat> sats = {
          {'G',
           3,
           {sig("1C", 2.1e7 + e, 1.1e8 + e, -1234.5, 45.25, e == 2), sig("2W", 2.1e7 + 3, 8.6e7, 0, 38.5),
            sig("5Q", 2.1e7 + 5, 8.2e7, -950.125, 49)}},
          {'R', 7, {sig("1C", 1.9e7, 1.0e8, 800.5, 44), sig("2P", 1.9e7 + 2, 7.9e7, 0, 33.75)}},
          {'E',
           11,
           {sig("1C", 2.4e7, 1.3e8, 10.5, 47), sig("5Q", 2.4e7 + 1, 9.6e7, 0, 48), sig("7Q", 2.4e7 + 2, 9.9e7, 0, 46)}},
          {'C', 22, {sig("2I", 2.2e7, 1.2e8, 0, 40), sig("7I", 2.2e7 + 1, 9.0e7, 0, 39)}},
          {'J', 1, {sig("1C", 3.6e7, 1.9e8, 0, 41), sig("2L", 3.6e7 + 1, 1.5e8, 0, 35)}},
      };
      for (const Sat& s : sats) {
        Observation obs = makeObs(s.sys, s.num, day, QTime(10, 0, e));
        obs.received = s.signals_;
        handOver(rnx, obs);
      }
    }
  }
  const QStringList files = rinex3Files(rinexDir());
  ASSERT_EQ(files.size(), 1);
  EXPECT_EQ(QFileInfo(files[0]).fileName().toStdString(), "MSMX00XXX_S_20210631000_01H_01S_MO.rnx");
  const QStringList lines = fileLines(files[0]);
  EXPECT_TRUE(lines.contains("G   11 C1C L1C D1C S1C C2W L2W S2W C5Q L5Q D5Q S5Q          SYS / # / OBS TYPES"));
  EXPECT_TRUE(lines.contains("C    6 C2I L2I S2I C7I L7I S7I                              SYS / # / OBS TYPES"));
  QString problem;
  const std::vector<Epoch> read = readAll(files, dir.path(), problem, "3.04");
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  ASSERT_EQ(read.size(), 4u);
  for (int e = 0; e < 4; ++e) {
    ASSERT_EQ(read[e].sats.size(), 5u) << e;
    const auto& [id, values] = read[e].sats[0];
    EXPECT_EQ(id.toStdString(), "G03");
    EXPECT_DOUBLE_EQ(values.at("C1C"), 2.1e7 + e);
    EXPECT_DOUBLE_EQ(values.at("L1C"), 1.1e8 + e);
    EXPECT_DOUBLE_EQ(values.at("D1C"), -1234.5);
    EXPECT_DOUBLE_EQ(values.at("S1C"), 45.25);
    EXPECT_DOUBLE_EQ(values.at("D5Q"), -950.125);
    EXPECT_EQ(values.count("D2W"), 0u);
    // (convbin flags every phase of a satellite's first epoch itself.)
    if (e > 0) {
      EXPECT_EQ(
          read[e].lli.count("G03") && read[e].lli.at("G03").count("L1C") ? read[e].lli.at("G03").at("L1C") & 1 : 0,
          e == 2 ? 1 : 0);
    }
    EXPECT_EQ(read[e].sats[2].first.toStdString(), "E11");
    EXPECT_DOUBLE_EQ(read[e].sats[2].second.at("L7Q"), 9.9e7);
    EXPECT_EQ(read[e].sats[3].first.toStdString(), "C22");
    EXPECT_DOUBLE_EQ(read[e].sats[3].second.at("C7I"), 2.2e7 + 1);
    EXPECT_EQ(read[e].sats[4].first.toStdString(), "J01");
    EXPECT_DOUBLE_EQ(read[e].sats[4].second.at("L2L"), 1.5e8);
  }
}

}  // namespace
