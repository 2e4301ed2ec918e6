#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include "RTCM3Decoder.h"
#include "kteClock.h"
#include "kteOptions.h"
#include "ktePipeline.h"
#include "kteResourceLimits.h"
#include "kteStream.h"
#include "kteSynchroniser.h"
#include "kteSynchroniserTestSupport.h"
#include "kteTestCaster.h"
#include "kteTestEnv.h"

namespace {

// The pipeline both modes run: streams start in rounds from the event loop, which keeps turning
// meanwhile; entries that cannot be started are passed over but keep their positions.
TEST(Pipeline, StartsStreamsFromTheEventLoopOneSpacingApart) {
  kteTestCaster caster;
  caster.setDefaultReply(kteTestCasterReply::silence());
  kteOptions options;
  options.mountPoints = {caster.entry("M0", "RTCM_3.0"), "//u:p@127.0.0.1:1/SHORT RTCM_3.0"};
  for (int i = 2; i < 8; ++i) {
    options.mountPoints << caster.entry(QString("M%1").arg(i), "RTCM_3.0");
  }
  ktePipeline pipeline(options);
  pipeline.setSpacingMs(20);
  EXPECT_EQ(pipeline.streamCount(), 7);
  QSignalSpy started(&pipeline, &ktePipeline::streamStarted);

  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(1);

  pipeline.start();
  // Start returns with the first stream running and the others to come.
  EXPECT_EQ(pipeline.streamsStarted(), 1);
  EXPECT_TRUE(pipeline.isStarting());
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return !pipeline.isStarting(); }, 20000));
  EXPECT_EQ(pipeline.streamsRunning(), 7);
  // The event loop turned between the starts, not only after the last one.
  EXPECT_GT(ticks, 6);

  QList<int> positions;
  for (const QList<QVariant>& s : started) {
    positions << s[0].toInt();
  }
  EXPECT_EQ(positions, QList<int>({0, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(caster.waitForConnections(7, 10000));
}

// Every stream giving up at its first connection ends the run once, after the last has started;
// entries of one mountpoint name get distinct station IDs.
TEST(Pipeline, ReportsTheEndOfAllStreamsOnceAllWereStarted) {
  kteTestCaster caster;
  caster.setDefaultReply(kteTestCasterReply::answer("HTTP/1.0 401 Unauthorized\r\n\r\n"));
  kteOptions options;
  options.mountPoints = {caster.entry("BRUS0", "RTCM_3.0"), caster.entry("BRUS0", "RTCM_3.0"),
                         caster.entry("WTZR0", "RTCM_3.0")};
  ktePipeline pipeline(options);
  pipeline.setSpacingMs(50);
  QSignalSpy ended(&pipeline, &ktePipeline::allStreamsEnded);
  QList<QByteArray> ids;
  QObject::connect(&pipeline, &ktePipeline::streamStarted, [&](int, kteStream* thread) { ids << thread->staID(); });
  pipeline.start();
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return ended.count() > 0; }, 20000));
  EXPECT_FALSE(pipeline.isStarting());
  EXPECT_EQ(ids, QList<QByteArray>({"BRUS0", "BRUS1", "WTZR0"}));
  kteTestCaster::waitFor([] { return false; }, 200);  // nothing more is to come
  EXPECT_EQ(ended.count(), 1);
}

