// RINEX 3.04 files: names, headers and epochs, read back by an independent reader (Debian's
// rtklib convbin) and compared with that program's own decoding of the same recorded bytes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <set>
#include <tuple>

#include "RTCM3Decoder.h"
#include "kteClock.h"
#include "kteE2eFaketime.h"
#include "kteE2eRinex.h"
#include "kteProcess.h"
#include "kteRinexNames.h"
#include "kteRinexTest.h"
#include "kteRtcm3Encoder.h"
#include "kteTestCaster.h"
#include "kteTestEnv.h"

using namespace kteRinexTest;
using namespace kteE2eRinex;

namespace {

// Builds one received signal. The code is the band and attribute of a RINEX 3 type, so "1C" stands
// behind C1C, L1C, D1C and S1C. A value of 0 means not observed: the tests below expect no column
// for a type whose value is 0 throughout. Exactly two characters are read from code.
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

// Gives each test a temporary directory of its own, with the writer's files in its rinex
// subdirectory. The peer's files and the encoded streams go one level up, so they never turn up
// when the writer's files are listed and counted.
class Rinex3 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // With KTE_KEEP set the directory outlives the test, so that the files of a failed comparison
    // can be looked at.
    if (qEnvironmentVariableIsSet("KTE_KEEP")) dir.setAutoRemove(false);
    ASSERT_TRUE(QDir(dir.path()).mkdir("rinex"));
    // Stays set for the rest of the process; TearDown resets only the clock.
    qputenv("USER", "kteuser");
  }
  void TearDown() override { kteClock::reset(); }
  QString rinexDir() const { return dir.path() + "/rinex"; }

  // KTE's decoder on a recorded stream, its records handed to a writer in chunks as the stream
  // thread would; the number of records.
  int decodeInto(const QString& fixture, const QDateTime& clock, std::vector<Observation>* records = nullptr) {
    QFile in(kteTestEnv::dataFile(fixture));
    // Callers assert a count above 0, which catches an unreadable fixture (-1) as well as one that
    // gives no record.
    if (!in.open(QIODevice::ReadOnly)) return -1;
    QByteArray bytes = in.readAll();
    kteClock::setFixed(clock);
    RTCM3Decoder decoder;
    int n = 0;
    // The writer ends with this function, so callers can read the files as soon as it returns. Its
    // options are loaded here, which is why the settings have to be made before the call.
    kteRinex rnx("FIXT0", QUrl("//127.0.0.1:1/FIXT0"), "RTCM_3.0", "", "", "no", kteOptions::load());
    // Pieces of 97 bytes cut through messages, so the decoder has to carry a remainder from call
    // to call. 1000 bytes go in as ten pieces of 97 and one of 30.
    for (int pos = 0; pos < bytes.size(); pos += 97) {
      decoder.Decode(bytes.data() + pos, int(std::min<qsizetype>(97, bytes.size() - pos)));
      for (Observation& obs : decoder.obsList) {
        rnx.newRecord(obs);
        if (records) records->push_back(obs);
        ++n;
      }
      // Without this the next piece would hand the same records to the writer again.
      decoder.obsList.clear();
    }
    return n;
  }

  // KTE's files of a recorded stream against convbin's decoding of the same bytes.
  // The records decoded are returned in records when it is given.
  void compareWithPeer(const QString& fixture, const QDateTime& clock, const QString& start, int files,
                       const QString& systems = "GRECJS", const QString& version = "3.04",
                       std::vector<Observation>* records = nullptr) {
    // Has to come before decodeInto, which loads the options when it creates its writer.
    setSettings(rinexDir(), "1 min", 0, {}, "SKL", QString(), version);
    ASSERT_GT(decodeInto(fixture, clock, records), 0) << "no record decoded from " << fixture.toStdString();
    // The two versions name their files differently, so each has its own listing.
    const QStringList written = version == "3.04" ? rinex3Files(rinexDir()) : rinexFiles(rinexDir());
    ASSERT_EQ(written.size(), files);
    QString problem;
    const std::vector<Epoch> mine = readAll(written, dir.path(), problem, version);
    // An ASSERT in here leaves only this helper; a test that goes on afterwards has to ask
    // HasFatalFailure itself.
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    const std::vector<Epoch> peer =
        convbinFromRtcm3(kteTestEnv::dataFile(fixture), start, version, dir.path() + "/peer.obs", problem);
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    // An empty reading by the peer would leave nothing to hold the files against.
    ASSERT_FALSE(peer.empty());
    // The comparison returns its findings as text, so an empty string means agreement and a
    // failure prints the differences.
    EXPECT_EQ(comparePeer(mine, peer, systems).toStdString(), "");
  }

  QTemporaryDir dir;
};

