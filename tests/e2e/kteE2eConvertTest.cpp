// "kte --convert" against the live path: the same recorded bytes, once served by a loopback
// caster to a windowless KTE under the recording's date, once converted offline from a file,
// give the same RINEX files byte for byte and the same ASCII output (the conversion adds the
// last seconds, which a live run holds back until newer records would arrive).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <csignal>
#include <ostream>

#include "kteE2eFaketime.h"
#include "kteE2eHarness.h"
#include "kteTestCaster.h"
#include "kteTestEnv.h"

using namespace kteE2eRinex;

namespace {

// A conversion's directory: its settings file, outputs and the recorded files.
class Conversion {
 public:
  Conversion() { QDir(dir.path()).mkdir("rinex"); }
  QString path(const QString& name) const { return dir.path() + "/" + name; }
  QString settingsFile() const { return path("convert.conf"); }
  QString asciiFile() const { return path("sync.txt"); }
  QString rinexDir() const { return path("rinex"); }
  void configure(const QStringList& mountPoints, const QString& interval) {
    QSettings s(settingsFile(), QSettings::IniFormat);
    s.setValue("outFile", asciiFile());
    s.setValue("rnxPath", rinexDir());
    s.setValue("rnxIntr", interval);
    s.setValue("waitTime", 2);
    s.setValue("mountPoints", mountPoints);
  }
  QString copy(const QString& fixture, const QString& name) {
    QFile::copy(kteTestEnv::dataFile(fixture), path(name));
    return path(name);
  }
  // Runs kte --convert; the process's clock is not touched, only its zone is UTC as in the live run.
  bool run(const QString& format, const QStringList& files, const QString& date) {
    proc.setEnv("TZ", "UTC");
    return proc.run(
        QStringList{"--convert", format} + files + QStringList{"--date", date, "--settings", settingsFile()}, 60000);
  }
  kteProcess proc;

 private:
  QTemporaryDir dir;
};

int secondsIn(const QByteArray& ascii) { return int(ascii.count("\nC\n")) + (ascii.startsWith("C\n") ? 1 : 0); }

struct LiveCase {
  const char* fixture;
  kteE2eStream::Format format;
  const char* formatField;
  const char* station;
  const char* moment;  // the live run's clock start, the conversion's --date
};

void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.fixture; }

class ConvertLikeLive : public ::testing::TestWithParam<LiveCase> {};

