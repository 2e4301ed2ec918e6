// "kte --convert" of a recording whatever hour of its day --date names and wherever its read
// pieces fall: GLONASS in the day the stream's GPS epochs tell, every satellite-epoch in the one
// RINEX 3 file as convbin decodes the same bytes; the station's messages in the header; and a
// conversion that cannot write all records says so and ends with a status that is not 0.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "kteE2eHarness.h"
#include "kteE2eRinex.h"
#include "kteRtcm3Cut.h"
#include "kteRtcm3Encoder.h"
#include "kteTestEnv.h"

using namespace kteE2eRinex;

namespace {

class Converted {
 public:
  Converted() { QDir(dir.path()).mkdir("rinex"); }
  QString path(const QString& name) const { return dir.path() + "/" + name; }
  QString rinexDir() const { return path("rinex"); }
  QString write(const QString& name, const QByteArray& bytes) const {
    QFile f(path(name));
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    return path(name);
  }
  bool run(const QStringList& files, const QString& date, const QString& version = "3.04") {
    {
      QSettings s(path("convert.conf"), QSettings::IniFormat);
      s.setValue("rnxPath", rinexDir());
      s.setValue("rnxIntr", "1 day");
      s.setValue("rnxVersion", version);
    }
    proc.setEnv("TZ", "UTC");
    return proc.run(
        QStringList{"--convert", "RTCM_3.0"} + files + QStringList{"--date", date, "--settings", path("convert.conf")},
        60000);
  }
  kteProcess proc;

