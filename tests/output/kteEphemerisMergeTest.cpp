// The merged ephemerides of every stream: each set once whichever streams carried it (a lagging
// stream's older set dropped too), and the ephemeris port serving the frames, the current set of
// every satellite newest first to a client that connects, then each new set.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include "kteEphemerisMerge.h"
#include "kteEphemerisPort.h"
#include "kteTestCaster.h"

namespace {

kteEphemeris set(char system, int prn, int iode, double toe) {
  kteEphemeris e;
  e.system = system;
  e.prn = prn;
  e.iode = iode;
  e.iodc = iode;
  e.toeWeek = e.tocWeek = 1618;
  e.toeSeconds = e.tocSeconds = toe;
  // A stand-in frame that tells the sets apart.
  e.frame = QByteArray("\xd3") + system + char(prn) + char(iode) + QByteArray::number(toe);
  return e;
}

class Recorder : public kteEphemerisOutput {
 public:
  explicit Recorder(QList<QByteArray>& frames) : frames(frames) {}
  void newEphemeris(const kteEphemeris& eph) override { frames << eph.frame; }
  QList<QByteArray>& frames;
};

TEST(EphemerisMerge, EachSetOnceWhicheverStreamsCarriedItAndNeverAnOlderOne) {
  QList<QByteArray> passed;
  kteEphemerisMerge merge;
  merge.addOutput(std::make_unique<Recorder>(passed));
  const kteEphemeris g1 = set('G', 1, 10, 7200), g1next = set('G', 1, 11, 14400), r1 = set('R', 1, 0, 7200);
  kteEphemeris r1health = r1;
  r1health.health = 1;  // GLONASS: the same tb with another health is another set
  merge.newEphemerides("A", {g1, r1});
  merge.newEphemerides("B", {g1, r1, g1next});
  merge.newEphemerides("A", {g1next, r1health});
  merge.newEphemerides("C", {g1, set('G', 1, 9, 0)});  // a stream that lags: older sets
  const kteEphemeris galileoFnav = [] {
    kteEphemeris e = set('E', 1, 10, 7200);
    e.source = kteEphemeris::galileoFnav;
    return e;
  }();
  kteEphemeris galileoInav = galileoFnav;
  galileoInav.source = kteEphemeris::galileoInav;
  galileoInav.frame += "I";
  merge.newEphemerides("D", {galileoFnav, galileoInav, galileoInav});
  EXPECT_EQ(passed, (QList<QByteArray>{g1.frame, r1.frame, g1next.frame, r1health.frame, galileoFnav.frame,
                                       galileoInav.frame}));
  EXPECT_EQ(merge.setsPassed(), 6);
  EXPECT_EQ(merge.setsDropped(), 6);
}

quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

QByteArray readUntil(QTcpSocket& client, qsizetype size) {
  QByteArray got;
  kteTestCaster::waitFor(
      [&] {
        got += client.readAll();
        return got.size() >= size;
      },
      10000);
  return got;
}

TEST(EphemerisPort, ACurrentSetPerSatelliteNewestFirstThenEachNewSet) {
  kteOptions options;
  options.ephPort = freePort();
  kteEphemerisMerge merge;
  kteEphemerisPort* port = merge.addOutput(std::make_unique<kteEphemerisPort>(options));
  ASSERT_TRUE(port->isListening()) << port->openingError().constData();
  const kteEphemeris g1 = set('G', 1, 10, 7200), g1next = set('G', 1, 11, 14400), g2 = set('G', 2, 5, 10800),
                     r3 = set('R', 3, 0, 9000), g4 = set('G', 4, 1, 12000);
  merge.newEphemerides("A", {g1, g2, r3, g1next, g1});

  QTcpSocket early, late;
  early.connectToHost(QHostAddress::LocalHost, options.ephPort);
  ASSERT_TRUE(early.waitForConnected(5000));
  const QByteArray current = g1next.frame + g2.frame + r3.frame;  // by reference time, newest first
  EXPECT_EQ(readUntil(early, current.size()), current);
  merge.newEphemerides("B", {g2, g4});
  EXPECT_EQ(readUntil(early, g4.frame.size()), g4.frame);

  late.connectToHost(QHostAddress::LocalHost, options.ephPort);
  ASSERT_TRUE(late.waitForConnected(5000));
  const QByteArray now = g1next.frame + g4.frame + g2.frame + r3.frame;
  EXPECT_EQ(readUntil(late, now.size()), now);
  EXPECT_EQ(port->numClients(), 2);
}

TEST(EphemerisPort, ClientsBeyondTheLimitAreRefusedAndAnAddressInUseIsTold) {
  kteOptions options;
  options.ephPort = freePort();
  kteEphemerisMerge merge;
  QList<QByteArray> log;
  QObject::connect(&merge, &kteEphemerisMerge::newMessage, [&](const QByteArray& m) { log << m; });
  kteEphemerisPort* port = merge.addOutput(std::make_unique<kteEphemerisPort>(options));
  port->setClientLimits(1024, 1, 30000);
  QTcpSocket first, second;
  first.connectToHost(QHostAddress::LocalHost, options.ephPort);
  ASSERT_TRUE(first.waitForConnected(5000));
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return port->numClients() == 1; }, 5000));
  second.connectToHost(QHostAddress::LocalHost, options.ephPort);
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return second.state() == QAbstractSocket::UnconnectedState; }, 5000));
  EXPECT_EQ(port->numClients(), 1);
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].contains("has 1 clients, further connections refused")) << log[0].constData();

  kteEphemerisPort taken(options);  // the port is in use
  EXPECT_FALSE(taken.isListening());
  EXPECT_TRUE(taken.openingError().contains("cannot listen")) << taken.openingError().constData();
}

}  // namespace