TEST_F(Rinex3, LegacyStreamsGiveWhatThePeerDecodes) {
  // Files of one minute: the recording touches 02:26, 02:27 and 02:28, hence 3. The clock at
  // 02:27:30 lies inside it, and the peer is given a start of its own because the stream carries
  // no full date.
  compareWithPeer("javad.rtcm3", QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC), "2011/01/15 02:26:00", 3);
}

// Its first epoch has GPS only; GLONASS joins later and reaches the same file.
TEST_F(Rinex3, ASecondLegacyReceiverGivesWhatThePeerDecodes) {
  // One file is expected even though a second system appears after the first epoch: the newcomer
  // must not start another.
  compareWithPeer("oemv.rtcm3", QDateTime(QDate(2009, 12, 18), QTime(23, 7, 30), Qt::UTC), "2009/12/18 23:00:00", 1,
                  "GRS");
}

// A 5 Hz stream and a 1 Hz stream stamped at half seconds, encoded as RTCM 3 1004 messages: one
// epoch record per epoch in both versions, each read back as convbin decodes the same bytes.
struct RateCase {
  const char* version;
  // Milliseconds between epochs: 200 is the 5 Hz stream, 1000 the 1 Hz one.
  int stepMs;
  // Shifts every epoch: with 500 and a step of 1000 the epochs fall at 02:27:00.5, 02:27:01.5 and
  // so on, never on a whole second.
  int offsetMs;
};
// Adds the rate parameter to the fixture, so these tests get the same directories and clock reset
// without becoming parameters of the plain Rinex3 tests.
class Rinex3Rates : public Rinex3, public ::testing::WithParamInterface<RateCase> {};

