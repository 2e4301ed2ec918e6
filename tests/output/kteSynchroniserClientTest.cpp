#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "kteSettings.h"
#include "kteSynchroniser.h"
#include "kteSynchroniserTestSupport.h"

using namespace kteSynchroniserTestSupport;

namespace {

// A binary-output client on loopback that takes everything it is sent.
class Reader {
 public:
  explicit Reader(int port) {
    QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
  }
  bool connected() { return socket.waitForConnected(5000); }
  QTcpSocket socket;
  QByteArray received;
};

bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }

class BinaryFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    kteSettings().setValue("waitTime", 1);
    port = freePort();
    ASSERT_NE(port, 0);
    caster = std::make_unique<OutputSynchroniser>(casterOptions(dir.path() + "/sync.txt", port));
  }
  QTemporaryDir dir;
  int port = 0;
  std::unique_ptr<OutputSynchroniser> caster;
};

// What the binary feed must carry for the records given so far, with waitTime 1: every second
// below the newest is out, 2 + 121 bytes per record each.
class Ledger {
 public:
  void give(kteSynchroniser& caster, const QByteArray& staID, int second, int satNum, bool firstObs) {
    caster.newObs(staID, firstObs, record(second, satNum));
    ++counts[second];
  }
  qsizetype releasedBytes() const {
    qsizetype bytes = 0;
    for (auto it = counts.begin(); it != counts.end() && std::next(it) != counts.end(); ++it) {
      bytes += 2 + 121 * qsizetype(it->second);
    }
    return bytes;
  }

 private:
  std::map<int, int> counts;
};

qint32 intAt(const QByteArray& bytes, int offset) { return qFromLittleEndian<qint32>(bytes.constData() + offset); }

TEST_F(BinaryFeed, TwoClientsGetTheSameBytesAndAOneRecordSecondIs123Bytes) {
  Reader a(port), b(port);
  ASSERT_TRUE(a.connected());
  ASSERT_TRUE(b.connected());
  ASSERT_TRUE(waitFor([&] { return caster->numClients() == 2; }));

  const QByteArray longID = "ABCDEFGHIJKLMNOPQRSTUVWXY";  // 25 characters
  Observation obs = record(345600, 5);
  obs.satSys = 'R';
  obs.L1 = 110356789.123;
  caster->newObs(longID, true, obs);
  give(*caster, "X", 345601);  // releases 345600
  ASSERT_TRUE(waitFor([&] { return a.received.size() >= 123 && b.received.size() >= 123; }));
  // Nothing else released yet; the exact total below shows that nothing more came with it.
  const QByteArray bytes = a.received.left(123);
  EXPECT_EQ(bytes[0], 'A');
  EXPECT_EQ(bytes[1], 'B');
  EXPECT_EQ(bytes[122], 'C');
  const QByteArray rec = bytes.mid(2, 120);
  EXPECT_EQ(intAt(rec, 0), 0);
  EXPECT_EQ(rec.mid(4, 21), QByteArray("ABCDEFGHIJKLMNOPQRST") + QByteArray(1, '\0'));
  EXPECT_EQ(rec[25], 'R');
  EXPECT_EQ(intAt(rec, 28), 5);  // the plain integer, no leading zero
  EXPECT_EQ(intAt(rec, 36), week);
  EXPECT_EQ(rec.mid(40, 8), QByteArray("\x00\x00\x00\x00\x00\x18\x15\x41", 8));  // 345600.0
  EXPECT_EQ(b.received.left(123), bytes);
  // The same record in the file, cut the same way.
  EXPECT_EQ(releasedSeconds(dir.path() + "/sync.txt"), "[345600 ABCDEFGHIJKLMNOPQRST05]");

  // Busier seconds, several stations: still byte for byte the same, 2 + 121 n per second.
  Ledger ledger;
  for (int second = 345601; second < 345620; ++second) {
    for (int s = 0; s < second % 4 + 1; ++s) {
      for (int sat = 1; sat <= 8; ++sat) {
        ledger.give(*caster, "STA" + QByteArray::number(s), second, sat, sat == 1);
      }
    }
  }
  // 345601 holds X's record too, and 345619 is still pending.
  const qsizetype expected = 123 + 121 + ledger.releasedBytes();
  ASSERT_TRUE(waitFor([&] { return a.received.size() >= expected && b.received.size() >= expected; }));
  EXPECT_EQ(a.received.size(), expected);
  EXPECT_EQ(a.received, b.received);
}