// A password with a "/" of its own does not make a stream of its tail: the stream reaches its
// caster with the whole password; an address that cannot be read is named without it.
TEST(Pipeline, HandWrittenPasswordsReachTheCasterAndNeverTheLog) {
  kteTestCaster caster;
  caster.setDefaultReply(kteTestCasterReply::silence());
  kteOptions options;
  const QString port = QString::number(caster.port());
  options.mountPoints = {"//user:sec/ret1@127.0.0.1:" + port + "/PWA0 RTCM_3.0 50 8 no",
                         "//user:sec/ret2@127.0.0.1:po/rt/PWB0 RTCM_3.0 50 8 no"};
  ktePipeline pipeline(options);
  EXPECT_EQ(pipeline.streamCount(), 1);
  QSignalSpy messages(&pipeline, &ktePipeline::newMessage);
  QList<QByteArray> ids;
  QObject::connect(&pipeline, &ktePipeline::streamStarted, [&](int, kteStream* thread) { ids << thread->staID(); });
  pipeline.start();
  ASSERT_TRUE(caster.waitForConnections("/PWA0", 1, 10000));
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return caster.requests().value(0).bytes.contains("\r\n\r\n"); }, 10000));
  EXPECT_TRUE(caster.requests()[0].bytes.contains("Authorization: Basic " + QByteArray("user:sec/ret1").toBase64()));
  EXPECT_EQ(ids, QList<QByteArray>{"PWA0"});
  ASSERT_GE(messages.count(), 1);
  EXPECT_EQ(messages[0][0].toByteArray(),
            "ktePipeline: entry 2 (mountpoint PWB0) is not started: its port is not a number from 1 to 65535");
  for (const QList<QVariant>& m : messages) {
    EXPECT_FALSE(m[0].toByteArray().contains("ret")) << m[0].toByteArray().constData();
  }
}

// Streams of two casters start side by side, each caster's at the configured rate: the first
// round starts the first of each, the others follow interleaved in the order of the settings.
TEST(Pipeline, StreamsOfTwoCastersStartInterleavedAtTheConfiguredRate) {
  kteTestCaster first;
  kteTestCaster second;
  first.setDefaultReply(kteTestCasterReply::silence());
  second.setDefaultReply(kteTestCasterReply::silence());
  kteOptions options;
  for (int i = 0; i < 5; ++i) {
    options.mountPoints << first.entry(QString("A%1").arg(i), "RTCM_3.0");
  }
  for (int i = 0; i < 3; ++i) {
    options.mountPoints << second.entry(QString("B%1").arg(i), "RTCM_3.0");
  }
  options.startRate = 100;
  ktePipeline pipeline(options);
  QList<int> order;
  QList<int> firstRound;
  QObject::connect(&pipeline, &ktePipeline::streamStarted, [&](int entry, kteStream*) {
    order << entry;
    if (pipeline.startRounds() == 1) {
      firstRound << entry;
    }
  });
  pipeline.start();
  EXPECT_EQ(firstRound, (QList<int>{0, 5}));
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return !pipeline.isStarting(); }, 20000));
  EXPECT_EQ(order, (QList<int>{0, 5, 1, 6, 2, 7, 3, 4}));
  EXPECT_GT(pipeline.startRounds(), 1);
  EXPECT_TRUE(first.waitForConnections(5, 10000));
  EXPECT_TRUE(second.waitForConnections(3, 10000));
}

// Thousands of streams to one caster all come up, none lost on the way.
TEST(Pipeline, TwoThousandStreamsComeUp) {
  constexpr int count = 2000;
  // The caster's side and the streams' side of every connection are both in this process.
  if (kteResourceLimits::raiseDescriptorLimit() < 2 * count + 256) {
    GTEST_SKIP() << "the limit of open files is below " << 2 * count + 256;
  }
  kteTestCaster caster;
  caster.setDefaultReply(kteTestCasterReply::silence());
  kteOptions options;
  for (int i = 0; i < count; ++i) {
    options.mountPoints << caster.entry(QString("M%1").arg(i, 4, 10, QChar('0')), "RTCM_3.0");
  }
  options.startRate = 1000;
  ktePipeline pipeline(options);
  pipeline.start();
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return caster.openConnections() == count; }, 120000))
      << caster.openConnections() << " of " << count << " connected";
  EXPECT_FALSE(pipeline.isStarting());
  EXPECT_EQ(pipeline.streamsRunning(), count);
  EXPECT_EQ(caster.connectionCount(), count);
}

