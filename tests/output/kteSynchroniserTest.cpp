#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <cctype>
#include <memory>
#include <ostream>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "kteClock.h"
#include "kteGpsTime.h"
#include "kteSettings.h"
#include "kteStream.h"
#include "kteStreamThreads.h"
#include "kteSynchroniser.h"
#include "kteSynchroniserTestSupport.h"

using namespace kteSynchroniserTestSupport;

namespace {

void setSetting(const QString& key, const QVariant& value) { kteSettings().setValue(key, value); }

// Every line of the file complete, no NUL byte in it.
bool wholeLinesOnly(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = f.readAll();
  return !bytes.contains('\0') && (bytes.isEmpty() || bytes.endsWith('\n'));
}

class Synchroniser : public ::testing::Test {
 protected:
  QString outPath() const { return dir.path() + "/sync.txt"; }
  std::string released() const { return releasedSeconds(outPath()); }
  std::unique_ptr<OutputSynchroniser> makeCaster(int waitTime) {
    setSetting("waitTime", waitTime);
    return std::make_unique<OutputSynchroniser>(casterOptions(outPath(), 0));
  }
  QTemporaryDir dir;
};

TEST_F(Synchroniser, FirstRecordStartsTheClockAndSecondsLeaveWhenWaitTimeNewerArrive) {
  auto caster = makeCaster(2);
  give(*caster, "X", 100);
  give(*caster, "X", 101);
  EXPECT_EQ(released(), "");
  give(*caster, "X", 102);
  EXPECT_EQ(released(), "[100 X01]");
  give(*caster, "Y", 102.0000001);  // the same epoch to the millisecond
  give(*caster, "Y", 101.9999996);
  EXPECT_EQ(released(), "[100 X01]");
  give(*caster, "Y", 103);
  EXPECT_EQ(released(), "[100 X01][101 X01]");
  give(*caster, "X", 104);
  EXPECT_EQ(released(), "[100 X01][101 X01][102 Y01 Y01 X01]");
}

// Streams above 1 Hz: each epoch is its own block, released once a record waitTime (1 s) newer
// arrives. Every station gives one record at each of its epochs from 100.0 s on, all stations
// in time order, until `until`.
struct RateCase {
  const char* name;
  std::vector<std::pair<QByteArray, int>> stations;  // ID, Hz
  double until;
  int sampling;  // rnxSampl
  const char* expected;
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class StreamRates : public Synchroniser, public ::testing::WithParamInterface<RateCase> {};

TEST_P(StreamRates, EveryEpochIsReleasedCompleteAndInABlockOfItsOwn) {
  setSetting("rnxSampl", GetParam().sampling);
  auto caster = makeCaster(1);
  // Tenths as integers, so that the epochs are what a decoder makes of milliseconds.
  for (int tenth = 1000; tenth <= qRound(GetParam().until * 10); ++tenth) {
    for (const auto& [id, hz] : GetParam().stations) {
      if (tenth % (10 / hz) == 0) {
        give(*caster, id, tenth / 10.0);
      }
    }
  }
  EXPECT_EQ(released(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, StreamRates,
    ::testing::Values(
        RateCase{"1 Hz", {{"A", 1}, {"B", 1}}, 102.9, 0, "[100 B01 A01][101 B01 A01]"},
        RateCase{"2 Hz", {{"A", 2}}, 101.5, 0, "[100 A01][100.5 A01]"},
        RateCase{"5 Hz", {{"A", 5}}, 101.5, 0, "[100 A01][100.2 A01][100.4 A01]"},
        RateCase{
            "10 Hz", {{"A", 10}, {"B", 10}}, 101.3, 0, "[100 B01 A01][100.1 B01 A01][100.2 B01 A01][100.3 B01 A01]"},
        RateCase{"1 Hz and 10 Hz", {{"ONE", 1}, {"TEN", 10}}, 101.2, 0, "[100 TEN01 ONE01][100.1 TEN01][100.2 TEN01]"},
        RateCase{"10 Hz sampled every second", {{"A", 10}}, 102.5, 1, "[100 A01][101 A01]"}),
    [](const ::testing::TestParamInfo<RateCase>& info) {
      std::string name = info.param.name;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST_F(Synchroniser, ARecordOfAnEpochReleasedAlreadyIsLoggedWithItsMilliseconds) {
  auto caster = makeCaster(1);
  QSignalSpy messages(caster.get(), &kteSynchroniser::newMessage);
  give(*caster, "X", 100);
  give(*caster, "X", 100.5);
  give(*caster, "X", 101.5);  // 100 and 100.5 are out
  give(*caster, "LATE", 100.5);
  give(*caster, "LATE", 100.7);  // still held
  give(*caster, "X", 102);
  EXPECT_EQ(released(), "[100 X01][100.5 X01][100.7 LATE01]");
  ASSERT_EQ(messages.count(), 1);
  EXPECT_EQ(messages[0][0].toByteArray(), QByteArray("LATE: old epoch 100.5 thrown away"));
}

TEST_F(Synchroniser, RecordsOfOneSecondLeaveNewestArrivalFirst) {
  auto caster = makeCaster(1);
  give(*caster, "X", 100, 1);
  give(*caster, "Y", 100, 2);
  give(*caster, "X", 100, 3);
  give(*caster, "Z", 100, 4);
  give(*caster, "X", 101, 1);
  EXPECT_EQ(released(), "[100 Z04 X03 Y02 X01]");
}

TEST_F(Synchroniser, SecondsWithoutRecordsProduceNothing) {
  auto caster = makeCaster(2);
  for (int second : {100, 101, 105, 106}) {
    give(*caster, "X", second);
  }
  EXPECT_EQ(released(), "[100 X01][101 X01]");
  give(*caster, "X", 110);
  EXPECT_EQ(released(), "[100 X01][101 X01][105 X01][106 X01]");
}

struct WaitCase {
  QVariant setting;
  int expectedWait;
};
void PrintTo(const WaitCase& c, std::ostream* os) {
  *os << "waitTime " << (c.setting.isValid() ? c.setting.toString().toStdString() : "unset");
}

class WaitTimeSetting : public Synchroniser, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitTimeSetting, BelowOneCountsAsOne) {
  if (GetParam().setting.isValid()) {
    setSetting("waitTime", GetParam().setting);
  }
  OutputSynchroniser caster(casterOptions(outPath(), 0));
  for (int i = 0; i < GetParam().expectedWait; ++i) {
    give(caster, "X", 100 + i);
  }
  EXPECT_EQ(released(), "");
  give(caster, "X", 100 + GetParam().expectedWait);
  EXPECT_EQ(released(), "[100 X01]");
}

INSTANTIATE_TEST_SUITE_P(Values, WaitTimeSetting,
                         ::testing::Values(WaitCase{QVariant(), 1}, WaitCase{0, 1}, WaitCase{-3, 1}, WaitCase{"abc", 1},
                                           WaitCase{1, 1}, WaitCase{3, 3}));

struct OldEpochCase {
  bool asciiFile;
  bool binaryPort;
  bool logged;
};
void PrintTo(const OldEpochCase& c, std::ostream* os) {
  *os << (c.asciiFile ? "ASCII file" : "no file") << ", " << (c.binaryPort ? "binary port" : "no port");
}

class OldEpochs : public Synchroniser, public ::testing::WithParamInterface<OldEpochCase> {};

TEST_P(OldEpochs, AreDroppedWithOneLinePerBatchWhenAnOutputIsConfigured) {
  setSetting("waitTime", 2);
  kteOptions options = kteOptions::load();
  options.outFile = GetParam().asciiFile ? outPath() : QString();
  options.outPort = GetParam().binaryPort ? QString::number(freePort()) : QString();
  auto caster = std::make_unique<OutputSynchroniser>(options);
  QSignalSpy messages(caster.get(), &kteSynchroniser::newMessage);
  give(*caster, "X", 100);
  give(*caster, "X", 102);  // 100 is out
  // A late stream's batch: the second already out, one older, one still pending.
  giveBatch(*caster, "LATE", {{100, 5}, {99, 6}, {101, 7}});
  // A batch whose first record is in time logs nothing even when later ones are old.
  giveBatch(*caster, "LATE", {{102, 8}, {100, 9}});
  give(*caster, "X", 104);

  if (GetParam().asciiFile) {
    EXPECT_EQ(released(), "[100 X01][101 LATE07][102 LATE08 X01]");
  }
  ASSERT_EQ(messages.count(), GetParam().logged ? 1 : 0);
  if (GetParam().logged) {
    EXPECT_EQ(messages[0][0].toByteArray(), QByteArray("LATE: old epoch 100 thrown away"));
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, OldEpochs,
                         ::testing::Values(OldEpochCase{true, false, true}, OldEpochCase{false, true, true},
                                           OldEpochCase{false, false, false}));

// The clock at second 1000 of the test week: a station 300 s ahead (a receiver with a wrong
// clock) must not make the others' records old.
class AheadOfTheClock : public Synchroniser {
 protected:
  void SetUp() override { at(1000); }
  void TearDown() override { kteClock::reset(); }
  static void at(double second) { kteClock::setFixed(kteGpsTime::toUtc(week, second)); }
};

TEST_F(AheadOfTheClock, AStationFarAheadReleasesNoSecondsAndWaitsInItsOwn) {
  auto caster = makeCaster(2);
  QSignalSpy messages(caster.get(), &kteSynchroniser::newMessage);
  for (int i = 0; i < 8; ++i) {
    at(1000 + i);
    give(*caster, "AHEAD", 1300 + i);
    give(*caster, "X", 1000 + i);
    give(*caster, "Y", 1000 + i, 2);
  }
  EXPECT_EQ(released(), "[1000 Y02 X01][1001 Y02 X01][1002 Y02 X01][1003 Y02 X01][1004 Y02 X01][1005 Y02 X01]");
  ASSERT_EQ(messages.count(), 1);
  EXPECT_TRUE(messages[0][0].toByteArray().startsWith("AHEAD: record 300 s ahead of the clock; "))
      << messages[0][0].toByteArray().constData();

  // Once the others reach its seconds, they go out with theirs.
  at(1300);
  give(*caster, "X", 1300);
  give(*caster, "X", 1303);
  const std::string all = released();
  EXPECT_EQ(all.substr(all.find("[1300")), "[1300 X01 AHEAD01][1301 AHEAD01]");
  // The seven held back in between are summarised.
  ASSERT_EQ(messages.count(), 2);
  EXPECT_EQ(messages[1][0].toByteArray(), "AHEAD: 7 more records ahead of the clock in the last 300 s, 300 s ahead");
}

TEST_F(AheadOfTheClock, RecordsAheadReleaseSecondsWhenNoneNearTheClockCame) {
  // A host clock behind every stream: after the fallback the records release seconds, those
  // already held too, without a further record.
  auto caster = makeCaster(1);
  caster->setAheadFallbackMs(200);
  for (int i = 0; i < 4; ++i) {
    give(*caster, "X", 1100 + i);
  }
  EXPECT_EQ(released(), "");
  at(1001);
  EXPECT_TRUE(QTest::qWaitFor([&] { return released() == "[1100 X01][1101 X01][1102 X01]"; }, 5000)) << released();
  give(*caster, "X", 1104);
  EXPECT_EQ(released(), "[1100 X01][1101 X01][1102 X01][1103 X01]");
}

TEST_F(AheadOfTheClock, ARecordBeyondTheEpochToleranceIsLeftOut) {
  auto caster = makeCaster(1);
  QSignalSpy messages(caster.get(), &kteSynchroniser::newMessage);
  give(*caster, "X", 1000);
  give(*caster, "FAR", 1000 + kteSynchroniser::maxAheadSeconds + 100);
  give(*caster, "X", 1001);
  at(1700);
  give(*caster, "X", 1700);
  give(*caster, "X", 1701);
  EXPECT_EQ(released(), "[1000 X01][1001 X01][1700 X01]");
  ASSERT_EQ(messages.count(), 1);
  EXPECT_EQ(messages[0][0].toByteArray(), "FAR: record 700 s ahead of the clock, left out of the synchronised output");
}

TEST_F(AheadOfTheClock, OldEpochsAreSummarisedOnceAMinute) {
  auto caster = makeCaster(2);
  QSignalSpy messages(caster.get(), &kteSynchroniser::newMessage);
  give(*caster, "X", 1000);
  give(*caster, "X", 1003);
  for (int i = 0; i < 50; ++i) {
    give(*caster, "LATE", 1000 - i % 3);
  }
  ASSERT_EQ(messages.count(), 1);
  EXPECT_EQ(messages[0][0].toByteArray(), "LATE: old epoch 1000 thrown away");
  at(1060);
  give(*caster, "X", 1060);
  ASSERT_EQ(messages.count(), 2);
  EXPECT_EQ(messages[1][0].toByteArray(),
            "LATE: 49 more old epochs thrown away in the last 60 s, seconds 998 to 1000 of the GPS week");
}

struct SamplingCase {
  int interval;
  int first, last;  // seconds of week given, one record each
  const char* expected;
};
void PrintTo(const SamplingCase& c, std::ostream* os) { *os << "rnxSampl " << c.interval; }

class Sampling : public Synchroniser, public ::testing::WithParamInterface<SamplingCase> {};

TEST_P(Sampling, KeepsWholeSecondsWhoseEpochKeyIsAMultiple) {
  setSetting("rnxSampl", GetParam().interval);
  auto caster = makeCaster(1);
  for (int second = GetParam().first; second <= GetParam().last; ++second) {
    give(*caster, "X", second, 1);
    give(*caster, "Y", second, 2);
  }
  EXPECT_EQ(released(), GetParam().expected);
}

// Week 1434 starts at key 1434 * 604800, which is 25 modulo 55: the epoch keys divisible by 55
// are the seconds of week 30, 85, 140, not 0, 55, 110 as in the RINEX files.
INSTANTIATE_TEST_SUITE_P(Intervals, Sampling,
                         ::testing::Values(SamplingCase{10, 100, 111, "[100 Y02 X01][110 Y02 X01]"},
                                           SamplingCase{55, 0, 120, "[30 Y02 X01][85 Y02 X01]"},
                                           SamplingCase{0, 100, 102, "[100 Y02 X01][101 Y02 X01]"}));

TEST(Stations, RegistrationFailuresAndTheEndOfAllStreams) {
  kteStreamThreads streams;
  EXPECT_EQ(streams.running(), 0);
  QSignalSpy messages(&streams, &kteStreamThreads::newMessage);
  QSignalSpy allGone(&streams, &kteStreamThreads::lastStreamEnded);

  // Two entries of one mountpoint that share an ID, and one other.
  auto* brus = new kteStream(QUrl("//u:p@a.invalid:80/BRUS0"), "RTCM_3.0", "50", "4", "no", 0);
  auto* brusAgain = new kteStream(QUrl("//u:p@a.invalid:80/BRUS0"), "RTCM_3.0", "50", "4", "no", 0);
  auto* wtzr = new kteStream(QUrl("//u:p@b.invalid:80/WTZR0"), "RTCM_3.0", "49", "12", "no", 2);
  ASSERT_EQ(brus->staID(), brusAgain->staID());
  streams.add(brus);
  streams.add(brusAgain);
  streams.add(wtzr);
  EXPECT_EQ(streams.running(), 3);

  emit brus->error("BRUS0");  // through the connection add made
  EXPECT_EQ(streams.running(), 1);
  EXPECT_EQ(allGone.count(), 0);
  streams.streamEnded("WTZR0");
  EXPECT_EQ(streams.running(), 0);
  EXPECT_EQ(allGone.count(), 1);
  QList<QByteArray> lines;
  for (const QList<QVariant>& message : messages) {
    lines << message[0].toByteArray();
  }
  EXPECT_EQ(lines, QList<QByteArray>({"BRUS0: stream ended for good; 1 stream still runs",
                                      "WTZR0: stream ended for good; no stream is left"}));
}

// An output as the synchroniser sees it: records formatted as "sat;" on arrival, epochs written
// as "[...]", each call logged with the output's name.
class LoggingOutput : public kteEpochOutput {
 public:
  LoggingOutput(QString name, bool on, QString& log, const QByteArray& error = {}) : name(name), on(on), log(log) {
    if (!error.isEmpty()) {
      failedToOpen(error);
    }
  }
  bool isOn() const override { return on; }
  void formatRecord(const Observation& obs, Records& records) override {
    records.starts.push_back(records.bytes.size());
    records.bytes += QByteArray::number(obs.satNum) + ";";
  }
  void writeEpoch(Records& records) override { log += name + "[" + QString::fromLatin1(records.bytes) + "]"; }
  void stop() override { log += name + " stopped "; }

 private:
  QString name;
  bool on;
  QString& log;
};

// Every output that is on gets every released epoch, in the order the outputs were added, with
// the records formatted for it in arrival order; one that is off gets nothing. The first opening
// error is the synchroniser's, each output's opening lines reach the log, and every output is
// stopped when the synchroniser goes.
TEST(Outputs, EachReleasedEpochReachesEveryOutputThatIsOnInTheirOrder) {
  setSetting("waitTime", 1);
  QString log;
  auto synchroniser = std::make_unique<kteSynchroniser>(kteOptions::load());
  synchroniser->addOutput(std::make_unique<LoggingOutput>("first", true, log));
  synchroniser->addOutput(std::make_unique<LoggingOutput>("off", false, log, "off: cannot open"));
  synchroniser->addOutput(std::make_unique<LoggingOutput>("second", true, log, "second: not the first error"));
  EXPECT_EQ(synchroniser->outputError(), "off: cannot open");
  QSignalSpy messages(synchroniser.get(), &kteSynchroniser::newMessage);
  ASSERT_TRUE(QTest::qWaitFor([&] { return messages.count() == 2; }, 5000));
  EXPECT_EQ(messages[0][0].toByteArray(), "off: cannot open");
  EXPECT_EQ(messages[1][0].toByteArray(), "second: not the first error");

  give(*synchroniser, "X", 100, 3);
  give(*synchroniser, "Y", 100, 7);
  give(*synchroniser, "X", 101, 1);  // releases 100
  EXPECT_EQ(log, "first[3;7;]second[3;7;]");
  synchroniser.reset();
  EXPECT_EQ(log, "first[3;7;]second[3;7;]first stopped off stopped second stopped ");
}

struct AppendCase {
  int rnxAppend;
  const char* expected;
};
void PrintTo(const AppendCase& c, std::ostream* os) { *os << "rnxAppend " << c.rnxAppend; }

class OutputFile : public Synchroniser, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(OutputFile, IsAppendedToOnlyWhenAppendIsChecked) {
  {
    QFile old(outPath());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("A\nOLD0 G01 1434     99.0000000 0 0 0 0 0 0 0 0 0 0\nC\n");
  }
  setSetting("rnxAppend", GetParam().rnxAppend);
  setSetting("waitTime", 1);
  qputenv("KTE_SYNC_DIR", dir.path().toLocal8Bit());
  OutputSynchroniser caster(casterOptions("${KTE_SYNC_DIR}/sync.txt", 0));
  give(caster, "X", 100);
  give(caster, "X", 101);
  EXPECT_EQ(released(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(States, OutputFile,
                         ::testing::Values(AppendCase{2, "[99 OLD001][100 X01]"}, AppendCase{0, "[100 X01]"},
                                           AppendCase{1, "[100 X01]"}));

TEST(OutputFileErrors, AWriteErrorIsReportedOnceAndTheRunGoesOn) {
  setSetting("waitTime", 1);
  OutputSynchroniser caster(casterOptions("/dev/full", 0));
  QSignalSpy messages(&caster, &kteSynchroniser::newMessage);
  for (int second = 100; second < 110; ++second) {
    give(caster, "X", second, 1);
    give(caster, "X", second, 2);
  }
  ASSERT_EQ(messages.count(), 1);
  EXPECT_EQ(
      messages[0][0].toByteArray(),
      "kteSynchroniser: cannot write output file /dev/full: No space left on device; this second is not in it, and "
      "seconds are left out until it can be written again");
}

// A disk that fills up takes the head of a second and refuses the rest: the file keeps whole
// seconds only, the reason is named once, and once there is room again the seconds go on.
TEST(OutputFileErrors, AFullDiskLeavesWholeSecondsOnlyAndTheFileIsWrittenAgainWhenThereIsRoom) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting a small file system needs root";
  }
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_EQ(QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", dir.path()}), 0);
  struct Unmount {
    QString path;
    ~Unmount() { QProcess::execute("umount", {path}); }
  } unmount{dir.path()};
  QFile filler(dir.path() + "/filler");
  ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
  filler.write(QByteArray(40 * 1024, 'f'));
  filler.close();

  setSetting("waitTime", 1);
  const QString out = dir.path() + "/sync.txt";
  auto caster = std::make_unique<OutputSynchroniser>(casterOptions(out, 0));
  QSignalSpy messages(caster.get(), &kteSynchroniser::newMessage);
  int second = 100;
  // Seconds of 7 records (about 600 bytes): the disk fills within a few dozen.
  auto giveSeconds = [&](int n) {
    for (int end = second + n; second < end; ++second) {
      for (int sat = 1; sat <= 7; ++sat) give(*caster, "X", second, sat);
    }
  };
  giveSeconds(60);
  ASSERT_EQ(messages.count(), 1);
  const QByteArray refused = messages[0][0].toByteArray();
  EXPECT_TRUE(refused.startsWith("kteSynchroniser: cannot write output file " + out.toLocal8Bit() +
                                 ": No space left on device; the part of this second written is taken back"))
      << refused.constData();
  const QString full = releasedSecondsText(out);
  EXPECT_FALSE(full.contains("<")) << full.toStdString();
  EXPECT_TRUE(wholeLinesOnly(out));

  ASSERT_TRUE(QFile::remove(dir.path() + "/filler"));
  giveSeconds(5);
  ASSERT_EQ(messages.count(), 2);
  EXPECT_EQ(messages[1][0].toByteArray(), "kteSynchroniser: output file " + out.toLocal8Bit() + " written again");
  const QString after = releasedSecondsText(out);
  EXPECT_FALSE(after.contains("<")) << after.toStdString();
  EXPECT_TRUE(after.endsWith("[163 X07 X06 X05 X04 X03 X02 X01]")) << after.toStdString();
}

TEST(OutputFileErrors, AFileThatCannotBeOpenedIsReportedOnceTheLogListens) {
  setSetting("waitTime", 1);
  QTemporaryDir dir;
  const QString path = dir.path() + "/no/such/dir/sync.txt";
  OutputSynchroniser caster(casterOptions(path, 0));
  QSignalSpy messages(&caster, &kteSynchroniser::newMessage);  // connected after construction, as creators do
  ASSERT_TRUE(messages.wait(5000));
  for (int second = 100; second < 105; ++second) {
    give(caster, "X", second);
  }
  ASSERT_EQ(messages.count(), 1);
  EXPECT_TRUE(messages[0][0].toByteArray().startsWith("kteSynchroniser: cannot open output file " + path.toLocal8Bit()))
      << messages[0][0].toByteArray().constData();
}

// Batches of several stream threads, queued to the main thread as the threads hand them over,
// each reach the outputs whole: every record of a batch in the second it belongs to, in the
// order of the batch (a second leaves newest arrival first), none lost, none twice.
TEST_F(Synchroniser, BatchesHandedOverFromStreamThreadsReachTheOutputWholeAndInOrder) {
  auto caster = makeCaster(1);
  auto* x = new kteStream(QUrl("//u:p@a.invalid:80/X"), "RTCM_3.0", "50", "4", "no", 0);
  auto* y = new kteStream(QUrl("//u:p@a.invalid:80/Y"), "RTCM_3.0", "50", "4", "no", 1);
  kteStreamThreads streams;
  for (kteStream* thread : {x, y}) {
    streams.add(thread);
    QObject::connect(thread, &kteStream::newRecords, caster.get(), &kteSynchroniser::newRecords);
  }
  const auto handOver = [](kteStream* thread, const QByteArray& staID, double second, int sats) {
    kteRecordBatch batch;
    for (int sat = 1; sat <= sats; ++sat) {
      batch.append(record(second, sat));
    }
    emit thread->newRecords(staID, batch);
  };
  // Each from a thread of its own, one after the other.
  for (const auto& [thread, staID, second, sats] : {std::tuple{x, "X", 100, 3}, std::tuple{y, "Y", 100, 2},
                                                    std::tuple{x, "X", 101, 2}, std::tuple{y, "Y", 102, 1}}) {
    std::thread([&, thread = thread, staID = staID, second = second, sats = sats] {
      handOver(thread, staID, second, sats);
    }).join();
  }
  EXPECT_EQ(released(), "");  // nothing reaches the main thread before its event loop runs
  QCoreApplication::sendPostedEvents(caster.get(), QEvent::MetaCall);
  EXPECT_EQ(released(), "[100 Y02 Y01 X03 X02 X01][101 X02 X01]");
}

// Nothing pending is written at the end, and nothing leaks (the suite runs under the leak
// checker): neither the records waiting for their second nor those a stream thread handed over
// that still sit in the event queue when the synchroniser goes.
TEST_F(Synchroniser, DestructionFreesPendingAndQueuedRecordsWithoutWritingThem) {
  auto caster = makeCaster(3);
  QSignalSpy messages(caster.get(), &kteSynchroniser::newMessage);
  auto streams = std::make_unique<kteStreamThreads>();
  auto* thread = new kteStream(QUrl("//u:p@a.invalid:80/BRUS0"), "RTCM_3.0", "50", "4", "no", 0);
  streams->add(thread);
  QObject::connect(thread, &kteStream::newRecords, caster.get(), &kteSynchroniser::newRecords);
  give(*caster, "X", 100);
  give(*caster, "X", 101);
  // Handed over from another thread, as a stream thread does: queued for the main thread.
  std::thread sender([thread] {
    for (int b = 0; b < 5; ++b) {
      kteRecordBatch batch;
      for (int i = 0; i < 10; ++i) {
        batch.append(record(90 + b * 10 + i, i + 1));
      }
      emit thread->newRecords("BRUS0", batch);
    }
  });
  sender.join();
  streams.reset();  // as the pipeline ends: the stream threads first
  caster.reset();
  EXPECT_EQ(released(), "");
  EXPECT_EQ(messages.count(), 0);
}

// Stream threads blocked in their network waits (a caster that accepts and never answers) all
// end when the pipeline's set of them goes, together and promptly, not one 20 s time-out after
// another.
TEST(StreamThreads, DestructionStopsThemAllPromptly) {
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  QList<QTcpSocket*> accepted;
  QObject::connect(&silent, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* socket = silent.nextPendingConnection()) {
      accepted.append(socket);
    }
  });
  const QString url = "//u:p@127.0.0.1:" + QString::number(silent.serverPort()) + "/MOUNT";
  auto streams = std::make_unique<kteStreamThreads>();
  constexpr int count = 8;
  for (int i = 0; i < count; ++i) {
    auto* thread = new kteStream(QUrl(url + QString::number(i)), "RTCM_3.0", "50", "4", "no", i);
    streams->add(thread);
    streams->start(thread);
  }
  // Every thread connected and waiting for an answer.
  ASSERT_TRUE(QTest::qWaitFor([&] { return accepted.size() == count; }, 10000)) << accepted.size();
  QElapsedTimer clock;
  clock.start();
  streams.reset();
  EXPECT_LT(clock.elapsed(), 2000);
}

}  // namespace
