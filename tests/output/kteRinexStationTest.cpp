// Headers take what the stream broadcasts about its station (1005/1006, 1007/1008, 1033) where no
// skeleton says otherwise; the first header of a stream waits a little for it, losing no epoch.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstring>

#include "kteClock.h"
#include "kteRinexTest.h"
#include "kteTestEnv.h"

using namespace kteRinexTest;

namespace {

// Day 123 of 2007 (31 + 28 + 31 + 30 + 3), the source of the 123 in WTZR123O30.07O and of 2007123
// in the RINEX 3 name. The letter O there is hour 14, counted from A as hour 0.
const QDate day(2007, 5, 3);

// What a stream of 1006 and 1033 messages tells.
kteStationInfo wettzell() {
  kteStationInfo info;
  info.hasPosition = true;
  info.x = 4075580.3941;
  info.y = 931853.9712;
  info.z = 4801568.2432;
  info.hasAntennaHeight = true;
  info.antennaHeight = 0.071;
  info.hasAntenna = true;
  // Twenty characters with the radome in the last four. The blanks inside are part of the value,
  // as the header lines expected below repeat them unchanged.
  std::strcpy(info.antennaType, "LEIAR25.R3      LEIT");
  std::strcpy(info.antennaSerial, "10180007");
  info.hasReceiver = true;
  std::strcpy(info.receiverType, "LEICA GR25");
  std::strcpy(info.receiverVersion, "4.31/7.403");
  std::strcpy(info.receiverSerial, "1830399");
  info.revision = 3;
  return info;
}

// Each test gets its own directory, so a file found there was written by that test's writer.
class RinexStation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    qputenv("USER", "kteuser");
    qputenv("LC_ALL", "C");
    // The clock stands still at 12:00 while the records carry times from 14:30 on. A wait that
    // ends in these tests is therefore measured by the epochs, not by this clock.
    kteClock::setFixed(QDateTime(day, QTime(12, 0), Qt::UTC));
  }
  void TearDown() override { kteClock::reset(); }
  // Returns the lines up to and including END OF HEADER, all lines if that label is missing, and
  // an empty list if the file cannot be read.
  QStringList headerOf(const QString& file) const {
    const QStringList lines = fileLines(dir.path() + "/" + file);
    // A regular expression given to indexOf has to match the whole line, hence the .* on both
    // sides of the label.
    const int end = int(lines.indexOf(QRegularExpression(".*END OF HEADER.*")));
    return end < 0 ? lines : lines.mid(0, end + 1);
  }
  // Counts epochs by their first line, which starts with the date in RINEX 2 and with "> " in
  // RINEX 3. Observation lines are passed over, and a missing file gives an empty list.
  QStringList epochLines(const QString& file) const {
    QStringList found;
    for (const QString& l : bodyLines(dir.path() + "/" + file)) {
      if (l.startsWith(" 07 05 03") || l.startsWith("> 2007")) found << l;
    }
    return found;
  }
  QTemporaryDir dir;
};

TEST_F(RinexStation, BothVersionsTakePositionAntennaAndReceiverFromTheStream) {
  for (const QString version : {"2.11", "3.04"}) {
    setSettings(dir.path(), "15 min", 0, {}, "SKL", QString(), version);
    {
      kteRinex rnx("WTZR0", QUrl("//127.0.0.1:1/WTZR0"), "RTCM_3.0", "", "", "no", kteOptions::load());
      // Has to come before the first record: handOver sets the wait to 0, so the header is written
      // with the first epoch and would miss anything told later.
      rnx.newStationInfo(wettzell());
      handOver(rnx, makeObs('G', 5, day, QTime(14, 30, 5)));
      handOver(rnx, makeObs('G', 5, day, QTime(14, 30, 6)));
    }
    const QStringList header =
        headerOf(version == "2.11" ? "WTZR123O30.07O" : "WTZR00XXX_S_20071231430_15M_01S_MO.rnx");
    // The list's contains compares whole lines, so every blank counts: three fields of 20 columns,
    // then the label from column 61.
    EXPECT_TRUE(header.contains("1830399             LEICA GR25          4.31/7.403          REC # / TYPE / VERS"))
        << version.toStdString();
    EXPECT_TRUE(header.contains("10180007            LEIAR25.R3      LEIT                    ANT # / TYPE"));
    EXPECT_TRUE(header.contains("  4075580.3941   931853.9712  4801568.2432                  APPROX POSITION XYZ"));
    // The height 0.071 becomes 0.0710 in a field 14 wide. East and north are not set in wettzell()
    // and are expected as zero.
    EXPECT_TRUE(header.contains("        0.0710        0.0000        0.0000                  ANTENNA: DELTA H/E/N"));
  }
}