 private:
  QTemporaryDir dir;
};

std::vector<Epoch> ofSystem(const std::vector<Epoch>& all, QChar system) {
  std::vector<Epoch> out;
  for (const Epoch& e : all) {
    Epoch kept = e;
    kept.sats.clear();
    for (const auto& sat : e.sats) {
      if (sat.first[0] == system) kept.sats.push_back(sat);
    }
    if (!kept.sats.empty()) out.push_back(kept);
  }
  return out;
}

struct DateCase {
  const char* date;
  int junkBytes;  // ahead of the recording, so that the read pieces (4096 bytes) end elsewhere in it
};

void PrintTo(const DateCase& c, std::ostream* os) { *os << c.date << " +" << c.junkBytes; }

class ConvertAnyHour : public ::testing::TestWithParam<DateCase> {};

// The recording runs 02:26:43 to 02:28:52; GLONASS joins it some seconds after GPS.
TEST_P(ConvertAnyHour, GlonassFollowsTheStreamsGpsTime) {
  const DateCase& c = GetParam();
  const QByteArray recording = kteE2eFileBytes(kteTestEnv::dataFile("javad.rtcm3"));
  Converted conv;
  const QString file = conv.write("JAV0_110115", QByteArray(c.junkBytes, '\0') + recording);
  ASSERT_TRUE(conv.run({file}, c.date)) << "the conversion did not end";
  EXPECT_EQ(conv.proc.exitCode(), 0) << conv.proc.err().toStdString();
  EXPECT_FALSE(conv.proc.err().contains("dropped")) << conv.proc.err().toStdString();
  const QStringList files = rinex3Files(conv.rinexDir());
  ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
  EXPECT_TRUE(files[0].contains("_20110150000_01D_")) << files[0].toStdString();

  QString problem;
  const std::vector<Epoch> mine = readAll(files, conv.path(""), problem, "3.04");
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  // convbin drops a legacy GPS epoch whose GLONASS message is missing: GPS from its own messages.
  const QString gpsOnly = conv.write("gps.rtcm3", kteRtcm3Cut::only(recording, {1004}));
  for (const auto& [system, input] : {std::pair<QChar, QString>{'G', gpsOnly}, {'R', file}}) {
    const std::vector<Epoch> peer =
        convbinFromRtcm3(input, "2011/01/15 02:26:00", "3.04", conv.path(QString("peer-") + system), problem);
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    EXPECT_EQ(comparePeer(ofSystem(mine, system), ofSystem(peer, system), system).toStdString(), "")
        << system.toLatin1();
  }
}

INSTANTIATE_TEST_SUITE_P(Dates, ConvertAnyHour,
                         ::testing::Values(DateCase{"2011-01-15", 0}, DateCase{"2011-01-15", 1000},
                                           // Junk of 101 and 429 bytes starts the second read piece
                                           // at a GLONASS message, before its epoch's GPS one.
                                           DateCase{"2011-01-14T13:00", 0}, DateCase{"2011-01-14T13:00", 101},
                                           DateCase{"2011-01-14T15:30", 429}, DateCase{"2011-01-15T15:00", 0},
                                           DateCase{"2011-01-15T15:00", 429}));

// A recording whose GLONASS comes first, for half a minute: its day comes from the GPS epochs
// that follow, not from a --date half a day away.
TEST(ConvertAnyHourGlonassFirst, TheDayComesFromTheGpsEpochsAhead) {
  const QByteArray recording = kteE2eFileBytes(kteTestEnv::dataFile("javad.rtcm3"));
  Converted conv;
  const QString file =
      conv.write("JAV0_110115",
                 kteRtcm3Cut::without(recording, [](int type, double second) { return type == 1004 && second < 30; }));
  ASSERT_TRUE(conv.run({file}, "2011-01-14T13:00")) << "the conversion did not end";
  EXPECT_EQ(conv.proc.exitCode(), 0) << conv.proc.err().toStdString();
  const QStringList files = rinex3Files(conv.rinexDir());
  ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
  EXPECT_TRUE(files[0].contains("_20110150000_01D_")) << files[0].toStdString();
}

// The same recording twice in one file: the second copy goes back in time, its epochs cannot be
// written after the first copy's, and the conversion counts them and fails.
TEST(ConvertDrops, RecordsThatCannotBeWrittenAreCountedAndTheStatusIsNotZero) {
  const QByteArray recording = kteE2eFileBytes(kteTestEnv::dataFile("javad.rtcm3"));
  Converted conv;
  const QString file = conv.write("JAV0_110115", recording + recording);
  ASSERT_TRUE(conv.run({file}, "2011-01-15")) << "the conversion did not end";
  EXPECT_EQ(conv.proc.exitCode(), 3) << conv.proc.err().toStdString();
  EXPECT_TRUE(conv.proc.err().contains("records dropped")) << conv.proc.err().toStdString();
  EXPECT_TRUE(conv.proc.err().contains("ending with status 3")) << conv.proc.err().toStdString();
}

// The station's messages reach the converted header as they reach a live one.
TEST(ConvertStation, TheHeaderHoldsWhatTheStreamToldOfItsStation) {
  const QByteArray station =
      kteRtcm3Encoder::frame(kteRtcm3Encoder::stationPosition(1006, 4075580.3, 931853.9, 4801568.2, 1.234)) +
      kteRtcm3Encoder::frame(kteRtcm3Encoder::antennaDescriptor(1008, "LEIAR25.R3      LEIT", "7261")) +
      kteRtcm3Encoder::frame(kteRtcm3Encoder::receiverDescriptor("LEIAR25.R3      LEIT", "7261", "JAVAD TRE_G3TH DELTA",
                                                                 "3.1.7", "00123"));
  Converted conv;
  const QString file = conv.write("JAV0_110115", station + kteE2eFileBytes(kteTestEnv::dataFile("javad.rtcm3")));
  for (const QString version : {"2.11", "3.04"}) {
    SCOPED_TRACE(version.toStdString());
    QDir(conv.rinexDir()).removeRecursively();
    QDir().mkpath(conv.rinexDir());
    ASSERT_TRUE(conv.run({file}, "2011-01-15", version));
    EXPECT_EQ(conv.proc.exitCode(), 0) << conv.proc.err().toStdString();
    const QStringList files = version == "3.04" ? rinex3Files(conv.rinexDir()) : rinexFiles(conv.rinexDir());
    ASSERT_EQ(files.size(), 1);
    const QByteArray text = kteE2eFileBytes(files[0]);
    EXPECT_TRUE(text.contains("  4075580.3000   931853.9000  4801568.2000                  APPROX POSITION XYZ"))
        << text.left(2000).toStdString();
    EXPECT_TRUE(text.contains("        1.2340        0.0000        0.0000                  ANTENNA: DELTA H/E/N"));
    EXPECT_TRUE(text.contains("7261                LEIAR25.R3      LEIT                    ANT # / TYPE"));
    EXPECT_TRUE(text.contains("00123               JAVAD TRE_G3TH DELTA3.1.7               REC # / TYPE / VERS"));
  }
}

}  // namespace