TEST_P(Rinex3Rates, EveryEpochIsOneRecordAsThePeerDecodesIt) {
  const RateCase c = GetParam();
  int week = 0;
  double sow = 0;
  // The message carries the time within the week only, so sow is used below and week is not.
  // Saturday 02:27:00 is 6 * 86400 + 2 * 3600 + 27 * 60 = 527220 seconds into the GPS week.
  gpsTime(QDate(2011, 1, 15), QTime(2, 27, 0), 0.0, week, sow);
  QByteArray bytes;
  const int epochs = 40;
  for (int k = 0; k < epochs; ++k) {
    QVector<kteRtcm3Encoder::Satellite> sats;
    for (int s = 0; s < 6; ++s) {
      // Ranges differ by satellite and epoch, so a value that lands in the wrong place shows up.
      // For s = 1 and k = 2 this is 21000000 + 1234.5 + 1.5 = 21001236 m, sent as satellite 5. The
      // phases are the same ranges in cycles, L1 a quarter cycle on.
      const double code1 = 2.1e7 + 1234.5 * s + 0.75 * k;
      auto sat = kteRtcm3Encoder::fromObservables(3 * s + 2, code1, code1 / kteRtcm3Encoder::gpsWavelengthL1 + 0.25,
                                                  code1 + 3.1, (code1 + 3.1) / kteRtcm3Encoder::gpsWavelengthL2, 44.25,
                                                  36.5, kteRtcm3Encoder::gpsAmbiguityUnit,
                                                  kteRtcm3Encoder::gpsWavelengthL1, kteRtcm3Encoder::gpsWavelengthL2);
      sat.codeL2 = 3;
      sats << sat;
    }
    // Rounded before the cast, because a product just below a whole number would otherwise lose a
    // millisecond. With sow 527220 the second epoch of the 5 Hz stream is stamped 527220200.
    const uint32_t ms = uint32_t(std::llround(sow * 1000)) + uint32_t(c.offsetMs + k * c.stepMs);
    bytes += kteRtcm3Encoder::frame(kteRtcm3Encoder::gpsMessage(1004, ms, false, sats));
  }
  const QString stream = dir.path() + "/rates.rtcm3";
  QFile out(stream);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(bytes);
  // Closed so that buffered bytes are on disk before convbin opens the file.
  out.close();

  setSettings(rinexDir(), "1 hour", 0, {}, "SKL", QString(), c.version);
  // The 5 Hz epochs end at 02:27:07.8 and the 1 Hz ones at 02:27:39.5, so the clock is within half
  // a minute of each of them.
  kteClock::setFixed(QDateTime(QDate(2011, 1, 15), QTime(2, 27, 10), Qt::UTC));
  {
    // The block ends the writer before its files are listed and read.
    RTCM3Decoder decoder;
    kteRinex rnx("RATE0", QUrl("//127.0.0.1:1/RATE0"), "RTCM_3.0", "", "", "no", kteOptions::load());
    QByteArray copy = bytes;
    for (int pos = 0; pos < copy.size(); pos += 61) {
      decoder.Decode(copy.data() + pos, int(std::min<qsizetype>(61, copy.size() - pos)));
      for (Observation& obs : decoder.obsList) {
        rnx.newRecord(obs);
      }
      decoder.obsList.clear();
    }
  }
  const bool v3 = QString(c.version) == "3.04";
  const QStringList files = v3 ? rinex3Files(rinexDir()) : rinexFiles(rinexDir());
  ASSERT_EQ(files.size(), 1);
  if (v3) {
    // The name gives the spacing of epochs, not their offset: 200 ms is 05Z, and epochs at half
    // seconds a second apart are still 01S. Only the long names of version 3.04 are checked for
    // it.
    EXPECT_TRUE(files[0].endsWith(c.stepMs == 200 ? "_01H_05Z_MO.rnx" : "_01H_01S_MO.rnx")) << files[0].toStdString();
  }
  QString problem;
  const std::vector<Epoch> mine = readAll(files, dir.path(), problem, c.version);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  // Counted on both sides, since an epoch lost by both readings would not show up as a difference
  // between them.
  EXPECT_EQ(int(mine.size()), epochs);
  const std::vector<Epoch> peer =
      convbinFromRtcm3(stream, "2011/01/15 02:26:00", c.version, dir.path() + "/peer", problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  EXPECT_EQ(int(peer.size()), epochs);
  EXPECT_EQ(comparePeer(mine, peer, "G").toStdString(), "");
}

INSTANTIATE_TEST_SUITE_P(Streams, Rinex3Rates,
                         ::testing::Values(RateCase{"2.11", 200, 0}, RateCase{"2.11", 1000, 500},
                                           RateCase{"3.04", 200, 0}, RateCase{"3.04", 1000, 500}));

// The MSM fixtures (str2str's re-encoding of javad.rtcm3 as MSM4, MSM5 and MSM7): GPS and
// GLONASS records, each with the signals its MSM message carried, written as the peer decodes them.
class Rinex3Msm : public Rinex3, public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {};

TEST_P(Rinex3Msm, MsmStreamsGiveWhatThePeerDecodes) {
  const auto [fixture, version] = GetParam();
  std::vector<Observation> records;
  // In version 2.11 the comparison is limited to GPS, GLONASS and SBAS.
  compareWithPeer(fixture, QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC), "2011/01/15 02:26:00", 3,
                  QString(version) == "3.04" ? "GRECJS" : "GRS", version, &records);
  // A failed ASSERT inside compareWithPeer has returned only from there; without this the test
  // would go on with records that may be incomplete.
  if (HasFatalFailure()) return;
  std::set<char> systems;
  for (const Observation& obs : records) {
    systems.insert(obs.satSys);
    ASSERT_FALSE(obs.received.empty()) << obs.satSys << obs.satNum << " at " << obs.gpsSeconds
                                       << " carries no signal of its MSM message";
  }
  // The set is sorted, so this holds whichever system came first, and it fails on a third system
  // as well as on a missing one.
  EXPECT_EQ(std::string(systems.begin(), systems.end()), "GR");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Rinex3Msm,
                         ::testing::Combine(::testing::Values("javad-msm4.rtcm3", "javad-msm5.rtcm3",
                                                              "javad-msm7.rtcm3"),
                                            ::testing::Values("2.11", "3.04")),
                         [](const auto& info) {
                           // The file extension and the dot of the version go, then the hyphens:
                           // javad-msm4.rtcm3 with 2.11 becomes javad_msm4_rinex211, which
                           // googletest accepts as a name.
                           QString name = QString(std::get<0>(info.param)).section('.', 0, 0) + "_rinex" +
                                          QString(std::get<1>(info.param)).remove('.');
                           return name.replace('-', '_').toStdString();
                         });

