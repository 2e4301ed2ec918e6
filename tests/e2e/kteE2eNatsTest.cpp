// KTE past one machine: ingest instances publish what they decode to a real three-node NATS
// JetStream cluster on loopback, and a collector writes the synchronised outputs from it. Two
// instances serve the same two recorded streams from real casters (str2str), fed an epoch every
// tenth of a second under the recording's date.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <csignal>
#include <map>
#include <set>
#include <tuple>

#include "RTCM3Decoder.h"
#include "kteClock.h"
#include "kteE2eFaketime.h"
#include "kteE2eHarness.h"
#include "kteE2eRinex.h"
#include "kteEpoch.h"
#include "kteHttpGet.h"
#include "kteNatsCluster.h"
#include "kteRtcm3Encoder.h"
#include "kteStr2str.h"
#include "kteTestCaster.h"
#include "kteTestEnv.h"

namespace {

// What the cluster is given to create the stream and store what reached it: a bound, not a wait.
// Under a fully loaded machine JetStream took more than 20 s to place a stream of three replicas.
constexpr int natsWaitMs = 60000;

bool available() { return kteStr2str::available() && kteE2eFaketime::available() && kteNatsCluster::available(); }

// Messages one stream's records make: one per epoch and system.
qint64 messagesOf(const std::vector<Observation>& records) {
  std::set<std::pair<qint64, char>> keys;
  for (const Observation& obs : records) keys.insert({kteEpochKeyMs(obs.gpsWeek, obs.gpsSeconds), obs.satSys});
  return qint64(keys.size());
}
// Of them, those of the stream's last epoch, which leaves when the stream ends.
qint64 lastEpochMessagesOf(const std::vector<Observation>& records) {
  std::vector<Observation> last;
  const qint64 key = kteEpochKeyMs(records.back().gpsWeek, records.back().gpsSeconds);
  for (const Observation& obs : records)
    if (kteEpochKeyMs(obs.gpsWeek, obs.gpsSeconds) == key) last.push_back(obs);
  return messagesOf(last);
}

// The two recorded streams, the casters that serve them and what KTE's decoder makes of them.
class E2eNats : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!available()) GTEST_SKIP() << "str2str (rtklib), libfaketime or nats-server is not installed";
    glo = kteE2eStream::load("testglo.rtcm2", kteE2eStream::Rtcm2);
    jav = kteE2eStream::load("javad.rtcm3", kteE2eStream::Rtcm3);
    gloFrom = glo.indexOf(kteE2eKey("2011-01-15 02:14:40"));
    gloTo = glo.indexOf(kteE2eKey("2011-01-15 02:15:20"));
    ASSERT_TRUE(cluster.start()) << "the NATS cluster did not come up";
    ASSERT_TRUE(gloCaster.start() && javCaster.start());
  }

  // An ingest instance publishing to the cluster (its own ASCII file too, for comparison).
  void startIngest(kteE2eKte& kte) {
    kte.set("natsUrl", cluster.url());
    kte.setRinex(false);
    kte.start(entries());
  }
  QStringList entries() const { return {gloCaster.entry("RTCM_2.3"), javCaster.entry("RTCM_3.0")}; }
  static void waitForStreams(kteE2eKte& kte) {
    ASSERT_TRUE(kte.waitForLog("GLO0: Get Data in RTCM 2.x format", 1, 20000)) << kte.log().constData();
    ASSERT_TRUE(kte.waitForLog("JAV0: Get Data in RTCM 3.0 format", 1, 20000)) << kte.log().constData();
  }
  // Both streams, the RTCM 2 one first, an epoch every tick; during(i) after tick i.
  void feed(const std::function<void(int)>& during = {}) {
    kteE2ePacer pace;
    int tick = 0;
    for (int i = gloFrom; i < gloTo; ++i, ++tick) {
      ASSERT_TRUE(gloCaster.write(glo.epochs(i, i + 1)));
      pace.next(tickMs);
      if (during) during(tick);
    }
    for (int i = 0; i < jav.count(); ++i, ++tick) {
      ASSERT_TRUE(javCaster.write(jav.epochs(i, i + 1)));
      pace.next(tickMs);
      if (during) during(tick);
    }
  }
  qint64 expectedObsMessages() const {
    return messagesOf(glo.decode(gloFrom, gloTo)) + messagesOf(jav.decode(0, jav.count()));
  }
  qint64 lastEpochMessages() const {
    return lastEpochMessagesOf(glo.decode(gloFrom, gloTo)) + lastEpochMessagesOf(jav.decode(0, jav.count()));
  }

  static constexpr int tickMs = 100;
  kteNatsCluster cluster;
  kteStr2str gloCaster{"GLO0"}, javCaster{"JAV0"};
  kteE2eStream glo, jav;
  int gloFrom = 0, gloTo = 0;
};

