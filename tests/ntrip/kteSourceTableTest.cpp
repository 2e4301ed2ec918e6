#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QThread>
#include <atomic>
#include <iostream>

#include "kteSourceTable.h"
#include "kteStop.h"
#include "kteTestCaster.h"

namespace {

const QByteArray records =
    "STR;BRUS0;Brussels;RTCM 2.3;1(1),3(10);2;GPS;BELGIUM;BEL;50.80;4.36;0;0;Ashtech;none;B;N;3600;ROB\r\n"
    "NET;ALPNET;ALPNET;B;N;http://caster.example;http://skeletons.example;http://register.invalid;none\r\n";

QStringList linesOf(const QByteArray& text) {
  QStringList lines;
  for (qsizetype from = 0; from < text.size();) {
    qsizetype end = text.indexOf('\n', from);
    end = end < 0 ? text.size() : end + 1;
    lines.append(QString::fromLatin1(text.mid(from, end - from)));
    from = end;
  }
  return lines;
}

class SourceTable : public ::testing::Test {
 protected:
  void SetUp() override { kteSourceTable::clearCache(); }
  void TearDown() override {
    kteSourceTable::setLimits({});
    kteSourceTable::clearCache();
  }
};

TEST_F(SourceTable, FetchedAsReceivedThenServedFromTheCacheWithoutConnection) {
  kteTestCaster caster;
  caster.setSourceTable(records);
  QStringList lines;
  ASSERT_EQ(kteSourceTable::getFullTable(caster.host(), caster.port(), lines, true), 0);
  EXPECT_EQ(lines, linesOf(kteTestCasterReply::sourceTable(records)));
  EXPECT_EQ(caster.requests().at(0).path, "/");

  // The cache keeps what a skeleton look-up reads: the answer, mountpoint and network of each
  // stream, identifier and skeleton directory of each network, the end.
  const QStringList kept = {"SOURCETABLE 200 OK\r\n", "STR;BRUS0;;;;;;BELGIUM\r\n",
                            "NET;ALPNET;;;;;http://skeletons.example\r\n", "ENDSOURCETABLE\r\n"};
  caster.stopListening();
  QStringList cached = {"old content"};
  EXPECT_EQ(kteSourceTable::getFullTable(caster.host(), caster.port(), cached, false), 0);
  EXPECT_EQ(cached, kept);
  EXPECT_EQ(caster.connectionCount(), 1);

  // Asked to read anew, the unreachable caster gives -1, an empty list and leaves the cache.
  EXPECT_EQ(kteSourceTable::getFullTable(caster.host(), caster.port(), cached, true), -1);
  EXPECT_TRUE(cached.isEmpty());
  EXPECT_EQ(kteSourceTable::getFullTable(caster.host(), caster.port(), cached, false), 0);
  EXPECT_EQ(cached, kept);
}

// A table of the bounds' size (here 30 MiB of long STR records) is not held for the run: the
// cache keeps a small part of it, or nothing when even that part is too big.
TEST_F(SourceTable, TheCacheKeepsOnlyWhatSkeletonLookUpsRead) {
  QByteArray big;
  for (int i = 0; big.size() < 30 * 1024 * 1024; ++i) {
    big += "STR;M" + QByteArray::number(i) + ";" + QByteArray(200, 'i') + ";RTCM 3;" + QByteArray(60, 'd') +
           ";2;GPS;NET" + QByteArray::number(i % 7) + ";DEU;50.0;8.6;0;0;" + QByteArray(40, 'r') +
           ";none;B;N;9600;x\r\n";
  }
  kteTestCaster caster;
  caster.setSourceTable(big);
  QStringList lines;
  ASSERT_EQ(kteSourceTable::fetch(caster.host(), caster.port(), true).status, kteSourceTable::Fetch::Status::complete);
  const qint64 kept = kteSourceTable::cachedBytes();
  std::cout << kept << " bytes cached of a table of " << big.size() << std::endl;
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, big.size() / 10);
  const kteSourceTable::Fetch cached = kteSourceTable::fetch(caster.host(), caster.port(), false);
  EXPECT_EQ(cached.status, kteSourceTable::Fetch::Status::complete);
  EXPECT_EQ(cached.lines.value(1), "STR;M0;;;;;;NET0\r\n");
  EXPECT_EQ(caster.connectionCount(), 1);
}

