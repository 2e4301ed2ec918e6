#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QThread>
#include <atomic>
#include <iostream>

#include "kteClock.h"
#include "kteRecordSink.h"
#include "kteSkeletonDownload.h"
#include "kteSourceTable.h"
#include "kteStop.h"
#include "kteStreamHarness.h"
#include "kteTestCaster.h"
#include "kteUtils.h"

namespace {

// There is no ENDSOURCETABLE line here: whole tables get theirs from sourceTable() or have it
// appended, and the bare records serve as a table cut short.
const QByteArray records =
    "STR;BRUS0;Brussels;RTCM 2.3;1(1),3(10);2;GPS;BELGIUM;BEL;50.80;4.36;0;0;Ashtech;none;B;N;3600;ROB\r\n"
    "NET;ALPNET;ALPNET;B;N;http://caster.example;http://skeletons.example;http://register.invalid;none\r\n";

// Splits as the fetch does, with the line ends kept: "a\r\nb" gives "a\r\n" and "b", and empty
// text gives an empty list.
QStringList linesOf(const QByteArray& text) {
  QStringList lines;
  for (qsizetype from = 0; from < text.size();) {
    qsizetype end = text.indexOf('\n', from);
    // Without a further line end the rest of the text is the last line; from then reaches the size
    // and the loop ends.
    end = end < 0 ? text.size() : end + 1;
    lines.append(QString::fromLatin1(text.mid(from, end - from)));
    from = end;
  }
  return lines;
}

class SourceTable : public ::testing::Test {
 protected:
  // A later caster may be given a port used before, and a table left in the cache would then be
  // served in its place. Hence the cache is cleared before a test as well as after it.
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

  // The cache keeps what the streams' look-ups read: the answer, mountpoint, network and
  // country of each stream, identifier, skeleton directory and registration page of each
  // network, the end.
  const QStringList kept = {"SOURCETABLE 200 OK\r\n", "STR;BRUS0;;;;;;BELGIUM;BEL\r\n",
                            "NET;ALPNET;;;;;http://skeletons.example;http://register.invalid\r\n",
                            "ENDSOURCETABLE\r\n"};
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

// With a refresh period (the RINEX file period), look-ups within it take the cached table and the
// first one after it fetches the table anew, once, however many look-ups come then.
TEST_F(SourceTable, ACachedTableIsFetchedAgainOncePerRefreshPeriod) {
  kteTestCaster caster;
  caster.setSourceTable(records);
  kteSourceTable::setRefreshSeconds(1);
  QStringList lines;
  ASSERT_EQ(kteSourceTable::getFullTable(caster.host(), caster.port(), lines, false), 0);
  ASSERT_EQ(kteSourceTable::getFullTable(caster.host(), caster.port(), lines, false), 0);
  EXPECT_EQ(caster.connectionCount(), 1);
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] {
        return kteSourceTable::getFullTable(caster.host(), caster.port(), lines, false) == 0 &&
               caster.connectionCount() == 2;
      },
      10000));
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(kteSourceTable::getFullTable(caster.host(), caster.port(), lines, false), 0);
  }
  EXPECT_LE(caster.connectionCount(), 3) << "fetched once per period, not per look-up";
  EXPECT_TRUE(lines.contains("STR;BRUS0;;;;;;BELGIUM;BEL\r\n"));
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
  EXPECT_EQ(cached.lines.value(1), "STR;M0;;;;;;NET0;DEU\r\n");
  EXPECT_EQ(caster.connectionCount(), 1);
}

TEST_F(SourceTable, NothingCachedAndNoConnectionGivesMinusOne) {
  quint16 port = 0;
  {
    // The probe finds a free port and gives it up at the end of the block, so that a connection to
    // it is refused.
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
  // The line that ends the proxy's header holds two blanks: a line of nothing but white space must
  // count as the header's end too.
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
    // An incomplete table or an error answer must not turn into a complete one by passing through
    // the cache.
    EXPECT_EQ(cached.status, fetched.status);
    // Only the first line can be compared, because the cache cuts the records down to the fields
    // that look-ups read.
    EXPECT_EQ(cached.lines.value(0), c.expected.value(0));
    EXPECT_EQ(caster.connectionCount(), 1);
  }
}