// A pipeline destroyed while starting starts nothing more and stops what runs.
TEST(Pipeline, DestroyedWhileStartingStopsEverything) {
  kteTestCaster caster;
  caster.setDefaultReply(kteTestCasterReply::silence());
  kteOptions options;
  for (int i = 0; i < 50; ++i) {
    options.mountPoints << caster.entry(QString("M%1").arg(i), "RTCM_3.0");
  }
  auto pipeline = std::make_unique<ktePipeline>(options);
  pipeline->start();
  ASSERT_TRUE(caster.waitForConnections(1, 10000));
  EXPECT_TRUE(pipeline->isStarting());
  pipeline.reset();
  const int connections = caster.connectionCount();
  kteTestCaster::waitFor([] { return false; }, 300);
  EXPECT_EQ(caster.connectionCount(), connections);
  EXPECT_TRUE(kteTestCaster::waitFor([&] { return caster.openConnections() == 0; }, 10000));
}

// A stop releases what the synchroniser still holds for late stations: the last seconds of a
// stream reach the ASCII file and the binary feed as they reach the RINEX files, so that both end
// with every byte the same recording gives when converted to its end.
TEST(Pipeline, StoppedAfterTheLastRecordsTheSynchronisedOutputsHoldEveryEpoch) {
  QFile recording(kteTestEnv::dataFile("javad.rtcm3"));
  ASSERT_TRUE(recording.open(QIODevice::ReadOnly));
  const QByteArray bytes = recording.readAll();
  QFile goldenAscii(QStringLiteral(KTE_TEST_DATA_DIR) + "/golden/javad-GR.ascii");
  QFile goldenBinary(QStringLiteral(KTE_TEST_DATA_DIR) + "/golden/javad-GR.bin");
  ASSERT_TRUE(goldenAscii.open(QIODevice::ReadOnly) && goldenBinary.open(QIODevice::ReadOnly));
  const QByteArray expectedAscii = goldenAscii.readAll();
  const QByteArray expectedBinary = goldenBinary.readAll();
  // Every record of the recording is handed on, of the systems the outputs leave out too.
  const QDateTime end(QDate(2011, 1, 15), QTime(2, 28, 53), Qt::UTC);
  kteClock::setFixed(end);
  QByteArray copy = bytes;
  RTCM3Decoder decoder;
  decoder.Decode(copy.data(), int(copy.size()));
  const qint64 expectedRecords = qint64(decoder.obsList.size());
  ASSERT_GT(expectedRecords, 0);

  // The clock a second after the recording's last epoch: every record is recent, none ahead.
  kteClock::setOffsetMs(end.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch());
  kteTestCaster caster;
  caster.setReply("/GOLD", kteTestCasterReply::stream(bytes));
  QTemporaryDir dir;
  const int port = kteSynchroniserTestSupport::freePort();
  ASSERT_NE(port, 0);
  kteOptions options = kteSynchroniserTestSupport::casterOptions(dir.path() + "/sync.txt", port);
  options.outBind = QStringLiteral("127.0.0.1");
  options.waitTime = 1;
  options.mountPoints = {caster.entry("GOLD", "RTCM_3.0")};
  auto pipeline = std::make_unique<ktePipeline>(options);
  QTcpSocket client;
  QByteArray received;
  QObject::connect(&client, &QTcpSocket::readyRead, [&] { received += client.readAll(); });
  client.connectToHost(QHostAddress::LocalHost, quint16(port));
  ASSERT_TRUE(client.waitForConnected(5000));
  pipeline->start();
  ASSERT_TRUE(
      kteTestCaster::waitFor([&] { return pipeline->streamStatuses().value(0).records >= expectedRecords; }, 20000));
  EXPECT_EQ(pipeline->streamStatuses().value(0).records, expectedRecords);

  pipeline.reset();
  kteClock::reset();
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 10000));
  received += client.readAll();
  QFile ascii(dir.path() + "/sync.txt");
  ASSERT_TRUE(ascii.open(QIODevice::ReadOnly));
  EXPECT_TRUE(ascii.readAll() == expectedAscii) << "the ASCII file ends before the recording does";
  EXPECT_TRUE(received == expectedBinary)
      << received.size() << " binary bytes, " << expectedBinary.size() << " expected";
}

}  // namespace