TEST_F(SourceTable, NothingCachedAndNoConnectionGivesMinusOne) {
  quint16 port = 0;
  {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    port = probe.serverPort();
  }
  QStringList lines = {"x"};
  EXPECT_EQ(kteSourceTable::getFullTable("127.0.0.1", port, lines, false), -1);
  EXPECT_TRUE(lines.isEmpty());
}

TEST_F(SourceTable, ProxyStatusAndHeaderAreDropped) {
  kteTestCaster proxy;
  proxy.setSourceTable("");
  proxy.setReply("/", kteTestCasterReply::answer("HTTP/1.0 200 OK\r\nVia: 1.0 proxy\r\nX-Cache: MISS\r\n  \r\n" +
                                                 kteTestCasterReply::sourceTable(records)));
  QStringList lines;
  ASSERT_EQ(kteSourceTable::getFullTable(proxy.host(), proxy.port(), lines, true), 0);
  EXPECT_EQ(lines, linesOf(kteTestCasterReply::sourceTable(records)));
}

TEST_F(SourceTable, IncompleteTablesAndErrorAnswersAreKeptAndCached) {
  struct Case {
    QByteArray reply;
    QStringList expected;
  };
  const QByteArray head = "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n";
  const QList<Case> cases = {
      // Closed before the end: what arrived is the table.
      {head + records, linesOf(head + records)},
      // A last line without line end is still a line.
      {head + "STR;ABC", linesOf(head + "STR;ABC")},
      // An error answer is one line; nothing after it is read.
      {"HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n", {"HTTP/1.0 401 Unauthorized\r\n"}},
  };
  for (const Case& c : cases) {
    kteTestCaster caster;
    caster.setReply("/", kteTestCasterReply::answer(c.reply));
    const kteSourceTable::Fetch fetched = kteSourceTable::fetch(caster.host(), caster.port(), true);
    EXPECT_EQ(fetched.lines, c.expected);
    // The cached table says of itself what the table did.
    const kteSourceTable::Fetch cached = kteSourceTable::fetch(caster.host(), caster.port(), false);
    EXPECT_EQ(cached.status, fetched.status);
    EXPECT_EQ(cached.lines.value(0), c.expected.value(0));
    EXPECT_EQ(caster.connectionCount(), 1);
  }
}

TEST_F(SourceTable, OneEntryPerHostWhateverThePort) {
  kteTestCaster a;
  kteTestCaster b;
  a.setSourceTable("STR;A;\r\n");
  b.setSourceTable("STR;B;\r\n");
  QStringList lines;
  ASSERT_EQ(kteSourceTable::getFullTable("127.0.0.1", a.port(), lines, true), 0);
  ASSERT_EQ(kteSourceTable::getFullTable("127.0.0.1", b.port(), lines, true), 0);
  b.setSourceTable("STR;B;;;;;;NETB\r\n");
  ASSERT_EQ(kteSourceTable::getFullTable("127.0.0.1", b.port(), lines, true), 0);
  QStringList cached;
  ASSERT_EQ(kteSourceTable::getFullTable("127.0.0.1", a.port(), cached, false), 0);
  EXPECT_EQ(cached, QStringList({"SOURCETABLE 200 OK\r\n", "STR;B;;;;;;NETB\r\n", "ENDSOURCETABLE\r\n"}));
  EXPECT_EQ(a.connectionCount(), 1);
}