TEST_F(SourceTable, OneEntryPerCasterHostAndPort) {
  kteTestCaster a;
  kteTestCaster b;
  a.setSourceTable("STR;A;;;;;;NETA\r\n");
  b.setSourceTable("STR;B;;;;;;NETB\r\n");
  QStringList lines;
  ASSERT_EQ(kteSourceTable::getFullTable("127.0.0.1", a.port(), lines, true), 0);
  // A look-up that is not the dialog's gets the digest, also from the fetch it made itself.
  ASSERT_EQ(kteSourceTable::getFullTable("127.0.0.1", b.port(), lines, false), 0);
  EXPECT_EQ(lines, QStringList({"SOURCETABLE 200 OK\r\n", "STR;B;;;;;;NETB\r\n", "ENDSOURCETABLE\r\n"}));
  QStringList cached;
  ASSERT_EQ(kteSourceTable::getFullTable("127.0.0.1", a.port(), cached, false), 0);
  // The cache keeps what look-ups read: the answer line, mountpoint and network, the end line.
  EXPECT_EQ(cached, QStringList({"SOURCETABLE 200 OK\r\n", "STR;A;;;;;;NETA\r\n", "ENDSOURCETABLE\r\n"}));
  EXPECT_EQ(a.connectionCount(), 1);
  EXPECT_EQ(b.connectionCount(), 1);
}