// A skeleton says otherwise: its lines stay, the stream's fill only what it lacks (RINEX 3).
TEST_F(RinexStation, ASkeletonsStationLinesWin) {
  // The skeleton must be in place before the writer needs it, for without it the stream's values
  // would be expected in the header.
  ASSERT_TRUE(QFile::copy(kteTestEnv::dataFile("rinex/WTZR.SKL"), dir.path() + "/WTZR.SKL"));
  setSettings(dir.path(), "15 min", 0, {}, "SKL", QString(), "3.04");
  {
    kteRinex rnx("WTZR0", QUrl("//127.0.0.1:1/WTZR0"), "RTCM_3.0", "", "", "no", kteOptions::load());
    rnx.newStationInfo(wettzell());
    handOver(rnx, makeObs('G', 5, day, QTime(14, 30, 5)));
    handOver(rnx, makeObs('G', 5, day, QTime(14, 30, 6)));
  }
  const QStringList header = headerOf("WTZR00XXX_S_20071231430_15M_01S_MO.rnx");
  // The skeleton's position differs from the stream's in the decimals (580.4590 against 580.3941),
  // so this line shows which source was used.
  EXPECT_TRUE(header.contains("  4075580.4590   931853.7270  4801568.1700                  APPROX POSITION XYZ"));
  EXPECT_TRUE(header.contains("725                 LEIAT504GG      LEIS                    ANT # / TYPE"));
  EXPECT_TRUE(header.contains("14201M010                                                   MARKER NUMBER"));
  // A RINEX 2 skeleton's own version, types, wavelength and time lines do not reach a 3.04 file.
  EXPECT_EQ(header.filter("WAVELENGTH").size(), 0);
  EXPECT_EQ(header.filter("# / TYPES OF OBSERV").size(), 0);
  // One line means that the skeleton's version line was not added to the writer's own.
  EXPECT_EQ(header.filter("RINEX VERSION / TYPE").size(), 1);
  EXPECT_EQ(header.filter("MARKER NAME").size(), 1);
}

// The first header waits for the station messages, at most 10 s of epochs; every epoch of the
// wait reaches the file.
TEST_F(RinexStation, TheFirstHeaderWaitsForTheStationMessagesAndKeepsTheEpochs) {
  setSettings(dir.path());
  const QString file = "WTZR123O30.07O";
  {
    kteRinex rnx("WTZR0", QUrl("//127.0.0.1:1/WTZR0"), "RTCM_3.0", "", "", "no", kteOptions::load());
    // Calls newRecord directly, because handOver would set the wait to 0 and there would be
    // nothing to test.
    for (int s = 0; s < 5; ++s) rnx.newRecord(makeObs('G', 5, day, QTime(14, 30, s)));
    EXPECT_FALSE(QFile::exists(dir.path() + "/" + file));
    rnx.newStationInfo(wettzell());  // position, antenna and receiver: the wait is over
    rnx.newRecord(makeObs('G', 5, day, QTime(14, 30, 5)));
    // Epochs 0 to 4 are in the file. Epoch 5 is still held by the writer and follows when the
    // writer is destroyed, which makes six below.
    EXPECT_EQ(epochLines(file).size(), 5);
    EXPECT_TRUE(
        headerOf(file).contains("  4075580.3941   931853.9712  4801568.2432                  APPROX POSITION XYZ"));
  }
  EXPECT_EQ(epochLines(file).size(), 6);
}

TEST_F(RinexStation, WithoutStationMessagesTheWaitEndsAfterTenSecondsOfEpochs) {
  setSettings(dir.path());
  const QString file = "WTZR123O30.07O";
  kteRinex rnx("WTZR0", QUrl("//127.0.0.1:1/WTZR0"), "RTCM_3.0", "", "", "no", kteOptions::load());
  // A position alone does not end the wait, as antenna and receiver are still missing.
  kteStationInfo positionOnly;
  positionOnly.hasPosition = true;
  positionOnly.x = 1.0;
  rnx.newStationInfo(positionOnly);
  // Epochs 0 to 9 span nine seconds, one short of the limit, so no file may exist yet.
  for (int s = 0; s < 10; ++s) rnx.newRecord(makeObs('G', 5, day, QTime(14, 30, s)));
  EXPECT_FALSE(QFile::exists(dir.path() + "/" + file));
  // This epoch is ten seconds after the first and ends the wait. The ten before it are written,
  // and it is held back itself.
  rnx.newRecord(makeObs('G', 5, day, QTime(14, 30, 10)));
  const QStringList epochs = epochLines(file);
  ASSERT_EQ(epochs.size(), 10);
  EXPECT_TRUE(epochs[0].startsWith(" 07 05 03 14 30  0.0000000"));
  EXPECT_TRUE(headerOf(file).contains("unknown             unknown                                 ANT # / TYPE"));
  // Later news reach the next file's header, not this one's.
  rnx.newStationInfo(wettzell());
  rnx.newRecord(makeObs('G', 5, day, QTime(14, 45, 0)));
  // The first epoch of the new quarter hour is held until a later one arrives, so this second
  // record is what brings out the 14:45 file.
  rnx.newRecord(makeObs('G', 5, day, QTime(14, 45, 1)));
  EXPECT_TRUE(headerOf(file).contains("unknown             unknown                                 ANT # / TYPE"));
  EXPECT_TRUE(
      headerOf("WTZR123O45.07O").contains("10180007            LEIAR25.R3      LEIT                    ANT # / TYPE"));
}

// Three epochs span two seconds and no station message comes, so neither condition ends the wait.
// Destroying the writer has to write the header and the three epochs.
TEST_F(RinexStation, AStreamEndingWhileTheHeaderWaitsStillWritesItsEpochs) {
  setSettings(dir.path());
  {
    kteRinex rnx("WTZR0", QUrl("//127.0.0.1:1/WTZR0"), "RTCM_3.0", "", "", "no", kteOptions::load());
    for (int s = 0; s < 3; ++s) rnx.newRecord(makeObs('G', 5, day, QTime(14, 30, s)));
  }
  EXPECT_EQ(epochLines("WTZR123O30.07O").size(), 3);
}

}  // namespace