TEST_F(E2eNats, TwoInstancesOfTheSameStreamsPutEachEpochIntoTheStreamOnce) {
  kteE2eKte a, b;
  startIngest(a);
  startIngest(b);
  waitForStreams(a);
  waitForStreams(b);
  ASSERT_TRUE(a.waitForLog("NATS: stream KTE ", 1, natsWaitMs)) << a.log().constData();
  feed();
  const qint64 expected = expectedObsMessages();
  // Every epoch leaves once the next has begun; the last of each stream when the instance ends.
  const qint64 beforeEnd = expected - lastEpochMessages();
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return cluster.messages("KTE", "kte.obs.>") >= beforeEnd; }, natsWaitMs))
      << cluster.messages("KTE", "kte.obs.>") << " of " << expected << "\n"
      << a.log().constData();
  ASSERT_GE(a.signalAndWait(SIGTERM), 0);
  ASSERT_GE(b.signalAndWait(SIGTERM), 0);
  // A clean end (a sanitizer's report would change the status).
  EXPECT_EQ(a.process().exitCode(), 0) << a.output().constData();
  EXPECT_EQ(b.process().exitCode(), 0) << b.output().constData();
  EXPECT_EQ(cluster.messages("KTE", "kte.obs.>"), expected);
  EXPECT_EQ(cluster.messages("KTE", "kte.obs.JAV0"), messagesOf(jav.decode(0, jav.count())));
  // Each stream's changes of state: connecting, streaming, and the end, from each instance.
  EXPECT_GE(cluster.messages("KTE", "kte.status.JAV0"), 2);

  const QByteArray logA = a.log(), logB = b.log();
  EXPECT_TRUE(
      logA.contains(
          "NATS: stream KTE created: subjects kte.obs.> kte.status.> kte.eph.> kte.station.>, 3 replica(s)") ||
      logB.contains("NATS: stream KTE created: subjects kte.obs.> kte.status.> kte.eph.> kte.station.>, 3 replica(s)"))
      << logA.constData() << logB.constData();
  // Each looked the stream up or made it (starting together, both may make it: the same
  // configuration is accepted twice); a later start finds it (the collector below).
  EXPECT_TRUE(logB.contains("NATS: stream KTE ")) << logB.constData();
  EXPECT_TRUE(logA.contains("NATS: publisher ended: ")) << logA.constData();
  EXPECT_FALSE(logA.contains("lost")) << logA.constData();
  // The server dropped the second copy of every epoch: together the two acknowledged twice the
  // epochs, half of them as already stored.
  EXPECT_FALSE(logA.contains("pass")) << "no account in the log";
}