TEST_F(SourceTable, HostileAnswersEndTheReadWithinItsBounds) {
  kteSourceTable::Limits lim;
  // Each bound is small enough for one of the cases below to run into it, and the 300 ms of
  // silence are shorter than the 1500 ms for the whole read.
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
    // A range, because in some cases timing or the way the bytes arrive decides how many lines are
    // in when the bound is met.
    int minLines;
    int maxLines;
  };
  kteTestCasterReply endlessLine = kteTestCasterReply::stream("AAAAAAAAAAAAAAAA", 0, 0, true);
  endlessLine.head = head;
  // Fifty lines come to 20 + 49 * 8 = 412 bytes, far below maxBytes, so it is the line count that
  // ends this read.
  kteTestCasterReply endlessTable = kteTestCasterReply::stream("STR;X;\r\n", 0, 0, true);
  endlessTable.head = head;
  kteTestCasterReply endlessProxyHeader = kteTestCasterReply::stream("X-Header: y\r\n", 0, 0, true);
  endlessProxyHeader.head = "HTTP/1.1 200 OK\r\n";
  // One record every 100 ms never meets the 300 ms of silence; only maxReadMs ends it, after about
  // 15 records.
  kteTestCasterReply trickle = kteTestCasterReply::stream("STR;X;\r\n", 8, 100, true);
  trickle.head = head;
  // A line has 902 bytes, within maxLineBytes. The first line and four of these make 20 + 3608 =
  // 3628 bytes, and a fifth passes the 4000 of maxBytes.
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
    // A caster that was reached gives 0 here even when no line came of it; -1 would mean that
    // there was no connection.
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
  // 99 is neither of the results the tests expect, so a run that never stored one is noticed.
  std::atomic<int> result{99};
  // Written by the thread without a lock, so it may be read only after wait() has succeeded.
  QStringList lines;

 protected:
  void run() override {
    // Bound here and not in the constructor, which runs in the creating thread; run() is what
    // executes in the new one.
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
  waiter.start();  // waits for the silent fetch to end
  ASSERT_TRUE(
      kteTestCaster::waitFor([&] { return kteSourceTable::waitingFetches("127.0.0.1", caster.port()) == 1; }, 5000));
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

// How every fetch ended, in the words the dialog shows.
TEST_F(SourceTable, EachWayAFetchEndsHasItsStatusAndReason) {
  kteSourceTable::Limits lim;
  // This is the 0.3 s named in the reasons below.
  lim.timeOutMs = 300;
  kteSourceTable::setLimits(lim);
  using Status = kteSourceTable::Fetch::Status;
  const QByteArray head = "SOURCETABLE 200 OK\r\n\r\n";
  kteTestCasterReply silentMidTable = kteTestCasterReply::answer(head + "STR;A;\r\n", false);
  // The body goes out in chunks of 20 bytes and pieces of 7, so records and chunk sizes arrive
  // cut. The head is replaced to announce a source-table, and the connection closes after the last
  // chunk.
  kteTestCasterReply chunkedTable = kteTestCasterReply::ntrip2(records + "ENDSOURCETABLE\r\n", 20, true, 7, 1);
  chunkedTable.head = kteTestCasterReply::ntrip2Head("gnss/sourcetable");
  chunkedTable.closeAtEnd = true;
  kteTestCasterReply brokenChunks =
      kteTestCasterReply::answer(kteTestCasterReply::ntrip2Head("gnss/sourcetable") + "8\r\nSTR;A;\r\nXX");
  const struct {
    const char* what;
    QList<kteTestCasterReply> replies;  // none: nobody listens
    int version;
    Status status;
    QString reason;  // %PORT: the caster's port
  } cases[] = {
      {"refused", {}, 1, Status::noConnection, "connection refused by 127.0.0.1:%PORT"},
      {"no answer", {kteTestCasterReply::silence()}, 1, Status::incomplete, "the caster gave no answer within 0.3 s"},
      {"closed without answer",
       {kteTestCasterReply::answer("")},
       1,
       Status::incomplete,
       "the caster closed the connection without an answer"},
      {"401",
       {kteTestCasterReply::httpStatus(401, "Unauthorized")},
       2,
       Status::unauthorized,
       "the caster asks for a user name and password: HTTP/1.1 401 Unauthorized"},
      {"404",
       {kteTestCasterReply::httpStatus(404, "Not Found")},
       2,
       Status::notATable,
       "the answer is not a source-table: HTTP/1.1 404 Not Found"},
      {"a web page",
       {kteTestCasterReply::answer("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html>\r\n")},
       2,
       Status::notATable,
       "the answer is not a source-table: HTTP/1.1 200 OK (text/html)"},
      {"a redirect",
       {kteTestCasterReply::httpStatus(302, "Found", "Location: http://other.invalid/\r\n")},
       2,
       Status::notATable,
       "the answer is not a source-table: HTTP/1.1 302 Found (redirect to http://other.invalid/, not followed)"},
      {"closed mid-table",
       {kteTestCasterReply::answer(head + "STR;A;\r\n")},
       1,
       Status::incomplete,
       "the table ended before its ENDSOURCETABLE line: the caster closed the connection"},
      {"silent mid-table",
       {silentMidTable},
       1,
       Status::incomplete,
       "the table ended before its ENDSOURCETABLE line: the caster fell silent for 0.3 s"},
      {"broken chunks",
       {brokenChunks},
       2,
       Status::incomplete,
       "the table ended before its ENDSOURCETABLE line: broken chunked transfer from 127.0.0.1:%PORT: chunk data not "
       "followed by its line end"},
      {"NTRIP 2.0, chunked", {chunkedTable}, 2, Status::complete, ""},
  };
  for (const auto& c : cases) {
    kteTestCaster caster;
    if (c.replies.isEmpty()) {
      caster.stopListening();
    } else {
      caster.setReplies("/", c.replies);
    }
    kteCasterLink link;
    link.ntripVersion = c.version;
    // The protocol version is kept per host and port, so it has to be set before the fetch and for
    // each new caster.
    kteSourceTable::setLink(caster.host(), caster.port(), link);
    const kteSourceTable::Fetch f = kteSourceTable::fetch(caster.host(), caster.port(), true);
    EXPECT_EQ(f.status, c.status) << c.what << ": " << f.reason.toStdString();
    EXPECT_EQ(f.reason, QString(c.reason).replace("%PORT", QString::number(caster.port()))) << c.what;
    if (c.status == Status::complete) {
      // The answer's header ends at the first blank line; what follows must equal the unchunked
      // table.
      EXPECT_EQ(f.lines.mid(f.lines.indexOf("\r\n") + 1), linesOf(records + "ENDSOURCETABLE\r\n"));
    }
  }
}

// One table fetch per caster at a time: a second stream of a caster whose table trickles in
// waits for that fetch and takes its result, while a stream of another caster looks up its own
// table and skeleton and keeps delivering all the while.
class SkeletonLookup : public kteRecordSink {
 public:
  explicit SkeletonLookup(const QUrl& mountPoint) : mountPoint(mountPoint) {}
  void newRecord(const Observation&) override {
    // Set before the look-up, so that only the first record starts one.
    if (!looked) {
      looked = true;
      // The callback's result says whether to go on: the 99th line still gives true, the 100th
      // false. The counter is atomic because the test reads it from its own thread.
      kteSkeletonDownload::fetch(mountPoint, kteProxy(), 2000, [this](const QByteArray&) { return ++lines < 100; });
    }
  }
  void reconnecting() override {}
  QUrl mountPoint;
  bool looked = false;
  std::atomic<int> lines{0};
};

TEST_F(SourceTable, ATricklingTableOnOneCasterHoldsUpNoStreamOfAnother) {
  kteSourceTable::Limits lim;
  lim.maxReadMs = 60000;
  kteSourceTable::setLimits(lim);
  kteClock::setFixed(dateAndTimeFromGPSweek(1430, 1000.0));

  kteTestCaster slow;
  kteTestCasterReply trickle = kteTestCasterReply::stream("STR;X;\r\n", 8, 100, true);
  trickle.head = "SOURCETABLE 200 OK\r\n\r\n";
  slow.setReply("/", trickle);
  slow.setDefaultReply(kteTestCasterReply::answer("HTTP/1.0 401 Unauthorized\r\n"));
  // Two streams of the slow caster, refused: each wants the table for its registration hint.
  kteStreamHarness a1(slow, "A1", "ZERO", 2000, 10);
  kteStreamHarness a2(slow, "A2", "ZERO", 2000, 10);
  a1.start();
  ASSERT_TRUE(slow.waitForConnections("/", 1, 5000));
  a2.start();
  ASSERT_TRUE(slow.waitForConnections("/A2", 1, 5000));

  kteTestCaster fast;
  QByteArray lines;
  for (int i = 0; i < 100; ++i) {
    lines += "1430 " + QByteArray::number(1000 + i) + "\n";
  }
  fast.setReply("/BBBB0", kteTestCasterReply::stream(lines, 10, 20));
  fast.setSourceTable(
      "STR;BBBB0;B;RTCM 3.0;;2;GPS;NETB;DEU;50;8;0;0;gen;none;B;N;0;\r\n"
      "NET;NETB;op;B;N;http://web.invalid;http://127.0.0.1:" +
      QByteArray::number(fast.port()) + "/skl;http://reg.invalid;\r\n");
  fast.setReply("/skl/bbbb.skl", kteTestCasterReply::answer("HTTP/1.0 200 OK\r\n\r\nRINEX VERSION\nEND OF HEADER\n"));
  kteStreamHarness b(fast, "BBBB0", "ZERO", 2000, 10);
  b.stream().setDecoder(new kteLineDecoder);
  auto sink = std::make_unique<SkeletonLookup>(QUrl(fast.entryUrl("BBBB0")));
  SkeletonLookup* lookup = sink.get();
  b.stream().setRecordSink(std::move(sink));
  b.start();

  // B's table and skeleton came, and its records keep arriving while the slow table trickles.
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return b.records.size() >= 30; }, 20000));
  EXPECT_EQ(slow.openConnections(), 1);  // the slow fetch, still reading
  EXPECT_EQ(slow.connectionCount("/"), 1);
  EXPECT_TRUE(a1.messages.isEmpty());
  EXPECT_TRUE(a2.messages.isEmpty());
  EXPECT_EQ(fast.connectionCount("/"), 1);
  EXPECT_EQ(fast.connectionCount("/skl/bbbb.skl"), 1);
  EXPECT_GE(lookup->lines.load(), 3);

  // The slow caster gives up its table: both of its streams take that one fetch's result.
  slow.dropConnections();
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return a1.errors == 1 && a2.errors == 1; }, 10000));
  EXPECT_EQ(slow.connectionCount("/"), 1);
  kteClock::reset();
}

}  // namespace
