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
#include "kteProcess.h"
#include "kteRinexTest.h"
#include "kteTestCaster.h"
#include "kteTestEnv.h"
#include "kteUtils.h"

using namespace kteRinexTest;

namespace {

const char* const types[8] = {"C1", "C2", "P1", "P2", "L1", "L2", "S1", "S2"};

double valueOf(const Observation& obs, int type) {
  const double values[8] = {obs.C1, obs.C2, obs.P1, obs.P2, obs.L1, obs.L2, obs.S1, obs.S2};
  return values[type];
}

QString satName(char sys, int num) { return QString(QLatin1Char(sys)) + QString::asprintf("%02d", num); }

// One epoch as a RINEX reader sees it: its time in seconds since the start of its day and the
// observables of each satellite by type; a blank field is absent.
struct Epoch {
  QString date;  // yy MM dd
  double secondOfDay = 0;
  std::vector<std::pair<QString, std::map<QString, double>>> sats;
};

// Reads a RINEX 2.11 observation file column by column (the reader side of the columns the
// writer fills), enough for convbin's output. Empty on anything it cannot follow.
std::vector<Epoch> readRinex2(const QString& path, QString& problem) {
  std::vector<Epoch> epochs;
  QStringList lines = fileLines(path);
  QStringList obsTypes;
  int i = 0;
  for (; i < lines.size(); ++i) {
    const QString& l = lines[i];
    if (l.mid(60).startsWith("# / TYPES OF OBSERV")) {
      for (int k = 0; k < 9 && 10 + 6 * k <= 60; ++k) {
        const QString t = l.mid(10 + 6 * k, 2).trimmed();
        if (!t.isEmpty()) obsTypes << t;
      }
    }
    if (l.mid(60).startsWith("END OF HEADER")) {
      ++i;
      break;
    }
  }
  if (obsTypes.isEmpty()) {
    problem = "no observation types in " + path;
    return {};
  }
  const int linesPerSat = (int(obsTypes.size()) + 4) / 5;
  while (i < lines.size()) {
    const QString head = lines[i++];
    Epoch e;
    e.date = head.mid(1, 8);
    e.secondOfDay = head.mid(10, 2).toInt() * 3600 + head.mid(13, 2).toInt() * 60 + head.mid(15, 11).toDouble();
    const int n = head.mid(29, 3).toInt();
    QStringList ids;
    QString satLine = head;
    for (int k = 0; k < n; ++k) {
      if (k > 0 && k % 12 == 0) {
        if (i >= lines.size()) break;
        satLine = lines[i++];
      }
      const QString id = satLine.mid(32 + 3 * (k % 12), 3);
      ids << id.left(1) + QString::asprintf("%02d", id.mid(1).trimmed().toInt());
    }
    for (const QString& id : ids) {
      std::map<QString, double> values;
      for (int t = 0; t < obsTypes.size(); ++t) {
        const int lineIndex = i + t / 5;
        const QString line = lineIndex < lines.size() ? lines[lineIndex] : QString();
        const QString field = line.mid(16 * (t % 5), 14);
        if (!field.trimmed().isEmpty()) values[obsTypes[t]] = field.toDouble();
      }
      i += linesPerSat;
      e.sats.emplace_back(id, values);
    }
    epochs.push_back(e);
  }
  return epochs;
}

// Runs convbin on a file KTE wrote; its own output file is read back. It must name the file as
// RINEX and report the epochs it read.
std::vector<Epoch> convbinReadBack(const QString& kteFile, const QString& outFile, QString& problem) {
  QProcess convbin;
  convbin.start("convbin", {"-r", "rinex", "-v", "2.11", "-os", "-o", outFile, kteFile});
  if (!convbin.waitForFinished(60000)) {
    problem = "convbin did not finish";
    convbin.kill();
    convbin.waitForFinished();
    return {};
  }
  const QString err = QString::fromLocal8Bit(convbin.readAllStandardError());
  if (convbin.exitCode() != 0 || err.contains("no rinex file") || err.contains("error")) {
    problem = "convbin: " + err;
    return {};
  }
  // Its progress lines count the epochs read so far; the last one has them all.
  QRegularExpressionMatch count;
  for (const QRegularExpressionMatch& m : QRegularExpression("O=(\\d+)").globalMatch(err)) {
    count = m;
  }
  std::vector<Epoch> epochs = readRinex2(outFile, problem);
  if (!count.hasMatch() || count.captured(1).toInt() != int(epochs.size())) {
    problem = "convbin's count and its file disagree: " + err;
    return {};
  }
  return epochs;
}

// What the writer was given, grouped as it writes: records of one rounded second in arrival order.
struct Expected {
  std::map<qint64, std::vector<Observation>> epochs;
  void add(const Observation& obs) {
    epochs[qint64(obs.GPSWeek) * 604800 + qint64(std::floor(obs.GPSWeeks + 0.5))].push_back(obs);
  }
};

// Compares what convbin read with what the writer was given; returns the first difference.
QString compare(const Expected& expected, const std::vector<Epoch>& read) {
  if (read.size() != expected.epochs.size()) {
    return QString("epochs: %1 read, %2 written").arg(read.size()).arg(expected.epochs.size());
  }
  auto e = expected.epochs.begin();
  for (size_t k = 0; k < read.size(); ++k, ++e) {
    const Observation& first = e->second.front();
    const QDateTime t = dateAndTimeFromGPSweek(first.GPSWeek, first.GPSWeeks);
    const double secondOfDay = t.time().msecsSinceStartOfDay() / 1000 + (first.GPSWeeks - std::floor(first.GPSWeeks));
    if (read[k].date != t.toString("yy MM dd") || std::fabs(read[k].secondOfDay - secondOfDay) > 1e-6) {
      return QString("epoch %1: time %2 %3, written %4 %5")
          .arg(k)
          .arg(read[k].date)
          .arg(read[k].secondOfDay)
          .arg(t.toString("yy MM dd"))
          .arg(secondOfDay);
    }
    if (read[k].sats.size() != e->second.size()) {
      return QString("epoch %1: %2 satellites read, %3 written").arg(k).arg(read[k].sats.size()).arg(e->second.size());
    }
    for (size_t s = 0; s < e->second.size(); ++s) {
      const Observation& obs = e->second[s];
      const auto& [id, values] = read[k].sats[s];
      if (id != satName(obs.satSys, obs.satNum)) {
        return QString("epoch %1: satellite %2 read, %3 written").arg(k).arg(id, satName(obs.satSys, obs.satNum));
      }
      for (int type = 0; type < 8; ++type) {
        const double want = valueOf(obs, type);
        const auto found = values.find(types[type]);
        // A missing observable is written as 0, which a RINEX reader takes as absent.
        const double got = found == values.end() ? 0.0 : found->second;
        if (std::fabs(got - want) > 0.0006) {
          return QString("epoch %1 %2 %3: read %4, written %5")
              .arg(k)
              .arg(id, types[type])
              .arg(got, 0, 'f', 4)
              .arg(want, 0, 'f', 4);
        }
      }
    }
  }
  return QString();
}

// The RINEX files of a directory in the order of their names (and so of their intervals).
QStringList rinexFiles(const QString& dir) {
  QStringList names = QDir(dir).entryList({"*.??O"}, QDir::Files, QDir::Name);
  for (QString& n : names) n = dir + "/" + n;
  return names;
}

// Every file read back by convbin, all epochs together.
std::vector<Epoch> readAll(const QStringList& files, const QString& outDir, QString& problem) {
  std::vector<Epoch> all;
  for (const QString& f : files) {
    const std::vector<Epoch> part = convbinReadBack(f, outDir + "/" + QFileInfo(f).fileName() + ".conv", problem);
    if (!problem.isEmpty()) return {};
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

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
  QTemporaryDir dir;
};

TEST_F(RinexReadBack, ConvbinReadsEveryValueOfConstructedRecordsAcrossFiles) {
  ASSERT_TRUE(QDir(dir.path()).mkdir("rinex"));
  setSettings(rinexDir(), "1 min");
  Expected expected;
  {
    kteRinex rnx("WTZR0", QUrl("//127.0.0.1:1/WTZR0"), "RTCM_3.0", "49.14", "12.88", "yes");
    for (const Observation& obs : constructedRecords()) {
      expected.add(obs);
      handOver(rnx, obs);
    }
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
  Expected expected;
  {
    kteRinex rnx("WTZR0", QUrl("//127.0.0.1:1/WTZR0"), "RTCM_3.0", "", "", "no");
    for (const Observation& obs : constructedRecords()) {
      expected.add(obs);
      handOver(rnx, obs);
    }
    handOver(rnx, makeObs('G', 1, QDate(2011, 1, 15), QTime(2, 28, 0)));
  }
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
  Expected expected;
  {
    kteRinex rnx("WTZR0", QUrl("//127.0.0.1:1/WTZR0"), "RTCM_3.0", "", "", "no");
    for (const Observation& obs : constructedRecords()) {
      expected.add(obs);
      handOver(rnx, obs);
    }
    handOver(rnx, makeObs('G', 1, QDate(2011, 1, 15), QTime(2, 28, 0)));
  }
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
void decodeAndCompare(GPSDecoder& decoder, const QString& fixture, const QByteArray& format, const QString& rinexDir,
                      const QString& outDir, int expectedEpochs) {
  QFile in(kteTestEnv::dataFile(fixture));
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  QByteArray bytes = in.readAll();
  Expected expected;
  int records = 0;
  {
    kteRinex rnx("FIXT0", QUrl("//127.0.0.1:1/FIXT0"), format, "", "", "no");
    for (int pos = 0; pos < bytes.size(); pos += 97) {
      decoder.Decode(bytes.data() + pos, int(std::min<qsizetype>(97, bytes.size() - pos)));
      for (Observation* obs : decoder.obsList) {
        expected.add(*obs);
        handOver(rnx, *obs);
        delete obs;
        ++records;
      }
      decoder.obsList.clear();
    }
    // One record of a later second pushes the last epoch out, as the next epoch of the stream would.
    ASSERT_GT(records, 0) << "the decoder delivered no records from " << fixture.toStdString();
    const auto last = expected.epochs.rbegin()->second.front();
    Observation next = last;
    next.GPSWeeks = std::floor(last.GPSWeeks + 0.5) + 1.0;
    handOver(rnx, next);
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

  // What KTE decodes from it, kept by a sampling of 5 s. The last epoch stays pending in the
  // writer until a later one arrives, which never happens here.
  const int sampling = 5;
  Expected expected;
  {
    kteClock::setFixed(QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC));
    RTCM3Decoder decoder;
    QByteArray copy = bytes;
    decoder.Decode(copy.data(), int(copy.size()));
    qint64 lastKey = 0;
    for (Observation* obs : decoder.obsList) {
      lastKey = std::max(lastKey, qint64(obs->GPSWeek) * 604800 + qint64(std::floor(obs->GPSWeeks + 0.5)));
    }
    for (Observation* obs : decoder.obsList) {
      const qint64 key = qint64(obs->GPSWeek) * 604800 + qint64(std::floor(obs->GPSWeeks + 0.5));
      if (key % sampling == 0 && key < lastKey) expected.add(*obs);
      delete obs;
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
  // faketime preloads its library ahead of everything, which a sanitizer build must be told to accept.
  QString asanOptions = qEnvironmentVariable("ASAN_OPTIONS");
  asanOptions += QString(asanOptions.isEmpty() ? "" : ":") + "verify_asan_link_order=0";
  kte.start({"-nw"}, {"env", "TZ=UTC", "FAKETIME_DONT_FAKE_MONOTONIC=1", "ASAN_OPTIONS=" + asanOptions, "faketime",
                      "-f", "@2011-01-15 02:26:40"});

  // The last kept epoch is on disk once the file of minute 28 holds it.
  const auto lastEpoch = expected.epochs.rbegin()->second.front();
  const QString lastLine = dateAndTimeFromGPSweek(lastEpoch.GPSWeek, lastEpoch.GPSWeeks).toString(" yy MM dd hh mm ");
  const bool complete = kteTestCaster::waitFor(
      [&] {
        for (const QString& f : rinexFiles(rinexDir())) {
          if (fileText(f).contains(lastLine + QString::asprintf("%10.7f", std::fmod(lastEpoch.GPSWeeks, 60.0))))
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