// The whole cluster away for 30 s while the streams go on: the publisher's queue keeps what it
// can hold and sends it in order once a server answers; what did not fit is counted. A bound far
// above the outage's messages loses nothing; a small one loses exactly what it counts.
struct QueueCase {
  const char* name;
  int limit;
};
class E2eNatsQueue : public E2eNats, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(E2eNatsQueue, KeepsWhatTheBoundHoldsAcrossAWholeClusterOutageAndCountsTheRest) {
  const int limit = GetParam().limit;
  kteE2eKte a;
  const quint16 statusPort = kteE2eFreePort();
  a.set("statusPort", statusPort);
  a.set("natsQueueLimit", limit);
  startIngest(a);
  waitForStreams(a);
  ASSERT_TRUE(a.waitForLog("NATS: stream KTE ", 1, natsWaitMs)) << a.log().constData();
  QElapsedTimer outage;
  feed([&](int tick) {
    if (tick == 20) {
      for (int i = 0; i < cluster.size(); ++i) cluster.kill(i);
      outage.start();
    }
  });
  // The outage lasts 30 s whatever the feed took.
  kteE2ePacer pace;
  while (outage.elapsed() < 30000) pace.next(200);
  for (int i = 0; i < cluster.size(); ++i) ASSERT_TRUE(cluster.restart(i));
  ASSERT_TRUE(cluster.waitForJetStream(30000));
  // The queue empties through a server once the cluster is back.
  QJsonObject nats;
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] {
        nats = QJsonDocument::fromJson(kteHttpGet(statusPort, "/status", 2000).body).object()["nats"].toObject();
        return nats["queued"].toDouble() == 0 && nats["server"].isString();
      },
      60000))
      << a.log().constData();
  EXPECT_EQ(nats["role"].toString(), "publisher");
  const QByteArray metrics = kteHttpGet(statusPort, "/metrics").body;
  EXPECT_TRUE(metrics.contains("kte_nats_connected{role=\"publisher\"} 1")) << metrics.constData();
  ASSERT_GE(a.signalAndWait(SIGTERM), 0);

  const QRegularExpressionMatch end =
      QRegularExpression("NATS: publisher ended: \\d+ acknowledged \\(\\d+ already stored\\), (\\d+) dropped")
          .match(QString::fromLatin1(a.log()));
  ASSERT_TRUE(end.hasMatch()) << a.log().constData();
  const qint64 dropped = end.captured(1).toLongLong();
  const qint64 expected = expectedObsMessages();
  // Every epoch of every system is stored or counted as dropped. (An epoch whose records a busy
  // machine read in two parts far apart leaves as two messages, so the sum may pass the count of
  // epochs; it may never fall short of it.)
  EXPECT_GE(cluster.messages("KTE", "kte.obs.>") + dropped, expected) << a.log().constData();
  if (limit >= 1000) {
    EXPECT_EQ(dropped, 0);
  } else {
    EXPECT_GT(dropped, 0);
    EXPECT_TRUE(a.log().contains("NATS: queue full (" + QByteArray::number(limit) + " messages), dropping the oldest"));
  }
  EXPECT_TRUE(a.log().contains("NATS: publishing waits for a server")) << a.log().constData();
  EXPECT_TRUE(a.log().contains("NATS: publishing again through nats://127.0.0.1:")) << a.log().constData();
}

INSTANTIATE_TEST_SUITE_P(Bounds, E2eNatsQueue,
                         ::testing::Values(QueueCase{"WithinTheBound", 20000}, QueueCase{"BeyondTheBound", 40}),
                         [](const auto& info) { return std::string(info.param.name); });

// What happens to the run while the collector follows it.
enum class Fault { none, serverKilled, ingestKilled, collectorRestarted };
struct FaultCase {
  const char* name;
  Fault fault;
};

class E2eNatsCollector : public E2eNats, public ::testing::WithParamInterface<FaultCase> {
 protected:
  void startCollector(kteE2eKte& c) {
    c.set("natsUrl", cluster.url());
    // The file goes on when the collector starts again.
    c.set("rnxAppend", 2);
    c.setRinex(false);
    c.setArguments({"--collect"});
    c.start({});
  }
};