TEST_F(SourceTable, HostileAnswersEndTheReadWithinItsBounds) {
  kteSourceTable::Limits lim;
  lim.timeOutMs = 300;
  lim.maxLineBytes = 1024;
  lim.maxLines = 50;
  lim.maxBytes = 4000;
  lim.maxReadMs = 1500;
  kteSourceTable::setLimits(lim);
  const QByteArray head = "SOURCETABLE 200 OK\r\n";

  struct Case {
    const char* what;
    kteTestCasterReply reply;
    int minLines;
    int maxLines;
  };
  kteTestCasterReply endlessLine = kteTestCasterReply::stream("AAAAAAAAAAAAAAAA", 0, 0, true);
  endlessLine.head = head;
  kteTestCasterReply endlessTable = kteTestCasterReply::stream("STR;X;\r\n", 0, 0, true);
  endlessTable.head = head;
  kteTestCasterReply endlessProxyHeader = kteTestCasterReply::stream("X-Header: y\r\n", 0, 0, true);
  endlessProxyHeader.head = "HTTP/1.1 200 OK\r\n";
  kteTestCasterReply trickle = kteTestCasterReply::stream("STR;X;\r\n", 8, 100, true);
  trickle.head = head;
  kteTestCasterReply hugeLines = kteTestCasterReply::stream(QByteArray(900, 'B') + "\r\n", 0, 0, true);
  hugeLines.head = head;
  kteTestCasterReply silentAfterHead = kteTestCasterReply::answer(head, false);
  const QList<Case> cases = {
      {"endless line", endlessLine, 1, 1},
      {"endless table", endlessTable, 50, 50},
      {"endless proxy header", endlessProxyHeader, 0, 0},
      {"trickle", trickle, 2, 49},
      {"bytes", hugeLines, 4, 6},
      {"silence", silentAfterHead, 1, 1},
      {"nothing at all", kteTestCasterReply::silence(), 0, 0},
  };
  for (const Case& c : cases) {
    kteTestCaster caster;
    caster.setReply("/", c.reply);
    QStringList lines;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(kteSourceTable::getFullTable(caster.host(), caster.port(), lines, true), 0) << c.what;
    EXPECT_LT(clock.elapsed(), 5000) << c.what;
    EXPECT_GE(lines.size(), c.minLines) << c.what;
    EXPECT_LE(lines.size(), c.maxLines) << c.what;
    if (!lines.isEmpty()) {
      EXPECT_EQ(lines[0], QString::fromLatin1(head)) << c.what;
    }
  }
}

// A fetch in a stream thread of its own, with its stop flag bound as the stream threads do.
class FetchThread : public QThread {
 public:
  FetchThread(quint16 port) : port(port) {}
  std::atomic<bool> stopFlag{false};
  std::atomic<int> result{99};
  QStringList lines;

 protected:
  void run() override {
    kteStop::bind(&stopFlag);
    result = kteSourceTable::getFullTable("127.0.0.1", port, lines, true);
    kteStop::unbind();
  }

 private:
  quint16 port;
};

TEST_F(SourceTable, AStoppedThreadLeavesTheFetchAndTheWaitForTheLockAtOnce) {
  kteTestCaster caster;
  caster.setReply("/", kteTestCasterReply::silence());
  FetchThread holder(caster.port());
  FetchThread waiter(caster.port());
  holder.start();
  ASSERT_TRUE(caster.waitForConnections(1, 5000));
  waiter.start();  // blocks on the lock the silent fetch holds
  QThread::msleep(200);
  ASSERT_FALSE(waiter.isFinished());

  QElapsedTimer clock;
  clock.start();
  waiter.stopFlag = true;
  EXPECT_TRUE(waiter.wait(3000));
  EXPECT_EQ(waiter.result, -1);
  holder.stopFlag = true;
  EXPECT_TRUE(holder.wait(3000));
  EXPECT_LT(clock.elapsed(), 3000);
  EXPECT_EQ(holder.result, -1);
  EXPECT_TRUE(holder.lines.isEmpty());
  EXPECT_EQ(caster.connectionCount(), 1);
}

}  // namespace
