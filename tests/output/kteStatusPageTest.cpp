// The status page's table is sorted, filtered and paged by the endpoint, and its plots come
// from a ring that keeps the last hour and no more.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "kteStatusPage.h"

namespace {
using Snap = kteStreamStatus::Snapshot;

// Entry numbers do double duty here. The caster is entry % 2, so entries 1 and 3 sit on caster1
// and entries 0 and 2 on caster0, which the q=caster1 case relies on. The satellite count is entry
// + 5, so that a later check can tell the stream at entry 2 by its 7.
Snap stream(int entry, const char* station, kteStreamStatus::State state, double rate) {
  Snap s;
  s.entryIndex = entry;
  s.staID = station;
  s.mountPoint = QString("caster%1:2101/%2").arg(entry % 2).arg(station);
  s.format = "RTCM_3";
  s.state = state;
  s.bytesPerSecond = rate;
  s.satellites = entry + 5;
  return s;
}

// Keeps the order of the rows, so one comparison checks both which streams were chosen and how
// they were sorted. A body that is not JSON, or has no rows, gives an empty list, which then fails
// against the expected names.
QStringList stations(const QByteArray& body) {
  QStringList out;
  for (const QJsonValue& row : QJsonDocument::fromJson(body).object()["rows"].toArray()) {
    out << row.toObject()["station"].toString();
  }
  return out;
}

// The target is pasted into the request line as it stands, so blanks and reserved characters in a
// query have to be percent-encoded by the caller.
kteStatusRequest get(const QByteArray& target) {
  return kteStatusRequest::parse("GET " + target + " HTTP/1.0\r\n\r\n", 4096);
}

class StatusPage : public ::testing::Test {
 protected:
  // The list order, the order by name and the order by rate all differ, so a sort that is ignored
  // or uses the wrong key shows up in the table test.
  QList<Snap> streams{stream(0, "CCC0", kteStreamStatus::State::streaming, 300),
                      stream(1, "AAA1", kteStreamStatus::State::failed, 0),
                      stream(2, "BBB2", kteStreamStatus::State::streaming, 900),
                      stream(3, "DDD3", kteStreamStatus::State::waiting, 10)};
  kteOutputCounters counters;
  // One sample a minute: with the ring's 60 places, as the history test asserts, that makes the
  // hour.
  kteStatusHistory history{60000};
  // Declared last because members are initialised in order and this one is built from the three
  // above. Tests change the counters after it is built and still expect summary(in) to show the
  // new values. The last value is the present in milliseconds.
  kteStatusPage::Sources in{streams, counters, history, 1000000};
};

struct TableCase {
  const char* target;
  QStringList rows;
  int matching;
};

TEST_F(StatusPage, TableIsSortedFilteredAndPagedHere) {
  // Filters come first, then the sort, then the page. For sort=station&offset=1&limit=2 the sorted
  // names are AAA1, BBB2, CCC0, DDD3; skipping one and taking two leaves BBB2 and CCC0. The q text
  // is looked for in the mount point too, since caster1 is in no station name, and without regard
  // to case, since "bb" finds BBB2.
  const TableCase cases[] = {
      {"/api/streams", {"CCC0", "AAA1", "BBB2", "DDD3"}, 4},
      {"/api/streams?sort=station", {"AAA1", "BBB2", "CCC0", "DDD3"}, 4},
      {"/api/streams?sort=bytesPerSecond&order=desc", {"BBB2", "CCC0", "DDD3", "AAA1"}, 4},
      {"/api/streams?state=streaming", {"CCC0", "BBB2"}, 2},
      {"/api/streams?q=caster1", {"AAA1", "DDD3"}, 2},
      {"/api/streams?q=bb", {"BBB2"}, 1},
      {"/api/streams?sort=station&offset=1&limit=2", {"BBB2", "CCC0"}, 4},
      {"/api/streams?offset=99&limit=0", {"DDD3"}, 4},  // clamped to the last row, one row
  };
  for (const TableCase& c : cases) {
    const QByteArray body = kteStatusPage::streams(in, get(c.target));
    EXPECT_EQ(stations(body), c.rows) << c.target;
    // The count is taken after filtering but before paging, so a page of two rows still reports 4.
    EXPECT_EQ(QJsonDocument::fromJson(body).object()["matching"].toInt(), c.matching) << c.target;
  }
}

TEST_F(StatusPage, SummaryCountsStatesAndOutputs) {
  counters.epochsReleased = 42;
  counters.binaryPort = 3000;
  counters.binaryClients = 2;
  const QJsonObject o = QJsonDocument::fromJson(kteStatusPage::summary(in)).object();
  EXPECT_EQ(o["byState"].toObject()["streaming"].toInt(), 2);
  EXPECT_EQ(o["byState"].toObject()["failed"].toInt(), 1);
  EXPECT_EQ(o["synchroniser"].toObject()["epochsReleased"].toInt(), 42);
  EXPECT_EQ(o["outputs"].toObject()["binary"].toObject()["clients"].toInt(), 2);
  // No history yet: the plot of streams up still shows the present.
  EXPECT_EQ(o["plots"].toObject()["streamsUp"].toArray(), QJsonArray({2}));
}

// The ring keeps an hour of samples; older ones are overwritten, and the present is the last
// point of every series.
TEST_F(StatusPage, HistoryKeepsTheLastHourOnly) {
  // The indices and times below are worked out from 60 places, so another capacity has to stop the
  // test here.
  ASSERT_EQ(history.capacity(), 60);
  // 75 samples go into 60 places: minutes 0 to 14 are overwritten and 15 to 74 remain. The rate is
  // set to the minute itself, so each point tells which sample it came from.
  for (int minute = 0; minute < 75; ++minute) {
    streams[2].bytesPerSecond = minute;
    counters.epochsReleased = minute * 60;
    history.add(minute * 60000LL, streams, counters);
  }
  // Changed after the last sample was added, so 1234 can reach the series only as its present
  // point.
  streams[2].bytesPerSecond = 1234;
  // The present is minute 75, one interval after the last sample at minute 74.
  kteStatusPage::Sources now{streams, counters, history, 75 * 60000LL};
  const QJsonObject o = QJsonDocument::fromJson(kteStatusPage::history(now, get("/api/history?position=2"))).object();
  const QJsonArray rate = o["bytesPerSecond"].toArray();
  // 60 kept samples and the present make 61 points: index 0 is minute 15, index 59 is minute 74
  // and index 60 is now.
  ASSERT_EQ(rate.size(), 61);
  EXPECT_EQ(rate.first().toDouble(), 15.0);
  EXPECT_EQ(rate[59].toDouble(), 74.0);
  EXPECT_EQ(rate.last().toDouble(), 1234.0);
  // Minute 15 seen from minute 75 is 60 minutes, or 3600 seconds, ago.
  EXPECT_EQ(o["ago"].toArray().first().toDouble(), 3600.0);
  EXPECT_EQ(o["satellites"].toArray().last().toDouble(), 7.0);
  // No latency was set for this stream, and the series says so with null, so that it cannot be
  // taken for a latency of zero.
  EXPECT_TRUE(o["latencySeconds"].toArray().last().isNull());
  const QJsonObject whole = QJsonDocument::fromJson(kteStatusPage::summary(now)).object()["plots"].toObject();
  // The plot shows the growth of the counter from sample to sample and not its total: 74 * 60 - 73
  // * 60 = 60.
  EXPECT_EQ(whole["epochsReleased"].toArray()[59].toDouble(), 60.0);
}

// The expected path is empty for each head that does not parse completely.
struct HeadCase {
  const char* name;
  QByteArray bytes;
  kteStatusRequest::Result result;
  QByteArray path;
};

TEST(StatusRequest, ParsesOnlyTheHead) {
  using R = kteStatusRequest::Result;
  // Parsed with a bound of 100 bytes. A head without its blank line is incomplete while it is
  // within the bound, and too long once it is past it, as with the 200 filler bytes. An ended head
  // whose first line has no path is bad.
  const HeadCase cases[] = {
      {"Whole", "GET /api/streams?q=a+b%2Fc&x HTTP/1.1\r\nHost: h\r\n\r\nbody", R::complete, "/api/streams"},
      {"BareLineEnds", "GET / HTTP/1.0\n\n", R::complete, "/"},
      {"NotYetEnded", "GET / HTTP/1.0\r\nHost:", R::incomplete, ""},
      {"TooLong", "GET / HTTP/1.0\r\nX: " + QByteArray(200, 'a'), R::tooLong, ""},
      {"NoPath", "HELLO\r\n\r\n", R::bad, ""},
      {"EmptyHead", "\r\n\r\n", R::bad, ""},
  };
  for (const HeadCase& c : cases) {
    const kteStatusRequest r = kteStatusRequest::parse(c.bytes, 100);
    EXPECT_EQ(int(r.result), int(c.result)) << c.name;
    EXPECT_EQ(r.path, c.path) << c.name;
  }
  const kteStatusRequest r = kteStatusRequest::parse(cases[0].bytes, 100);
  // In the query a plus sign stands for a blank and %2F for a slash; a key without an equals sign,
  // such as x, is still entered.
  EXPECT_EQ(r.query.value("q"), "a b/c");
  EXPECT_TRUE(r.query.contains("x"));
  // The head's length includes the blank line that ends it, so it is also the index at which the
  // body starts.
  EXPECT_EQ(r.headBytes, cases[0].bytes.indexOf("body"));
}

}  // namespace