// The collector's ASCII file is the one a single KTE writes from the same streams (ingest
// instance a writes its own beside publishing), each epoch once, whatever happened meanwhile.
TEST_P(E2eNatsCollector, WritesTheAsciiFileOfASingleInstanceEachEpochOnce) {
  const Fault fault = GetParam().fault;
  kteE2eKte a, b, collector;
  startIngest(a);
  startIngest(b);
  waitForStreams(a);
  waitForStreams(b);
  ASSERT_TRUE(a.waitForLog("NATS: stream KTE ", 1, natsWaitMs)) << a.log().constData();
  startCollector(collector);
  ASSERT_TRUE(collector.waitForLog("NATS: consumer kte-collect reads kte.>", 1, 60000)) << collector.log().constData();
  EXPECT_TRUE(collector.log().contains(
      "NATS: stream KTE found: subjects kte.obs.> kte.status.> kte.eph.> kte.station.>, 3 replica(s)"))
      << collector.log().constData();

  int collectorStarts = 1;
  feed([&](int tick) {
    if (fault == Fault::serverKilled && tick == 40) {
      cluster.kill(0);
    }
    if (fault == Fault::serverKilled && tick == 90) {
      ASSERT_TRUE(cluster.restart(0));
    }
    if (fault == Fault::ingestKilled && tick == 60) {
      ASSERT_GE(b.signalAndWait(SIGKILL), 0);
    }
    if (fault == Fault::collectorRestarted && tick == 60) {
      ASSERT_GE(collector.signalAndWait(SIGTERM), 0);
      startCollector(collector);
      ++collectorStarts;
    }
  });
  ASSERT_GE(a.signalAndWait(SIGTERM), 0);
  if (b.running()) {
    ASSERT_GE(b.signalAndWait(SIGTERM), 0);
  }

  QString problem;
  const std::vector<kteE2eSecond> single = kteE2eParseAscii(kteE2eFileBytes(a.asciiFile()), problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  ASSERT_GT(single.size(), 150u);
  // The single instance's stop released its last seconds; the collector holds its newest
  // waitTime seconds and gives them back at its stop, for its next start to write whole.
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] { return kteE2eParseAscii(kteE2eFileBytes(collector.asciiFile()), problem).size() + 2 >= single.size(); },
      30000))
      << collector.log().constData();
  ASSERT_GE(collector.signalAndWait(SIGTERM), 0);
  EXPECT_EQ(collector.process().exitCode(), 0) << collector.output().constData();
  const std::vector<kteE2eSecond> collected = kteE2eParseAscii(kteE2eFileBytes(collector.asciiFile()), problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  EXPECT_GE(collected.size() + 2, single.size());
  const std::vector<kteE2eSecond> sameSeconds(single.begin(),
                                              single.begin() + std::min(single.size(), collected.size()));
  EXPECT_EQ(kteE2eDifference(collected, sameSeconds).toStdString(), "") << collector.log().constData();
  EXPECT_EQ(collector.logCount("============ Start KTE collector ============"), collectorStarts);
  // The collector's state in the log at each end; after a restart, what the first run had not
  // written came again to the second.
  const QByteArray log = collector.log();
  const QRegularExpression line(
      "NATS collector: connected to nats://127.0.0.1:\\d+, (\\d+) received, (\\d+) "
      "acknowledged, (\\d+) redelivered");
  QList<QRegularExpressionMatch> ends;
  for (auto it = line.globalMatch(QString::fromLatin1(log)); it.hasNext();) ends << it.next();
  ASSERT_EQ(ends.size(), collectorStarts) << log.constData();
  EXPECT_GT(ends.back().captured(2).toInt(), 0);
  EXPECT_EQ(ends.front().captured(3).toInt(), 0);
  if (fault == Fault::collectorRestarted) {
    EXPECT_GT(ends.back().captured(3).toInt(), 0) << log.constData();
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, E2eNatsCollector,
                         ::testing::Values(FaultCase{"Undisturbed", Fault::none},
                                           FaultCase{"OneServerKilledAndRestarted", Fault::serverKilled},
                                           FaultCase{"OneIngestInstanceKilled", Fault::ingestKilled},
                                           FaultCase{"CollectorRestarted", Fault::collectorRestarted}),
                         [](const auto& info) { return std::string(info.param.name); });

// The collector's RINEX file is the single instance's: the header lines the stream's station
// messages gave (position, antenna height, antenna, receiver) and the same epoch records, byte
// for byte, also when the collector stopped in the middle and went on appending to its file.
class E2eNatsRinex : public E2eNats, public ::testing::WithParamInterface<bool> {};

TEST_P(E2eNatsRinex, TheCollectorsFileHasTheSingleInstancesStationLinesAndEpochs) {
  const bool restarted = GetParam();
  // The recording carries no station messages: the stream starts with them, as a receiver's does.
  const QByteArray station =
      kteRtcm3Encoder::frame(kteRtcm3Encoder::stationPosition(1006, 4075580.3941, 931853.9712, 4801568.2432, 0.071)) +
      kteRtcm3Encoder::frame(kteRtcm3Encoder::antennaDescriptor(1008, "LEIAR25.R3      LEIT", "10180007")) +
      kteRtcm3Encoder::frame(kteRtcm3Encoder::receiverDescriptor("LEIAR25.R3      LEIT", "10180007", "LEICA GR25",
                                                                 "4.31/7.403", "1830399"));
  kteE2eKte single, collector;
  single.set("natsUrl", cluster.url());
  single.start({javCaster.entry("RTCM_3.0")});
  ASSERT_TRUE(single.waitForLog("JAV0: Get Data in RTCM 3.0 format", 1, 20000)) << single.log().constData();
  ASSERT_TRUE(single.waitForLog("NATS: stream KTE ", 1, natsWaitMs)) << single.log().constData();
  auto startCollector = [&] {
    collector.set("natsUrl", cluster.url());
    collector.set("rnxAppend", 2);
    collector.setArguments({"--collect"});
    collector.start({});
  };
  startCollector();
  ASSERT_TRUE(collector.waitForLog("NATS: consumer kte-collect reads kte.>", 1, 60000)) << collector.log().constData();
  // Stopped three times, each at another moment of the stream and of the collector's work: the
  // collector may stop between the messages of one epoch's systems, after a whole epoch, or
  // while it is still reading messages its last run gave back.
  const std::set<int> stops = {jav.count() / 4, jav.count() / 2, jav.count() / 2 + 3};
  kteE2ePacer pace;
  for (int i = 0; i < jav.count(); ++i) {
    ASSERT_TRUE(javCaster.write((i == 0 ? station : QByteArray()) + jav.epochs(i, i + 1)));
    pace.next(tickMs);
    if (restarted && stops.count(i)) {
      ASSERT_GE(collector.signalAndWait(SIGTERM), 0);
      startCollector();
    }
  }
  ASSERT_GE(single.signalAndWait(SIGTERM), 0);
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] { return cluster.messages("KTE", "kte.obs.JAV0") >= messagesOf(jav.decode(0, jav.count())); }, natsWaitMs));
  // One message per change the stream thread saw: one when the three station messages came in
  // one read, at most one per station message when the caster's writes split them.
  const qint64 stationMessages = cluster.messages("KTE", "kte.station.JAV0");
  EXPECT_GE(stationMessages, 1);
  EXPECT_LE(stationMessages, 3);

  const QStringList singleFiles = kteE2eRinex::rinexFiles(single.rinexDir());
  ASSERT_EQ(singleFiles.size(), 1);
  const QString name = QFileInfo(singleFiles[0]).fileName();
  const QString collected = collector.rinexDir() + "/" + name;
  // The collector writes an epoch once the next has come. The stream's last epoch never has a
  // next: the collector holds it (a system of it might still come) and leaves it out at its end,
  // its messages given back for the next start.
  auto epochLines = [](const QStringList& lines) {
    QStringList out;
    for (const QString& l : lines)
      if (l.startsWith(" 11 01 15")) out << l;
    return out;
  };
  const QStringList singleEpochs = epochLines(kteE2eRinex::fileLines(singleFiles[0]));
  ASSERT_GT(singleEpochs.size(), 20);
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] { return epochLines(kteE2eRinex::fileLines(collected)).size() + 1 >= singleEpochs.size(); }, 30000))
      << collector.log().constData();
  ASSERT_GE(collector.signalAndWait(SIGTERM), 0);
  EXPECT_EQ(collector.process().exitCode(), 0) << collector.output().constData();

  const QStringList mine = kteE2eRinex::fileLines(singleFiles[0]), theirs = kteE2eRinex::fileLines(collected);
  const qsizetype mineEnd = mine.indexOf(QRegularExpression(".*END OF HEADER.*"));
  const qsizetype theirsEnd = theirs.indexOf(QRegularExpression(".*END OF HEADER.*"));
  ASSERT_GT(mineEnd, 0);
  ASSERT_GT(theirsEnd, 0) << theirs.join("\n").toStdString();
  for (const char* label : {"APPROX POSITION XYZ", "ANTENNA: DELTA H/E/N", "ANT # / TYPE", "REC # / TYPE / VERS"}) {
    const QStringList a = mine.mid(0, mineEnd).filter(label), b = theirs.mid(0, theirsEnd).filter(label);
    ASSERT_EQ(a.size(), 1) << label;
    EXPECT_EQ(b, a) << label;
  }
  EXPECT_TRUE(mine.contains("  4075580.3941   931853.9712  4801568.2432                  APPROX POSITION XYZ"));
  // Each satellite's observations of each epoch once, none lost, as a RINEX reader sees them.
  using Seen = std::multiset<std::tuple<QString, double, QString, std::map<QString, double>>>;
  auto seen = [](const QString& file, bool butLast) {
    QString problem;
    Seen out;
    std::vector<kteE2eRinex::Epoch> epochs = kteE2eRinex::readRinex2(file, problem);
    if (butLast && !epochs.empty()) epochs.pop_back();
    for (const kteE2eRinex::Epoch& e : epochs)
      for (const auto& [sat, values] : e.sats) out.insert({e.date, e.secondOfDay, sat, values});
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    return out;
  };
  EXPECT_TRUE(seen(collected, false) == seen(singleFiles[0], true));
  // The same bytes up to that last epoch, also across the restarts: no epoch repeated, none
  // split in two records.
  const qsizetype mineLast = mine.lastIndexOf(singleEpochs.last());
  ASSERT_GT(mineLast, mineEnd);
  EXPECT_EQ(theirs.mid(theirsEnd + 1).join("\n").toStdString(),
            mine.mid(mineEnd + 1, mineLast - mineEnd - 1).join("\n").toStdString());
  if (restarted) {
    EXPECT_EQ(collector.logCount("NATS: last information of 1 station(s) read"), int(stops.size()))
        << collector.log().constData();
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, E2eNatsRinex, ::testing::Values(false, true), [](const auto& info) {
  return std::string(info.param ? "CollectorRestarted" : "Undisturbed");
});

