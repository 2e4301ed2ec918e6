// The collector's RINEX file across a stop that falls between the messages of one epoch's two
// systems: the epoch is in the file once, whole, as a writer that never stopped writes it.
#include <gtest/gtest.h>
#include <nats/nats.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>

#include "kteClock.h"
#include "kteCollector.h"
#include "kteNatsCluster.h"
#include "kteNatsConnection.h"
#include "kteNatsRecords.h"
#include "kteRinexTest.h"

using namespace kteRinexTest;

namespace {

const QDate day(2021, 3, 4);

// One system's records of epoch e, as an ingest instance publishes them.
std::vector<Observation> messageOf(int e, char sys) {
  std::vector<Observation> out;
  for (int num : {3, 17}) {
    Observation obs = makeObs(sys, num, day, QTime(10, 20, 0).addSecs(e));
    qstrncpy(obs.stationId, "SPLT0", sizeof(obs.stationId));
    obs.C1 = 2.1e7 + 1000.0 * num + e;
    obs.L1 = 1.1e8 + 10.0 * num + e;
    obs.S1 = 45;
    out.push_back(obs);
  }
  return out;
}

bool waitUntil(const std::function<bool()>& done, int ms) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(CollectorRinex, AStopBetweenTheSystemsOfAnEpochLeavesItWholeAndOnceInTheFile) {
  if (!kteNatsCluster::available()) GTEST_SKIP() << "nats-server is not installed";
  kteNatsCluster cluster;
  ASSERT_TRUE(cluster.start()) << "the NATS cluster did not come up";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString collected = dir.path() + "/collected", unbroken = dir.path() + "/unbroken";
  ASSERT_TRUE(QDir().mkpath(collected) && QDir().mkpath(unbroken));
  qputenv("USER", "kteuser");
  kteClock::setFixed(QDateTime(day, QTime(12, 0), Qt::UTC));
  setSettings(collected, "1 hour", 2, {}, "");
  kteSettings().setValue("natsUrl", cluster.url());
  const kteOptions options = kteOptions::load();

  kteNatsConnection publisher(kteNatsConnection::settingsOf(options), {});
  QByteArray report;
  ASSERT_TRUE(publisher.open(report)) << report.constData();
  ASSERT_TRUE(waitUntil([&] { return publisher.ensureStream(report); }, 20000)) << report.constData();
  qint64 published = 0;
  auto publish = [&](int e, char sys) {
    const QByteArray body = kteNatsRecords::encode(messageOf(e, sys));
    jsErrCode jerr = jsErrCode(0);
    jsPubAck* ack = nullptr;
    const natsStatus s = js_Publish(&ack, publisher.jetStream(), publisher.obsSubject("SPLT0").constData(),
                                    body.constData(), int(body.size()), nullptr, &jerr);
    jsPubAck_Destroy(ack);
    ASSERT_EQ(s, NATS_OK) << natsStatus_GetText(s);
    ++published;
  };
  // A run of the collector until done, then a stop (as SIGTERM's).
  auto collect = [&](const std::function<bool(const kteCollector&)>& done) {
    kteCollector collector(options);
    ASSERT_TRUE(collector.start());
    ASSERT_TRUE(waitUntil([&] { return done(collector); }, 20000)) << collector.statusLine().constData();
  };
  // The first run stops after GPS of epoch 12, before its GLONASS message has come (past the
  // first header's wait for the station's descriptions: 10 s of epochs).
  for (int e = 0; e < 12; ++e) {
    publish(e, 'G');
    publish(e, 'R');
  }
  publish(12, 'G');
  collect([&](const kteCollector& c) { return c.state().received >= published; });
  publish(12, 'R');
  for (int e = 13; e < 16; ++e) {
    publish(e, 'G');
    publish(e, 'R');
  }
  // The second run gets again what the first did not acknowledge, then the seven new messages.
  collect([&](const kteCollector& c) { return c.state().received - c.state().redelivered >= 7; });

  // A writer that had every record, without a stop, up to the last epoch, which the collector
  // still holds.
  setSettings(unbroken, "1 hour", 2, {}, "");
  {
    kteRinex rnx("SPLT0", QUrl("nats:///SPLT0"), "RTCM_3", "", "", "no", kteOptions::load());
    for (int e = 0; e < 16; ++e)
      for (char sys : {'G', 'R'})
        for (const Observation& obs : messageOf(e, sys)) rnx.newRecord(obs);
    rnx.dropHeldEpochs(std::numeric_limits<qint64>::min());
  }
  kteClock::reset();
  const QStringList names = QDir(unbroken).entryList(QDir::Files);
  ASSERT_EQ(names.size(), 1);
  EXPECT_EQ(QDir(collected).entryList(QDir::Files), names);
  const QByteArray mine = bytesOf(unbroken + "/" + names[0]), theirs = bytesOf(collected + "/" + names[0]);
  EXPECT_EQ(theirs.count("\n 21 03 04 10 20"), 15);
  EXPECT_EQ(theirs.toStdString(), mine.toStdString());
}

}  // namespace