TEST_F(BinaryFeed, AClientConnectingMidRunStartsAtTheNextEpochsA) {
  Reader early(port);
  ASSERT_TRUE(early.connected());
  ASSERT_TRUE(waitFor([&] { return caster->numClients() == 1; }));
  for (int second = 100; second <= 103; ++second) {
    give(*caster, "X", second, 1);
    give(*caster, "Y", second, 2);
  }
  ASSERT_TRUE(waitFor([&] { return early.received.size() == 3 * (2 + 2 * 121); }));

  Reader late(port);  // 103 is pending now
  ASSERT_TRUE(late.connected());
  ASSERT_TRUE(waitFor([&] { return caster->numClients() == 2; }));

  // 103 and then 104 released: the late client gets exactly these two epochs, and nothing before
  // them on connection, not even keep-alive bytes (it would show before the first 'A').
  give(*caster, "Y", 104, 2);
  give(*caster, "Y", 105, 2);
  constexpr qsizetype twoEpochs = (2 + 2 * 121) + (2 + 121);
  ASSERT_TRUE(waitFor([&] { return late.received.size() >= twoEpochs && early.received.size() >= 5 * 2 + 9 * 121; }));
  ASSERT_EQ(late.received.size(), twoEpochs);
  EXPECT_EQ(late.received[0], 'A');
  EXPECT_EQ(early.received.right(late.received.size()), late.received);
}

// Records are formatted as they arrive, before any client is there: a client that connects
// while the epoch is held gets it whole, newest arrival first, in the file's order, and the
// tenths of a 10 Hz stream each in a block of their own.
TEST_F(BinaryFeed, AnEpochHeldBeforeAClientConnectedReachesItWholeNewestArrivalFirst) {
  give(*caster, "X", 100, 1);
  give(*caster, "Y", 100, 2);
  give(*caster, "Z", 100, 3);
  give(*caster, "X", 100.1, 4);
  Reader late(port);
  ASSERT_TRUE(late.connected());
  ASSERT_TRUE(waitFor([&] { return caster->numClients() == 1; }));

  give(*caster, "X", 101.1, 1);  // releases 100 and 100.1
  give(*caster, "X", 102.1, 1);  // releases 101.1: its block marks the end of what came before
  constexpr qsizetype held = (2 + 3 * 121) + (2 + 121);
  ASSERT_TRUE(waitFor([&] { return late.received.size() >= held + 2 + 121; }));
  ASSERT_EQ(late.received.size(), held + 2 + 121);
  const QByteArray bytes = late.received.left(held);
  EXPECT_EQ(bytes[0], 'A');
  QByteArray order;
  for (int i = 0; i < 3; ++i) {
    const char* rec = bytes.constData() + 1 + i * 121;
    EXPECT_EQ(rec[0], 'B');
    order += QByteArray(rec + 1 + 4) + QByteArray::number(intAt(QByteArray(rec + 1, 120), 28));
  }
  EXPECT_EQ(order, "Z3Y2X1");
  EXPECT_EQ(bytes.mid(1 + 3 * 121, 2), "CA");
  EXPECT_EQ(bytes.right(1), "C");
  EXPECT_EQ(releasedSeconds(dir.path() + "/sync.txt"), "[100 Z03 Y02 X01][100.1 X04][101.1 X01]");
}