namespace {
// With 10,000 streams and a full hour of history, what the page fetches stays small: it never
// gets every stream.
TEST(StatusPageAtScale, BodiesStaySmallWithTenThousandStreams) {
  QList<Snap> many;
  for (int i = 0; i < 10000; ++i) {
    Snap s = stream(i, "", kteStreamStatus::State::streaming, 500 + i % 300);
    // Padding to five digits gives names of equal length, ST00000 to ST09999.
    s.staID = "ST" + QByteArray::number(i).rightJustified(5, '0');
    s.mountPoint = "caster" + QString::number(i % 20) + ".example.org:2101/" + QString::fromLatin1(s.staID);
    s.hasLatency = true;
    s.latencySeconds = 0.5 + (i % 10) / 10.0;
    s.systems = "GREC";
    // 400 ms before the present that the sources below are given.
    s.lastData = QDateTime::fromMSecsSinceEpoch(3600000 - 400, Qt::UTC);
    many.append(s);
  }
  kteOutputCounters counters;
  kteStatusHistory history;
  // Fills each place of the ring, so the plots are measured at their full length.
  for (int sample = 0; sample < history.capacity(); ++sample) {
    counters.epochsReleased += 30;
    counters.hasReleaseDelay = true;
    counters.lastReleaseDelaySeconds = 2.25;
    history.add(qint64(sample) * history.intervalMs(), many, counters);
  }
  const kteStatusPage::Sources in{many, counters, history, 3600000};
  const QByteArray summary = kteStatusPage::summary(in);
  // No limit is given, so this also fixes the default page size of 50 rows checked at the end.
  const QByteArray page = kteStatusPage::streams(in, get("/api/streams?sort=latency&order=desc&q=caster1"));
  const QByteArray plots = kteStatusPage::history(in, get("/api/history?position=9999"));
  std::printf("10,000 streams: summary %lld B, a page of 50 rows %lld B, a stream's hour %lld B\n",
              static_cast<long long>(summary.size()), static_cast<long long>(page.size()),
              static_cast<long long>(plots.size()));
  EXPECT_LT(summary.size(), 8 * 1024);
  EXPECT_LT(page.size(), 24 * 1024);
  EXPECT_LT(plots.size(), 8 * 1024);
  // Each of the 20 casters has 500 streams, and the text caster1 is found in 11 of their names: 11
  // * 500 = 5500.
  EXPECT_EQ(QJsonDocument::fromJson(page).object()["matching"].toInt(), 5500);  // caster1, caster10..19
  EXPECT_EQ(QJsonDocument::fromJson(page).object()["rows"].toArray().size(), 50);
}
}  // namespace