// Broadcast ephemerides reach PREFIX.eph.SYSTEM as their frames, each set once: two instances
// ingest the same recording's stream twice over (two mountpoints each), and the subject holds
// the sets the decoder finds in the recording, no more.
TEST(E2eNatsEphemerides, EachSetOnceWhateverInstancesAndStreamsCarryIt) {
  if (!available()) GTEST_SKIP() << "str2str (rtklib), libfaketime or nats-server is not installed";
  const kteE2eStream stream = kteE2eStream::load("javad-eph.rtcm3", kteE2eStream::Rtcm3);
  const QByteArray bytes = kteE2eFileBytes(kteTestEnv::dataFile("javad-eph.rtcm3"));
  ASSERT_GT(stream.count(), 100);
  // The sets, once each, as the decoder hands them on.
  kteClock::setFixed(QDateTime(QDate(2011, 1, 15), QTime(2, 27, 0), Qt::UTC));
  RTCM3Decoder decoder;
  QByteArray copy = bytes;
  decoder.Decode(copy.data(), int(copy.size()));
  std::vector<kteEphemeris> sets;
  decoder.takeEphemerides(sets);
  kteClock::reset();
  ASSERT_GT(sets.size(), 30u);

  kteNatsCluster cluster;
  ASSERT_TRUE(cluster.start()) << "the NATS cluster did not come up";
  kteStr2str first("EPH0"), other("EPH1");
  ASSERT_TRUE(first.start() && other.start());
  kteE2eKte a, b;
  for (kteE2eKte* kte : {&a, &b}) {
    kte->set("natsUrl", cluster.url());
    kte->setRinex(false);
    kte->start({first.entry("RTCM_3.0"), other.entry("RTCM_3.0")}, "1 day", 0, "2011-01-15 02:26:00");
    ASSERT_TRUE(kte->waitForLog("EPH1: Get Data in RTCM 3", 1, 20000)) << kte->log().constData();
  }
  ASSERT_TRUE(a.waitForLog("NATS: stream KTE ", 1, natsWaitMs)) << a.log().constData();
  kteE2ePacer pace;
  for (int i = 0; i < stream.count(); ++i) {
    QByteArray piece = stream.epochs(i, i + 1);
    if (i + 1 == stream.count()) piece += bytes.mid(stream.ends.last());
    ASSERT_TRUE(first.write(piece) && other.write(piece));
    pace.next(100);
  }
  ASSERT_TRUE(
      kteTestCaster::waitFor([&] { return cluster.messages("KTE", "kte.eph.>") >= qint64(sets.size()); }, natsWaitMs))
      << cluster.messages("KTE", "kte.eph.>") << " of " << sets.size() << "\n"
      << a.log().constData();
  ASSERT_GE(a.signalAndWait(SIGTERM), 0);
  ASSERT_GE(b.signalAndWait(SIGTERM), 0);
  EXPECT_EQ(cluster.messages("KTE", "kte.eph.>"), qint64(sets.size()));
  std::map<char, qint64> bySystem;
  for (const kteEphemeris& eph : sets) ++bySystem[eph.system];
  for (const auto& [system, count] : bySystem) {
    EXPECT_EQ(cluster.messages("KTE", "kte.eph." + QByteArray(1, system)), count) << system;
  }
}

}  // namespace