// A client that never reads is cut off once it holds the limit in queued bytes, with one log
// line; the client that reads gets every byte, and KTE's queue stays bounded.
TEST_F(BinaryFeed, AClientThatNeverReadsIsCutOffAndTheOthersGetEverything) {
  constexpr qint64 limit = 256 * 1024;
  caster->setClientLimits(limit, 32);
  QSignalSpy messages(caster.get(), &kteSynchroniser::newMessage);
  Reader reader(port);
  QTcpSocket sleeper;
  sleeper.setReadBufferSize(4096);  // takes 4 KiB, then leaves everything in the network
  sleeper.connectToHost(QHostAddress::LocalHost, quint16(port));
  ASSERT_TRUE(reader.connected());
  ASSERT_TRUE(sleeper.waitForConnected(5000));
  ASSERT_TRUE(waitFor([&] { return caster->numClients() == 2; }));

  // Seconds of 100 records (12 KiB) each, until the sleeper has been cut off; bounded far beyond
  // what the network itself can hold. Each second waits until the reader has taken everything
  // released so far, so that on a busy machine the reader never falls behind by the limit itself.
  Ledger ledger;
  int second = 1000;
  QElapsedTimer clock;
  clock.start();
  while (messages.isEmpty() && ledger.releasedBytes() < 256 * 1024 * 1024 && clock.elapsed() < 60000) {
    for (int sat = 1; sat <= 100; ++sat) {
      ledger.give(*caster, "S" + QByteArray::number(sat % 10), second, sat, sat == 1);
    }
    ++second;
    ASSERT_TRUE(waitFor([&] { return !messages.isEmpty() || reader.received.size() >= ledger.releasedBytes(); }));
  }
  ASSERT_EQ(messages.count(), 1);
  const QByteArray line = messages[0][0].toByteArray();
  EXPECT_TRUE(line.startsWith(
      "kteSynchroniser: binary output client 127.0.0.1:" + QByteArray::number(sleeper.localPort()) + " cut off, "))
      << line.constData();
  EXPECT_EQ(caster->numClients(), 1);

  // The run goes on for the reader.
  for (int more = 0; more < 20; ++more, ++second) {
    ledger.give(*caster, "S0", second, 1, true);
  }
  const qsizetype expected = ledger.releasedBytes();
  ASSERT_TRUE(waitFor([&] { return reader.received.size() >= expected; }));
  EXPECT_EQ(reader.received.size(), expected);
  EXPECT_EQ(messages.count(), 1);
}

