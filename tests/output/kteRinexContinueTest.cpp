// A writer that continues a file of an earlier run (a restarted program, a collector given again
// what it had not acknowledged) goes on after the file's last epoch: the file ends as one that
// was never interrupted, with no epoch twice and none split in two records.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "kteClock.h"
#include "kteRinexTail.h"
#include "kteRinexTest.h"

using namespace kteRinexTest;

namespace {

const QDate day(2021, 3, 4);

// Epoch e of a stream of two systems at 1 Hz, a tenth of a second off the whole second, each
// system's records coming as one message: GPS first, then GLONASS.
std::vector<Observation> epochOf(int e) {
  std::vector<Observation> out;
  for (const char sys : {'G', 'R'}) {
    for (int num : {3, 17}) {
      Observation obs = makeObs(sys, num, day, QTime(10, 59, 50).addSecs(e), 0.1);
      obs.C1 = 2.1e7 + 1000.0 * num + e;
      obs.P2 = obs.C1 + 3.25;
      obs.L1 = 1.1e8 + 10.0 * num + e;
      obs.L2 = 8.6e7 + 10.0 * num + e;
      obs.S1 = 45;
      obs.SNR1 = 7;
      obs.frequencyChannel = sys == 'R' ? num % 7 : Observation::unknownChannel;
      out.push_back(obs);
    }
  }
  return out;
}

QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList filesIn(const QString& dir) {
  QStringList out;
  for (const QString& name : QDir(dir).entryList(QDir::Files, QDir::Name)) out << dir + "/" + name;
  return out;
}

class RinexContinue : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    qputenv("USER", "kteuser");
    // The header's creation time is the same in every run.
    kteClock::setFixed(QDateTime(day, QTime(12, 0), Qt::UTC));
  }
  void TearDown() override { kteClock::reset(); }
  QString in(const char* sub) const { return dir.path() + "/" + sub; }
  void settingsFor(const QString& where) {
    ASSERT_TRUE(QDir().mkpath(where));
    // One-hour files: the run crosses 11:00 and the file of 11:00 is the one continued.
    setSettings(where, "1 hour", 2, {}, "SKL", QString(), GetParam());
  }
  // A writer handed the records of epochs [from, to), of the last one GPS only when halfLast.
  static void feed(kteRinex& rnx, int from, int to, bool halfLast = false) {
    for (int e = from; e < to; ++e) {
      for (const Observation& obs : epochOf(e)) {
        if (halfLast && e == to - 1 && obs.satSys == 'R') break;
        handOver(rnx, obs);
      }
    }
  }
  QTemporaryDir dir;
};

TEST_P(RinexContinue, ARestartedWriterDropsWhatTheFileHoldsAndWritesTheRestAsAnUnbrokenRunDoes) {
  settingsFor(in("unbroken"));
  {
    kteRinex rnx("CONT0", QUrl("//127.0.0.1:1/CONT0"), "RTCM_3.2", "", "", "no", kteOptions::load());
    feed(rnx, 0, 20);
  }
  const QStringList unbroken = filesIn(in("unbroken"));
  ASSERT_EQ(unbroken.size(), 2);

  // Stopped between the two systems of epoch 14: the held epoch is dropped, not written half.
  // The next run is given again from epoch 12 (what was not acknowledged), and once more from
  // epoch 17 after a stop between two whole epochs.
  settingsFor(in("broken"));
  QList<QByteArray> messages;
  {
    kteRinex rnx("CONT0", QUrl("//127.0.0.1:1/CONT0"), "RTCM_3.2", "", "", "no", kteOptions::load());
    feed(rnx, 0, 15, true);
    rnx.dropHeldEpochs(std::numeric_limits<qint64>::min());
  }
  {
    kteRinex rnx("CONT0", QUrl("//127.0.0.1:1/CONT0"), "RTCM_3.2", "", "", "no", kteOptions::load());
    rnx.setMessageSink([&](const QByteArray& m) { messages << m; });
    feed(rnx, 12, 18);
    rnx.dropHeldEpochs(std::numeric_limits<qint64>::min());
  }
  {
    kteRinex rnx("CONT0", QUrl("//127.0.0.1:1/CONT0"), "RTCM_3.2", "", "", "no", kteOptions::load());
    feed(rnx, 15, 20);
  }
  const QStringList broken = filesIn(in("broken"));
  ASSERT_EQ(broken.size(), unbroken.size());
  for (int i = 0; i < broken.size(); ++i) {
    EXPECT_EQ(QFileInfo(broken[i]).fileName(), QFileInfo(unbroken[i]).fileName());
    EXPECT_EQ(bytesOf(broken[i]).toStdString(), bytesOf(unbroken[i]).toStdString()) << broken[i].toStdString();
  }
  // Epochs 12 and 13 were in the file already: left out, and said so.
  EXPECT_TRUE(messages.contains("CONT0: 2 epochs not later than the last one written to RINEX dropped"))
      << messages.join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Versions, RinexContinue, ::testing::Values("2.11", "3.04"),
                         [](const auto& info) { return std::string(info.param[0] == '2' ? "Rinex2" : "Rinex3"); });