TEST_F(Rinex3, LongNamesHeaderAndEpochsOfALegacyStream) {
  setSettings(rinexDir(), "1 min", 0, {}, "SKL", QString(), "3.04");
  ASSERT_GT(decodeInto("javad.rtcm3", QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC)), 0);
  const QStringList files = rinex3Files(rinexDir());
  ASSERT_EQ(files.size(), 3);
  // Read from the left: station FIXT with 00 and no known country (XXX), S for a stream, year
  // 2011, day 015, 02:26, a period of one minute, an epoch each second, and mixed observations.
  EXPECT_EQ(QFileInfo(files[0]).fileName().toStdString(), "FIXT00XXX_S_20110150226_01M_01S_MO.rnx");
  EXPECT_EQ(QFileInfo(files[2]).fileName().toStdString(), "FIXT00XXX_S_20110150228_01M_01S_MO.rnx");
  // The middle file covers a whole minute, so its first epoch is exactly 02:27:00.
  const QStringList lines = fileLines(files[1]);
  // Returns the line that was not found, so a failure shows which one. Whole lines are matched,
  // padding included, because RINEX headers have fixed columns with the label starting at column
  // 61.
  const auto has = [&](const QString& l) { return lines.contains(l) ? QString() : "missing: " + l; };
  EXPECT_EQ(has("     3.04           OBSERVATION DATA    M                   RINEX VERSION / TYPE"), "");
  EXPECT_EQ(has("G    6 C1C L1C S1C C2W L2W S2W                              SYS / # / OBS TYPES"), "");
  EXPECT_EQ(has("R    6 C1C L1C S1C C2P L2P S2P                              SYS / # / OBS TYPES"), "");
  EXPECT_EQ(has("S    3 C1C L1C S1C                                          SYS / # / OBS TYPES"), "");
  EXPECT_EQ(has("DBHZ                                                        SIGNAL STRENGTH UNIT"), "");
  EXPECT_EQ(has("  2011    01    15    02    27   00.0000000     GPS         TIME OF FIRST OBS"), "");
  // The flag 0 marks a normal epoch and 19 is its number of satellites. The whole line has to
  // match, and indexOf gives -1 if none does, which the next check catches before lines are
  // indexed by it.
  const qsizetype epoch = lines.indexOf("> 2011 01 15 02 27  0.0000000  0 19");  // with two SBAS satellites
  ASSERT_GE(epoch, 0);
  // Values in 14 columns, then the loss-of-lock flag and, after phases, the strength indicator.
  const QString sat = lines[epoch + 1];
  // Three characters of satellite number and two fields of 16 have to be there before single
  // columns are looked at. A line may be shorter than its header allows when its last values are
  // blank.
  ASSERT_GE(sat.size(), 3 + 32) << sat.toStdString();
  EXPECT_TRUE(sat.startsWith("G")) << sat.toStdString();
  // Column 3 + 16 + 14 = 33, counted from 0: past the satellite and the whole C1C field, then past
  // the 14 columns of the L1C value. The strength digit follows in column 34.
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
      // GPS values change with e, so epochs cannot be mistaken for each other, and lock is lost at
      // e = 2 alone. Some signals have a Doppler of 0 and so should bring no D type.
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
  // 4 March 2021 is day 31 + 28 + 4 = 63 of the year, and the hour starts at 10:00.
  EXPECT_EQ(QFileInfo(files[0]).fileName().toStdString(), "MSMX00XXX_S_20210631000_01H_01S_MO.rnx");
  const QStringList lines = fileLines(files[0]);
  // Eleven types: four each for 1C and 5Q, which have a Doppler, and three for 2W, which has none.
  // BeiDou has no Doppler on either signal, so its count is 2 * 3 = 6.
  EXPECT_TRUE(lines.contains("G   11 C1C L1C D1C S1C C2W L2W S2W C5Q L5Q D5Q S5Q          SYS / # / OBS TYPES"));
  EXPECT_TRUE(lines.contains("C    6 C2I L2I S2I C7I L7I S7I                              SYS / # / OBS TYPES"));
  QString problem;
  const std::vector<Epoch> read = readAll(files, dir.path(), problem, "3.04");
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  ASSERT_EQ(read.size(), 4u);
  for (int e = 0; e < 4; ++e) {
    ASSERT_EQ(read[e].sats.size(), 5u) << e;
    // Satellites are taken by position, in the order G, R, E, C, J in which they were handed over.
    const auto& [id, values] = read[e].sats[0];
    EXPECT_EQ(id.toStdString(), "G03");
    EXPECT_DOUBLE_EQ(values.at("C1C"), 2.1e7 + e);
    EXPECT_DOUBLE_EQ(values.at("L1C"), 1.1e8 + e);
    EXPECT_DOUBLE_EQ(values.at("D1C"), -1234.5);
    EXPECT_DOUBLE_EQ(values.at("S1C"), 45.25);
    EXPECT_DOUBLE_EQ(values.at("D5Q"), -950.125);
    // The Doppler given as 0 has to be absent, not read back as a value of 0.
    EXPECT_EQ(values.count("D2W"), 0u);
    // (convbin flags every phase of a satellite's first epoch itself.)
    if (e > 0) {
      // Bit 0 of the flag is the loss of lock. An absent flag counts as 0, and both lookups are
      // guarded because at() throws on a missing key.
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

namespace {

// The whole program: "kte -nw" with rnxVersion 3.04, fed the recorded stream by a loopback caster
// under the recording's date, writes files that hold every epoch as convbin decodes the stream.
TEST_F(Rinex3, WindowlessKteWritesRinex3FilesOfARecordedStream) {
  QFile in(kteTestEnv::dataFile("javad.rtcm3"));
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QByteArray bytes = in.readAll();
  kteTestCaster caster;
  caster.setReply("/JAV0", kteTestCasterReply::stream(bytes, 2048, 20));
  kteProcess kte;
  kte.setSetting("mountPoints", QStringList{caster.entry("JAV0", "RTCM_3.0")});
  kte.setSetting("rnxPath", rinexDir());
  kte.setSetting("rnxIntr", "1 min");
  kte.setSetting("rnxVersion", "3.04");
  // The program runs under a false date shortly after the recording begins, as the stream itself
  // does not say which week it belongs to.
  kte.start({"-nw"}, kteE2eFaketime::wrapper("2011-01-15 02:26:40"));
  // The last epoch but one is on disk once the last has arrived; a clean stop writes the last.
  const bool complete = kteTestCaster::waitFor(
      [&] {
        // Long names of one station sort by time, so the last file in the list is the newest. The
        // file may not exist yet on the first polls.
        const QStringList files = rinex3Files(rinexDir());
        return !files.isEmpty() && fileText(files.last()).contains("> 2011 01 15 02 28 50.0000000");
      },
      60000);
  // The program is stopped before complete is asserted, so it is ended and its output is at hand
  // even when the wait ran out.
  kte.process().terminate();
  EXPECT_TRUE(kte.waitForFinished(10000));
  ASSERT_TRUE(complete) << kte.process().readAll().toStdString();

  const QStringList files = rinex3Files(rinexDir());
  ASSERT_EQ(files.size(), 3);
  EXPECT_TRUE(files[0].endsWith("/JAV000XXX_S_20110150226_01M_01S_MO.rnx")) << files[0].toStdString();
  QString problem;
  const std::vector<Epoch> mine = readAll(files, dir.path(), problem, "3.04");
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  const std::vector<Epoch> peer = convbinFromRtcm3(kteTestEnv::dataFile("javad.rtcm3"), "2011/01/15 02:26:00", "3.04",
                                                   dir.path() + "/peer.obs", problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  EXPECT_EQ(comparePeer(mine, peer, "GRS").toStdString(), "");
}

}  // namespace

namespace {

// The country of the long name comes from the stream's source-table record.
TEST_F(Rinex3, TheCountryOfTheNameComesFromTheSourceTable) {
  kteTestCaster caster;
  // The table gives the country in lower case for WTZR0, and the name must show it as DEU. ABCD0
  // has no entry in it and must fall back to XXX.
  caster.setSourceTable(
      "STR;WTZR0;Wettzell;RTCM 3.2;1077(1);2;GPS+GLO;IGS;deu;49.14;12.88;0;0;LEICA;none;B;N;5000;\r\n"
      "STR;OTHR0;Other;RTCM 3.2;1077(1);2;GPS;IGS;FRA;49.14;12.88;0;0;LEICA;none;B;N;5000;\r\n");
  setSettings(rinexDir(), "15 min", 0, {}, "SKL", QString(), "3.04");
  const QDate day(2007, 5, 3);
  for (const char* mount : {"WTZR0", "ABCD0"}) {
    kteRinex rnx(mount, QUrl(caster.entryUrl(mount)), "RTCM_3.2", "", "", "no", kteOptions::load());
    // Two records a second apart, in agreement with the 01S of the names. The period starts at
    // 14:30:00, not at the first record, and 3 May is day 123.
    handOver(rnx, makeObs('G', 5, day, QTime(14, 30, 5)));
    handOver(rnx, makeObs('G', 5, day, QTime(14, 30, 6)));
  }
  const QStringList files = rinex3Files(rinexDir());
  ASSERT_EQ(files.size(), 2);
  // The list is sorted by name, so ABCD0 comes first although it was written second.
  EXPECT_TRUE(files[0].endsWith("/ABCD00XXX_S_20071231430_15M_01S_MO.rnx")) << files[0].toStdString();
  EXPECT_TRUE(files[1].endsWith("/WTZR00DEU_S_20071231430_15M_01S_MO.rnx")) << files[1].toStdString();
}

// Appending to a RINEX 3 file of an earlier run (the stream now carries fewer signals): the
// records added follow that file's own header.
TEST_F(Rinex3, AnAppendedFileKeepsTheTypesOfItsOwnHeader) {
  setSettings(rinexDir(), "1 hour", 2, {}, "SKL", QString(), "3.04");
  const QDate day(2021, 3, 4);
  // Each pass creates and ends its own writer, as two runs of the program would. The first gives
  // 10:00:00 to 10:00:02, the second 10:00:10 to 10:00:12, all within one hourly file.
  for (int run = 0; run < 2; ++run) {
    kteRinex rnx("APND0", QUrl("//127.0.0.1:1/APND0"), "RTCM_3.2", "", "", "no", kteOptions::load());
    for (int e = 0; e < 3; ++e) {
      Observation obs = makeObs('G', 9, day, QTime(10, 0, run * 10 + e));
      // The second run has lost 1C and sends only the code of 5Q, so its own list of types would
      // be shorter than the one in the file.
      obs.received = run == 0 ? std::vector<kteSignal>{sig("1C", 2.1e7 + e, 1.1e8, 0, 45), sig("5Q", 2.2e7, 0, 0, 0)}
                              : std::vector<kteSignal>{sig("5Q", 2.2e7 + e, 0, 0, 0)};
      handOver(rnx, obs);
    }
  }
  const QStringList files = rinex3Files(rinexDir());
  ASSERT_EQ(files.size(), 1);
  QString problem;
  const std::vector<Epoch> read = readAll(files, dir.path(), problem, "3.04");
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  ASSERT_EQ(read.size(), 6u);
  // Index 4 is the second epoch of the second run, 10:00:11. Had its record been laid out by that
  // run's own types, the 5Q value would stand in the first column and be read as C1C.
  EXPECT_DOUBLE_EQ(read[4].sats[0].second.at("C5Q"), 2.2e7 + 1);
  EXPECT_EQ(read[4].sats[0].second.count("C1C"), 0u);
}

// A signal first seen after the header was written: the header takes it after the types it had,
// the records before it read as they did, and the next file lists it in its place.
TEST_F(Rinex3, ASignalNewToTheStreamJoinsTheOpenFile) {
  setSettings(rinexDir(), "1 min", 0, {}, "SKL", QString(), "3.04");
  const QDate day(2021, 3, 4);
  QList<QByteArray> messages;
  {
    kteRinex rnx("NEWS0", QUrl("//127.0.0.1:1/NEWS0"), "RTCM_3.2", "", "", "no", kteOptions::load());
    rnx.setMessageSink([&](const QByteArray& m) { messages << m; });
    // Ten epochs over a change of minute: 10:00:55 to 10:00:59 go to the first file, 10:01:00 to
    // 10:01:04 to the second.
    for (int s = 55; s < 65; ++s) {
      Observation obs = makeObs('E', 4, day, QTime(10, 0).addSecs(s));
      obs.received = {sig("1C", 2.4e7 + s, 1.3e8, 0, 47)};
      // The new signal starts with the third epoch, after two that have only 1C.
      if (s >= 57) obs.received.push_back(sig("5Q", 2.4e7 + 1, 0, 0, 0));
      handOver(rnx, obs);
    }
  }
  const QStringList files = rinex3Files(rinexDir());
  ASSERT_EQ(files.size(), 2);
  // The first file gained C5Q at the end of its list. The second knew it from the start and gives
  // the same line, because 5Q follows 1C in order anyway.
  EXPECT_TRUE(
      fileLines(files[0]).contains("E    4 C1C L1C S1C C5Q                                      SYS / # / OBS TYPES"));
  EXPECT_TRUE(
      fileLines(files[1]).contains("E    4 C1C L1C S1C C5Q                                      SYS / # / OBS TYPES"));
  // Taking in a new signal is normal work and must not put anything in the log.
  EXPECT_EQ(messages.join('\n').toStdString(), "");
  QString problem;
  const std::vector<Epoch> read = readAll(files, dir.path(), problem, "3.04");
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  ASSERT_EQ(read.size(), 10u);
  // Index 1 is 10:00:56, before the new signal, and must still read without it; index 2 is
  // 10:00:57, the first with it; index 5 is 10:01:00, the first epoch of the second file.
  EXPECT_EQ(read[1].sats[0].second.count("C5Q"), 0u);
  EXPECT_DOUBLE_EQ(read[1].sats[0].second.at("C1C"), 2.4e7 + 56);
  EXPECT_DOUBLE_EQ(read[2].sats[0].second.at("C5Q"), 2.4e7 + 1);
  EXPECT_DOUBLE_EQ(read[5].sats[0].second.at("C5Q"), 2.4e7 + 1);
}

TEST(Rinex3Names, StationSampleRateAndPeriodParts) {
  // Short names keep four characters and get 00 and a country, or XXX when none is known. A name
  // already in long form keeps its number and is cut to nine characters, and a country passed in
  // wins over the one in the name. Lower case is raised, a missing character becomes an
  // underscore, and a country that is not three letters is dropped.
  EXPECT_EQ(kteRinexNames::longStation("WTZR0", ""), "WTZR00XXX");
  EXPECT_EQ(kteRinexNames::longStation("WTZR00DEU0", ""), "WTZR00DEU");
  EXPECT_EQ(kteRinexNames::longStation("WTZR12DEU0", "AUT"), "WTZR12AUT");
  EXPECT_EQ(kteRinexNames::longStation("ab_", "D;E"), "AB__00XXX");
  // The argument is in milliseconds, and 0 means that the rate is unknown. Below a second the code
  // turns to hertz, 200 ms being 5 per second, and 300000 ms is given as 5 minutes rather than 300
  // seconds.
  EXPECT_EQ(kteRinexNames::rateCode(0), "00U");
  EXPECT_EQ(kteRinexNames::rateCode(200), "05Z");
  EXPECT_EQ(kteRinexNames::rateCode(1000), "01S");
  EXPECT_EQ(kteRinexNames::rateCode(30000), "30S");
  EXPECT_EQ(kteRinexNames::rateCode(300000), "05M");
  const QDateTime t(QDate(2007, 5, 3), QTime(14, 44, 59), Qt::UTC);
  // 14:44:59 is the last second of its quarter hour, so the start has to be rounded down to 14:30
  // and not to the nearest quarter.
  EXPECT_EQ(kteRinexNames::interval("15 min", t).period, "15M");
  EXPECT_EQ(kteRinexNames::interval("15 min", t).start, QDateTime(QDate(2007, 5, 3), QTime(14, 30), Qt::UTC));
  EXPECT_EQ(kteRinexNames::interval("1 hour", t).period, "01H");
  EXPECT_EQ(kteRinexNames::interval("1 day", t).period, "01D");
  EXPECT_EQ(kteRinexNames::interval("1 day", t).start, QDateTime(QDate(2007, 5, 3), QTime(0, 0), Qt::UTC));
}

}  // namespace

namespace {

// RINEX 2.11 files cannot carry BeiDou and QZSS satellites, nor Galileo's E5a: each file's log
// names what it lacks once, and what it can carry is written.
TEST(Rinex2Systems, EachFileNamesTheSystemsItCannotCarryOnce) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir("rinex"));
  setSettings(dir.path() + "/rinex", "1 min", 0, {}, "SKL", QString(), "2.11");
  const QDate day(2021, 3, 4);
  QList<QByteArray> messages;
  {
    kteRinex rnx("SYST0", QUrl("//127.0.0.1:1/SYST0"), "RTCM_3.2", "", "", "no", kteOptions::load());
    rnx.setMessageSink([&](const QByteArray& m) { messages << m; });
    // Four epochs, at 10:00:50, 10:00:55, 10:01:00 and 10:01:05, so each of the two files gets two
    // and a message repeated per epoch would show.
    for (int s = 50; s < 70; s += 5) {
      for (const char system : {'G', 'E', 'C', 'J'}) {
        Observation obs = makeObs(system, 7, day, QTime(10, 0).addSecs(s));
        obs.C1 = 2.2e7 + s;
        obs.L1 = 1.1e8 + s;
        obs.S1 = 44;
        // Every system gets values on both frequencies, so whatever is absent from the files was
        // left out by the writer and not by the input.
        obs.C2 = 2.2e7 + 7;  // Galileo: E5a
        obs.L2 = 8.2e7;
        handOver(rnx, obs);
      }
    }
    // Only there to close the minute: neither a third file nor a fifth epoch is expected from it.
    handOver(rnx, makeObs('G', 1, day, QTime(10, 2, 0)));  // ends minute 1
  }
  const QStringList files = rinexFiles(dir.path() + "/rinex");
  ASSERT_EQ(files.size(), 2);
  QStringList expected;
  for (const QString& f : files) {
    const QString name = QFileInfo(f).fileName();
    // Two messages per file, Galileo's first, and one message for both systems that are left out.
    expected << "SYST0: RINEX 2.11 has no column for Galileo's second frequency (E5a): only E1 is written to " + name +
                    " (RINEX version 3.04 writes both)"
             << "SYST0: RINEX 2.11 cannot carry the satellites of BeiDou (C), QZSS (J): left out of " + name +
                    " (RINEX version 3.04 writes them)";
  }
  // The whole log is compared, so an extra, repeated or reordered message fails as well as a
  // missing one.
  EXPECT_EQ(QString(messages.join('\n')).toStdString(), expected.join('\n').toStdString());
  QString problem;
  const std::vector<Epoch> read = readAll(files, dir.path(), problem, "2.11");
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  ASSERT_EQ(read.size(), 4u);
  for (const Epoch& e : read) {
    ASSERT_EQ(e.sats.size(), 2u);
    EXPECT_EQ(e.sats[0].first, "G07");
    EXPECT_EQ(e.sats[1].first, "E07");
    // Each count is 0 or 1, so a sum of 0 means that neither E5a value was written, and the 2
    // below that both E1 values were.
    EXPECT_EQ(e.sats[1].second.count("C2") + e.sats[1].second.count("L2"), 0u);
    EXPECT_EQ(e.sats[1].second.count("C1") + e.sats[1].second.count("L1"), 2u);
  }
}

}  // namespace