TEST_P(ConvertLikeLive, RinexAndAsciiEqualWhatTheLivePathWrites) {
  if (!kteE2eFaketime::available()) {
    GTEST_SKIP() << "libfaketime is not installed";
  }
  const LiveCase& c = GetParam();
  const QString moment = QString::fromLatin1(c.moment);
  const QByteArray bytes = kteE2eFileBytes(kteTestEnv::dataFile(c.fixture));
  const QString station = QString::fromLatin1(c.station);

  kteTestCaster caster;
  caster.setReply("/" + QByteArray(c.station), kteTestCasterReply::stream(bytes));
  const QStringList entries{caster.entry(station, c.formatField)};

  Conversion conv;
  conv.configure(entries, "1 min");
  const QString file = conv.copy(c.fixture, station + "_110115");
  ASSERT_TRUE(conv.run(c.formatField, {file}, moment)) << "the conversion did not end";
  ASSERT_EQ(conv.proc.exitCode(), 0) << conv.proc.err().toStdString();
  const QByteArray converted = kteE2eFileBytes(conv.asciiFile());
  const int seconds = secondsIn(converted);
  ASSERT_GT(seconds, 40) << conv.proc.err().toStdString();
  EXPECT_TRUE(conv.proc.err().contains("Convert: " + QByteArray(c.station) + " (" + file.toLocal8Bit() +
                                       "): " + QByteArray::number(seconds) + " epochs"))
      << conv.proc.err().toStdString();

  // Every record the decoder makes of the file, every second released.
  const kteE2eStream stream = kteE2eStream::load(c.fixture, c.format);
  std::vector<std::pair<QByteArray, Observation>> arrivals;
  kteE2eArrive(arrivals, c.station, stream.decodeBytes(bytes));
  QString problem;
  const std::vector<kteE2eSecond> ascii = kteE2eParseAscii(converted, problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  EXPECT_EQ(kteE2eDifference(ascii, kteE2eReleased(arrivals, 0)).toStdString(), "");

  // The live path with the same bytes, sent at once.
  kteE2eKte live;
  live.start(entries, "1 min", 0, moment);
  ASSERT_TRUE(
      kteTestCaster::waitFor([&] { return secondsIn(kteE2eFileBytes(live.asciiFile())) >= seconds - 2; }, 30000))
      << live.log().constData();
  ASSERT_GE(live.signalAndWait(SIGTERM), 0);
  EXPECT_EQ(live.process().exitCode(), 0);

  // The live run held back the last waitTime seconds until its stop released them: the same
  // bytes as the conversion, to the last second.
  const QByteArray liveAscii = kteE2eFileBytes(live.asciiFile());
  EXPECT_EQ(secondsIn(liveAscii), seconds);
  EXPECT_TRUE(converted == liveAscii) << "the ASCII outputs differ";

  // RINEX: the same files, byte for byte, headers included.
  const QStringList liveFiles = rinexFiles(live.rinexDir());
  const QStringList convFiles = rinexFiles(conv.rinexDir());
  ASSERT_GE(liveFiles.size(), 2);
  ASSERT_EQ(liveFiles.size(), convFiles.size());
  for (int i = 0; i < liveFiles.size(); ++i) {
    EXPECT_EQ(QFileInfo(convFiles[i]).fileName(), QFileInfo(liveFiles[i]).fileName());
    EXPECT_EQ(kteE2eFileBytes(convFiles[i]), kteE2eFileBytes(liveFiles[i])) << liveFiles[i].toStdString();
  }
  EXPECT_FALSE(live.log().contains("Wrong observation epoch")) << live.log().constData();
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ConvertLikeLive,
    ::testing::Values(LiveCase{"javad.rtcm3", kteE2eStream::Rtcm3, "RTCM_3.0", "JAV0", "2011-01-15 02:26:00"},
                      LiveCase{"testglo.rtcm2", kteE2eStream::Rtcm2, "RTCM_2.3", "GLO0", "2011-01-15 02:20:00"}),
    [](const auto& info) { return std::string(info.param.station); });

TEST(Convert, FilesAreReadSideBySideSoTheSynchroniserSeesTheirSecondsInOrder) {
  // Two stations with the same seconds: read one after the other, every second of the second
  // file would reach the synchroniser after the first file's newer ones and be thrown away.
  Conversion conv;
  conv.configure({}, "15 min");
  const QString jav = conv.copy("javad.rtcm3", "JAV0.rtcm3");
  const QString jav1 = conv.copy("javad.rtcm3", "JAV1_110115");
  ASSERT_TRUE(conv.run("RTCM_3.0", {jav, jav1}, "2011-01-15"));
  ASSERT_EQ(conv.proc.exitCode(), 0) << conv.proc.err().toStdString();

  const kteE2eStream stream = kteE2eStream::load("javad.rtcm3", kteE2eStream::Rtcm3);
  std::vector<std::pair<QByteArray, Observation>> arrivals;
  for (int i = 0; i < stream.count(); ++i) {
    const std::vector<Observation> epoch = stream.decode(i, i + 1);
    kteE2eArrive(arrivals, "JAV0", epoch);
    kteE2eArrive(arrivals, "JAV1", epoch);
  }
  QString problem;
  const std::vector<kteE2eSecond> ascii = kteE2eParseAscii(kteE2eFileBytes(conv.asciiFile()), problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  EXPECT_EQ(kteE2eDifference(ascii, kteE2eReleased(arrivals, 0)).toStdString(), "");
  EXPECT_EQ(int(ascii.size()), stream.count());
  // Without an entry for the station the header names the file's station and the format.
  const QStringList files = rinexFiles(conv.rinexDir());
  EXPECT_EQ(files.size(), 2);
  QString why;
  const std::vector<Epoch> read = readAll(files.filter("/JAV1"), conv.path(""), why);
  EXPECT_TRUE(why.isEmpty()) << why.toStdString();
  EXPECT_EQ(int(read.size()), stream.count());
}

}  // namespace

namespace {

TEST(Convert, FilesOfOneStationAreReadAsOneStream) {
  // A recording cut in the middle of a frame into two daily files of one station converts to
  // exactly what the whole recording does: one decoder reads them one after the other.
  const QByteArray bytes = kteE2eFileBytes(kteTestEnv::dataFile("javad.rtcm3"));
  Conversion whole, parts;
  whole.configure({}, "1 hour");
  parts.configure({}, "1 hour");
  const QString all = whole.copy("javad.rtcm3", "JAV0_110115");
  const QString first = parts.path("JAV0_110115");
  const QString second = parts.path("JAV0_110116");
  const qsizetype cut = bytes.size() / 2 + 7;
  for (const auto& [path, piece] : {std::pair{first, bytes.left(cut)}, std::pair{second, bytes.mid(cut)}}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(piece);
  }
  ASSERT_TRUE(whole.run("RTCM_3.0", {all}, "2011-01-15"));
  ASSERT_TRUE(parts.run("RTCM_3.0", {first, second}, "2011-01-15"));
  ASSERT_EQ(parts.proc.exitCode(), 0) << parts.proc.err().toStdString();
  EXPECT_TRUE(parts.proc.err().contains("Convert: JAV0 (" + first.toLocal8Bit() + ", " + second.toLocal8Bit() +
                                        "): 129 epochs"))
      << parts.proc.err().toStdString();
  const QByteArray ascii = kteE2eFileBytes(whole.asciiFile());
  ASSERT_FALSE(ascii.isEmpty());
  EXPECT_EQ(kteE2eFileBytes(parts.asciiFile()), ascii);
  const QStringList files = rinexFiles(parts.rinexDir());
  ASSERT_EQ(files.size(), 1);
  EXPECT_EQ(kteE2eFileBytes(files[0]), kteE2eFileBytes(rinexFiles(whole.rinexDir()).value(0)));
}

}  // namespace