// Which lines are epoch lines, and their time: RINEX 2.11 and 3 epoch lines, and the lines
// around them that must not be taken for one.
struct LineCase {
  const char* name;
  const char* line;
  bool epoch;
  QDateTime time;  // GPS time of the epoch line
  int ms = 0;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class RinexTailLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(RinexTailLines, EpochLinesAndTheirTime) {
  const LineCase& c = GetParam();
  const qint64 got = kteRinexTail::epochOfLine(c.line);
  if (!c.epoch) {
    EXPECT_EQ(got, kteRinexTail::none);
    return;
  }
  EXPECT_EQ(got, QDateTime(QDate(1980, 1, 6), QTime(0, 0), Qt::UTC).msecsTo(c.time) + c.ms);
}

const QDateTime t0(QDate(2021, 3, 4), QTime(10, 59, 57), Qt::UTC);

INSTANTIATE_TEST_SUITE_P(
    Lines, RinexTailLines,
    ::testing::Values(
        LineCase{"Rinex2Epoch", " 21  3  4 10 59 57.1000000  0  4G03G17R03R17", true, t0, 100},
        LineCase{"Rinex2LastCentury", " 99 12 31 23 59 59.0000000  0  1G01", true,
                 QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59), Qt::UTC)},
        LineCase{"Rinex3Epoch", "> 2021 03 04 10 59 57.1000000  0  4", true, t0, 100},
        LineCase{"Rinex3WithClockOffset", "> 2021 03 04 10 59 57.0000000  0  4       0.000012345678", true, t0},
        LineCase{"Rinex2EventFlag", " 21  3  4 10 59 57.1000000  4  2", false, QDateTime()},
        LineCase{"Rinex2SatelliteContinuation", "                                G05G07G09", false, QDateTime()},
        LineCase{"Rinex2Observations", "  21001003.000 7 110000030.000 7  21001006.250 7  86000030.000 7", false,
                 QDateTime()},
        LineCase{"Rinex3Observations", "G03  21001003.000 7 110000030.000 7        45.000", false, QDateTime()},
        LineCase{"TimeOfFirstObs", "  2021     3     4    10    59   57.1000000     GPS         TIME OF FIRST OBS",
                 false, QDateTime()},
        LineCase{"CutShort", " 21  3  4 10 59 57.10", false, QDateTime()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RinexTail, TheLastEpochOfAFileAndNoneOfOneWithoutEpochs) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.path() + "/A.rnx";
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(
      "     3.04           OBSERVATION DATA    M                   RINEX VERSION / TYPE\n"
      "                                                            END OF HEADER\n");
  f.flush();
  EXPECT_EQ(kteRinexTail::lastEpochMs(path), kteRinexTail::none);
  // Two epoch records: the later one counts. Then more observation lines than the tail read:
  // the epoch lines are out of reach, and none is found (the read stays bounded).
  f.write(
      "> 2021 03 04 10 59 56.0000000  0  1\nG03  21001003.000\n"
      "> 2021 03 04 10 59 57.1000000  0  1\nG03  21001003.000\n");
  f.flush();
  EXPECT_EQ(kteRinexTail::lastEpochMs(path), QDateTime(QDate(1980, 1, 6), QTime(0, 0), Qt::UTC).msecsTo(t0) + 100);
  for (qint64 n = 0; n <= kteRinexTail::tailBytes / 18; ++n) f.write("G03  21001003.000\n");
  f.flush();
  EXPECT_EQ(kteRinexTail::lastEpochMs(path), kteRinexTail::none);
  EXPECT_EQ(kteRinexTail::lastEpochMs(dir.path() + "/missing.rnx"), kteRinexTail::none);
}

}  // namespace