// A client that takes nothing more (its window closed) is cut off once its oldest second has
// waited the stall limit, long before its queue would reach the queue limit; the reader goes on.
TEST_F(BinaryFeed, AClientThatTakesNoWholeSecondWithinTheStallLimitIsCutOff) {
  caster->setClientStallLimitMs(1000);
  QSignalSpy messages(caster.get(), &kteSynchroniser::newMessage);
  Reader reader(port);
  const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(stalled, 0);
  const int window = 1024;
  ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(quint16(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  ASSERT_TRUE(reader.connected());
  ASSERT_TRUE(waitFor([&] { return caster->numClients() == 2; }));

  // A second of 10 records every 20 ms: far less than the queue limit in the test's time.
  Ledger ledger;
  int second = 1000;
  QTimer feed;
  QObject::connect(&feed, &QTimer::timeout, [&] {
    for (int sat = 1; sat <= 10; ++sat) ledger.give(*caster, "S", second, sat, sat == 1);
    ++second;
  });
  feed.start(20);
  ASSERT_TRUE(waitFor([&] { return !messages.isEmpty(); }));
  feed.stop();
  ::close(stalled);
  const QByteArray line = messages[0][0].toByteArray();
  EXPECT_TRUE(line.startsWith("kteSynchroniser: binary output client 127.0.0.1:")) << line.constData();
  EXPECT_TRUE(line.endsWith(" bytes not taken (no whole second taken in 1 s)")) << line.constData();
  EXPECT_LT(ledger.releasedBytes(), kteBinaryFeed::defaultClientQueueLimit);
  EXPECT_EQ(caster->numClients(), 1);
  ledger.give(*caster, "S", second + 1, 1, true);
  const qsizetype expected = ledger.releasedBytes();
  ASSERT_TRUE(waitFor([&] { return reader.received.size() >= expected; }));
  EXPECT_EQ(reader.received.size(), expected);
}

// A block far larger than a client's send queue leaves whole while the synchroniser's thread
// does not return to its event loop (busy with the next tick's records of thousands of streams):
// the feed's own thread sends it as fast as the client takes it.
TEST_F(BinaryFeed, ABlockLeavesWholeWhileTheSynchronisersThreadIsBusy) {
  constexpr int records = 40000;  // 4.8 MB, some ten times the send queue
  constexpr qsizetype expected = 2 + 121 * qsizetype(records);
  caster->setClientLimits(64 * 1024 * 1024, 32);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(quint16(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  ASSERT_TRUE(waitFor([&] { return caster->numClients() == 1; }));

  // Reads in a thread of its own until the block is complete, the connection ends or 10 s pass.
  std::promise<QByteArray> received;
  std::thread reader([fd, &received] {
    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    char chunk[65536];
    while (bytes.size() < expected && clock.elapsed() < 10000) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      bytes.append(chunk, n);
    }
    received.set_value(bytes);
  });
  for (int i = 0; i < records; ++i) {
    give(*caster, "S" + QByteArray::number(i / 40), 100, i % 40 + 1, i % 40 == 0);
  }
  give(*caster, "X", 101);  // releases 100
  // From here on the test's thread waits without running its event loop.
  std::future<QByteArray> block = received.get_future();
  const bool complete = block.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
  reader.join();
  ::close(fd);
  ASSERT_TRUE(complete);
  const QByteArray bytes = block.get();
  ASSERT_EQ(bytes.size(), expected);
  EXPECT_EQ(bytes.front(), 'A');
  EXPECT_EQ(bytes.back(), 'C');
}

// The output listens where the setting says: every IPv4 interface by default, one address when
// named; a setting that is no address opens no port at all rather than every interface.
TEST(BinaryPort, ListensOnTheAddressOfTheSetting) {
  struct Case {
    QString outBind;
    QHostAddress expected;
  };
  for (const Case& c : {Case{"", QHostAddress(QHostAddress::AnyIPv4)}, Case{"127.0.0.1", QHostAddress::LocalHost},
                        Case{" 127.0.0.1 ", QHostAddress::LocalHost}, Case{"::1", QHostAddress::LocalHostIPv6},
                        Case{"localhost.invalid", QHostAddress()}}) {
    kteOptions options = casterOptions("", freePort());
    options.outBind = c.outBind;
    OutputSynchroniser caster(options);
    QSignalSpy messages(&caster, &kteSynchroniser::newMessage);
    QCoreApplication::processEvents();
    EXPECT_EQ(caster.binaryAddress(), c.expected) << c.outBind.toStdString();
    EXPECT_EQ(messages.count(), c.expected.isNull() ? 1 : 0) << c.outBind.toStdString();
    if (c.expected.isNull() && !messages.isEmpty()) {
      EXPECT_EQ(messages[0][0].toByteArray(),
                "kteSynchroniser: binary output address \"localhost.invalid\" is not an IP address; no binary output");
    }
  }
}

TEST_F(BinaryFeed, LeftClientsArePrunedTheirInputIgnoredAndTheClientCountBounded) {
  caster->setClientLimits(kteBinaryFeed::defaultClientQueueLimit, 2);
  QSignalSpy messages(caster.get(), &kteSynchroniser::newMessage);
  Reader stays(port), leaves(port);
  ASSERT_TRUE(stays.connected());
  ASSERT_TRUE(leaves.connected());
  ASSERT_TRUE(waitFor([&] { return caster->numClients() == 2; }));

  // A third one is refused while two are served, with one line however many try.
  for (int i = 0; i < 3; ++i) {
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(refused.waitForConnected(5000));
    EXPECT_TRUE(waitFor([&] { return refused.state() == QAbstractSocket::UnconnectedState; }));
  }
  EXPECT_EQ(messages.count(), 1);
  EXPECT_EQ(caster->numClients(), 2);

  // Talking clients are not listened to; a client that leaves is dropped from the list.
  stays.socket.write(QByteArray(64 * 1024, 'x'));
  leaves.socket.write("GET / HTTP/1.0\r\n\r\n");
  leaves.socket.disconnectFromHost();
  ASSERT_TRUE(waitFor([&] { return caster->numClients() == 1; }));

  Reader next(port);  // room again
  ASSERT_TRUE(next.connected());
  ASSERT_TRUE(waitFor([&] { return caster->numClients() == 2; }));
  give(*caster, "X", 100);
  give(*caster, "X", 101);
  ASSERT_TRUE(waitFor([&] { return stays.received.size() == 123 && next.received.size() == 123; }));
  EXPECT_EQ(stays.received, next.received);
  EXPECT_EQ(messages.count(), 1);

  // The end of the synchroniser closes its clients.
  caster.reset();
  EXPECT_TRUE(waitFor([&] { return stays.socket.state() == QAbstractSocket::UnconnectedState; }));
}

TEST(BinaryPort, APortInUseIsReportedOnceTheLogListens) {
  QTcpServer other;
  ASSERT_TRUE(other.listen(QHostAddress::AnyIPv4, 0));
  OutputSynchroniser caster(casterOptions("", other.serverPort()));
  QSignalSpy messages(&caster, &kteSynchroniser::newMessage);
  QCoreApplication::processEvents();
  ASSERT_EQ(messages.count(), 1);
  EXPECT_TRUE(messages[0][0].toByteArray().startsWith("kteSynchroniser: cannot listen on port " +
                                                      QByteArray::number(other.serverPort()) + ": "))
      << messages[0][0].toByteArray().constData();
}

}  // namespace
