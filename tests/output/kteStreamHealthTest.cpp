/*
 * Runs a whole pipeline against a local test caster and compares what it reports about its streams
 * with values worked out separately. A recording is first decoded directly to get its record count
 * and median latency; the pipeline then receives the same bytes over the network, and its
 * snapshots, JSON, metrics and log lines have to agree with those numbers. The clock is global: it
 * is fixed before the decoding and before the pipeline starts, and the fixture resets it
 * afterwards. The streams progress on their own, so the test waits until they have reached the
 * expected states before it compares exact values. A second test covers a pipeline with no status
 * port and one whose port is taken.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <algorithm>
#include <set>
#include <vector>

#include "RTCM3Decoder.h"
#include "kteClock.h"
#include "kteHttpGet.h"
#include "kteOptions.h"
#include "ktePipeline.h"
#include "kteTestCaster.h"
#include "kteTestEnv.h"
#include "kteUtils.h"

namespace {

using State = kteStreamStatus::State;

// A file that cannot be opened gives an empty array, so callers assert that it is not empty before
// they use it.
QByteArray fixture(const QString& name) {
  QFile f(kteTestEnv::dataFile(name));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Asks the pipeline anew on each call, so inside a wait it sees the stream's progress. An unknown
// station gives a default snapshot, not an error.
kteStreamStatus::Snapshot statusOf(const ktePipeline& pipeline, const QByteArray& staID) {
  for (const kteStreamStatus::Snapshot& s : pipeline.streamStatuses()) {
    if (s.staID == staID) {
      return s;
    }
  }
  return {};
}

// A station that is not listed gives an empty object, whose fields then read as empty text or 0.
QJsonObject jsonOf(const QJsonDocument& doc, const QString& station) {
  for (const QJsonValue& v : doc.object()["streams"].toArray()) {
    if (v.toObject()["station"].toString() == station) {
      return v.toObject();
    }
  }
  return {};
}

// Searches from the end because status lines are repeated while the pipeline runs: the newest one
// has the final counts, the first ones may have been written before the data arrived.
QByteArray lineStarting(const QList<QByteArray>& lines, const QByteArray& start) {
  for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
    if (it->startsWith(start)) {
      return *it;
    }
  }
  return {};
}

// What the decoder itself makes of a fixture under the same clock: the records the stream must
// hand on and the median latency of its epochs, all arriving at the fixed instant.
struct Expected {
  qint64 records = 0;
  double latency = 0.0;
};
// Takes the bytes by value because the decoder wants a buffer it may write to. The clock must
// already be fixed when this is called, since the latency is measured against it.
Expected decodeAtFixedClock(QByteArray bytes) {
  RTCM3Decoder decoder;
  decoder.Decode(bytes.data(), int(bytes.size()));
  Expected e;
  e.records = decoder.obsList.size();
  // Many records share one epoch; the set leaves each epoch once, so the median is over epochs and
  // is not weighted by the number of satellites.
  std::set<double> epochs;
  for (Observation& obs : decoder.obsList) {
    epochs.insert(obs.gpsSeconds);
  }
  decoder.obsList.clear();
  int week = 0;
  double clockSeconds = 0.0;
  // Only the seconds of the week enter the difference, so the clock and the recording have to lie
  // in the same GPS week.
  currentGpsTime(week, clockSeconds);
  const double gpsNow = clockSeconds;  // the clock's GPS time
  std::vector<double> latencies;
  for (double epoch : epochs) {
    latencies.push_back(gpsNow - epoch);
  }
  std::sort(latencies.begin(), latencies.end());
  const size_t n = latencies.size();
  // The median of the sorted latencies: with three values it is the one at index 1, with four the
  // mean of those at indices 1 and 2.
  e.latency = n % 2 ? latencies[n / 2] : (latencies[n / 2 - 1] + latencies[n / 2]) / 2.0;
  return e;
}

class StreamHealth : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so the fixed time does not leak into other tests of the
  // same process.
  void TearDown() override { kteClock::reset(); }
};

// Five streams in five states, seen the same way through the status endpoint (JSON and
// metrics) and the status lines of the log: a refused password, a port nobody listens on, a
// caster that accepts and then says nothing, a real recording, and a stream of MSM messages
// that yields no record but whose bytes and message numbers still show.
TEST_F(StreamHealth, EndpointAndLogLinesShowEveryStreamsStateAndCounts) {
  const QDateTime now(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC);  // inside javad.rtcm3
  // Comes before the decoding and before the pipeline is built. With the time standing still, the
  // latencies are exact numbers, and texts such as "0 s ago" hold however long the test takes.
  kteClock::setFixed(now);
  const QByteArray javad = fixture("javad.rtcm3");
  const QByteArray msm = fixture("javad-msm7.rtcm3");
  ASSERT_FALSE(javad.isEmpty());
  ASSERT_FALSE(msm.isEmpty());
  const Expected expected = decodeAtFixedClock(javad);
  // Makes sure that the later comparisons of record counts are about a real amount of data and are
  // not met by two zeros.
  ASSERT_GT(expected.records, 1000);

  kteTestCaster caster;
  caster.setReply("/AUTH0", kteTestCasterReply::answer("HTTP/1.0 401 Unauthorized\r\n\r\n"));
  caster.setReply("/SILENT0", kteTestCasterReply::stream(""));
  caster.setReply("/JAVAD0", kteTestCasterReply::stream(javad, 4000, 5));
  caster.setReply("/MSM0", kteTestCasterReply::stream(msm, 4000, 5));
  // The port is picked but never listened on, so connections to it are refused.
  const quint16 refusedPort = kteFreePort();

  kteOptions options;
  // The second entry is written out by hand because it points to the port without a listener. Its
  // password is the word that is later searched for in the JSON body and in the log.
  options.mountPoints = {caster.entry("AUTH0", "RTCM_3"),
                         QString("//user:pass@127.0.0.1:%1/REFUSED0 RTCM_3 50.09 8.66 no").arg(refusedPort),
                         caster.entry("SILENT0", "RTCM_3"), caster.entry("JAVAD0", "RTCM_3"),
                         caster.entry("MSM0", "RTCM_3")};
  options.statusPort = kteFreePort();
  ktePipeline pipeline(options);
  pipeline.setSpacingMs(10);
  // The network wait stays the program's (20 s): the silent caster and the ended recordings are
  // still streaming while the test looks; reconnections come quickly.
  pipeline.setStreamTimings(0, 200);
  // Connected before start(), so messages sent while the pipeline is starting are collected as
  // well.
  QList<QByteArray> log;
  QObject::connect(&pipeline, &ktePipeline::newMessage, [&](const QByteArray& msg) { log << msg; });

  // Before the start every entry is there, not started.
  for (const kteStreamStatus::Snapshot& s : pipeline.streamStatuses()) {
    // The snapshots exist before start(), so a status page would list a stream that has not yet
    // been tried.
    EXPECT_EQ(s.state, State::notStarted) << s.staID.constData();
  }
  pipeline.start();
  EXPECT_EQ(pipeline.statusPort(), options.statusPort);
  // Repeats the status lines at a short interval, so the test need not wait long for lines with
  // the final values.
  pipeline.logStatusEvery(50);

  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] {
        // The refused stream keeps moving between waiting and connecting. Taking one snapshot of
        // it makes sure that its state and its reconnection count belong to the same moment.
        const auto silent = statusOf(pipeline, "SILENT0");
        const auto refused = statusOf(pipeline, "REFUSED0");
        return statusOf(pipeline, "AUTH0").state == State::failed &&
               statusOf(pipeline, "JAVAD0").bytes == javad.size() && statusOf(pipeline, "MSM0").bytes == msm.size() &&
               silent.state == State::connected && refused.reconnections >= 1 && refused.state == State::waiting;
      },
      20000));
  // Records have a wait of their own: the last bytes may be counted before the records decoded
  // from them are.
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return statusOf(pipeline, "JAVAD0").records == expected.records; }, 5000));

  // JSON
  const kteHttpReply status = kteHttpGet(pipeline.statusPort(), "/status");
  ASSERT_EQ(status.status, 200) << status.head.constData();
  EXPECT_EQ(status.header("Content-Type"), "application/json");
  EXPECT_EQ(status.header("Content-Length").toInt(), status.body.size());
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(status.body, &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << status.body.constData();
  EXPECT_EQ(doc.object()["streams"].toArray().size(), 5);
  // The mount point in the status has host, port and name only; the account from the entry must
  // not come through.
  EXPECT_FALSE(status.body.contains("pass")) << "no password in the status";

  const QJsonObject auth = jsonOf(doc, "AUTH0");
  EXPECT_EQ(auth["state"].toString(), "failed");
  // The reason joins the caster's own status line with an explanation that the password was
  // refused, so it can be understood without the log.
  EXPECT_EQ(auth["reason"].toString(),
            "Caster Response: HTTP/1.0 401 Unauthorized; the caster refused the account of this entry");
  EXPECT_EQ(auth["bytes"].toDouble(), 0.0);
  EXPECT_EQ(auth["mountpoint"].toString(), QString("127.0.0.1:%1/AUTH0").arg(caster.port()));

  const QJsonObject refused = jsonOf(doc, "REFUSED0");
  // Time has passed since the wait ended, and the stream may have begun its next attempt, so both
  // states are right here.
  EXPECT_TRUE(refused["state"].toString() == "waiting" || refused["state"].toString() == "connecting")
      << refused["state"].toString().toStdString();
  EXPECT_EQ(refused["bytes"].toDouble(), 0.0);
  EXPECT_GE(refused["reconnections"].toInt(), 1);
  EXPECT_TRUE(refused["lastData"].isNull());

  // Accepted, and not a byte since: connected, not streaming.
  const QJsonObject silent = jsonOf(doc, "SILENT0");
  EXPECT_EQ(silent["state"].toString(), "connected");
  // The seconds are 0 because the clock does not move. Null is expected below for times that do
  // not exist, which keeps "never" apart from "just now".
  EXPECT_EQ(silent["stateText"].toString(), "connected, no data for 0 s");
  EXPECT_EQ(silent["bytes"].toDouble(), 0.0);
  EXPECT_EQ(silent["records"].toDouble(), 0.0);
  EXPECT_TRUE(silent["lastData"].isNull());
  EXPECT_TRUE(silent["latencySeconds"].isNull());
  EXPECT_TRUE(silent["secondsSinceLastData"].isNull());
  EXPECT_EQ(silent["lastMessage"].toString(), "Get Data in RTCM 3.0 format");

  const QJsonObject streaming = jsonOf(doc, "JAVAD0");
  EXPECT_EQ(streaming["state"].toString(), "streaming");
  EXPECT_EQ(streaming["bytes"].toDouble(), double(javad.size()));
  EXPECT_EQ(streaming["records"].toDouble(), double(expected.records));
  // The keys are message numbers as text and the values are how often each was received: 129
  // messages of each type in this recording.
  EXPECT_EQ(streaming["messageTypes"].toObject(), (QJsonObject{{"1004", 129}, {"1012", 129}}));
  // Arrival time is the same fixed instant for each epoch, so the pipeline's latency must equal
  // the median computed directly from the file.
  EXPECT_DOUBLE_EQ(streaming["latencySeconds"].toDouble(), expected.latency);
  EXPECT_EQ(streaming["lastData"].toString(), now.toString(Qt::ISODateWithMs));
  EXPECT_EQ(streaming["reconnections"].toInt(), 0);

  const QJsonObject msmOnly = jsonOf(doc, "MSM0");
  EXPECT_EQ(msmOnly["state"].toString(), "streaming");
  EXPECT_EQ(msmOnly["bytes"].toDouble(), double(msm.size()));
  EXPECT_EQ(msmOnly["messageTypes"].toObject(), (QJsonObject{{"1077", 129}, {"1087", 129}}));
  EXPECT_FALSE(msmOnly["lastData"].isNull());

  // Metrics: the same values in the exposition format.
  const kteHttpReply metrics = kteHttpGet(pipeline.statusPort(), "/metrics");
  ASSERT_EQ(metrics.status, 200);
  // Compared by its beginning only, so a charset may follow. Version 0.0.4 is that of the
  // Prometheus text format.
  EXPECT_TRUE(metrics.header("Content-Type").startsWith("text/plain; version=0.0.4"));
  // The caster's port differs from run to run and is part of the mount point, so the labels are
  // put together here.
  const QByteArray javadLabels =
      "station=\"JAVAD0\",mountpoint=\"127.0.0.1:" + QByteArray::number(caster.port()) + "/JAVAD0\"";
  const QByteArray msmLabels =
      "station=\"MSM0\",mountpoint=\"127.0.0.1:" + QByteArray::number(caster.port()) + "/MSM0\"";
  const QByteArray authLabels =
      "station=\"AUTH0\",mountpoint=\"127.0.0.1:" + QByteArray::number(caster.port()) + "/AUTH0\"";
  // Split into lines so that contains() compares whole lines; a search in the body would also
  // accept 129 as the start of a longer number.
  const QList<QByteArray> lines = metrics.body.split('\n');
  // The first and last texts are wrapped because a loop over a braced list needs one type for its
  // elements. The state is exported as one series per state, 1 for the present one and 0 for
  // another: AUTH0 has failed at 1 and streaming at 0.
  for (const QByteArray& line :
       {QByteArray("kte_streams 5"),
        "kte_stream_received_bytes_total{" + javadLabels + "} " + QByteArray::number(javad.size()),
        "kte_stream_records_total{" + javadLabels + "} " + QByteArray::number(expected.records),
        "kte_stream_state{" + javadLabels + ",state=\"streaming\"} 1",
        "kte_stream_state{" + authLabels + ",state=\"failed\"} 1",
        "kte_stream_state{" + authLabels + ",state=\"streaming\"} 0",
        "kte_stream_received_bytes_total{" + msmLabels + "} " + QByteArray::number(msm.size()),
        "kte_stream_messages_total{" + msmLabels + ",type=\"1077\"} 129",
        "kte_stream_messages_total{" + javadLabels + ",type=\"1012\"} 129",
        QByteArray("# TYPE kte_stream_records_total counter")}) {
    EXPECT_TRUE(lines.contains(line)) << line.constData();
  }
  EXPECT_EQ(kteHttpGet(pipeline.statusPort(), "/").status, 200);  // the status page
  EXPECT_EQ(kteHttpGet(pipeline.statusPort(), "/other").status, 404);

  // The log: one status line per stream with the same values.
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return !lineStarting(log, "MSM0: status").isEmpty(); }, 5000));
  const QByteArray javadLine = lineStarting(log, "JAVAD0: status ");
  EXPECT_TRUE(javadLine.startsWith("JAVAD0: status streaming, " + QByteArray::number(javad.size()) + " bytes received"))
      << javadLine.constData();
  // The log rounds the latency to one decimal, so the expected text is formatted in the same way
  // instead of being compared as a number.
  EXPECT_TRUE(javadLine.contains(", " + QByteArray::number(expected.records) + " records, last data 0 s ago, latency " +
                                 QByteArray::number(expected.latency, 'f', 1) +
                                 " s, 0 reconnections, messages 1004:129 1012:129"))
      << javadLine.constData();
  const QByteArray msmLine = lineStarting(log, "MSM0: status ");
  EXPECT_TRUE(msmLine.startsWith("MSM0: status streaming, " + QByteArray::number(msm.size()) + " bytes received"));
  EXPECT_TRUE(msmLine.endsWith("messages 1077:129 1087:129")) << msmLine.constData();
  EXPECT_TRUE(
      lineStarting(log, "AUTH0: status ")
          .startsWith("AUTH0: status failed: Caster Response: HTTP/1.0 401 Unauthorized; the caster refused the "
                      "account of this entry, 0 bytes received"));
  // Looks inside the line, not at its start, because the state at the start may be waiting or
  // connecting at this moment.
  EXPECT_TRUE(lineStarting(log, "REFUSED0: status ").contains(", 0 bytes received (0 B/s), 0 records, no data yet"));
  EXPECT_TRUE(
      lineStarting(log, "SILENT0: status ")
          .startsWith("SILENT0: status connected, no data for 0 s, 0 bytes received (0 B/s), 0 records, no data yet"));
  // Goes through the whole log and not just the status lines, since connection messages could also
  // quote the entry.
  EXPECT_EQ(std::count_if(log.cbegin(), log.cend(), [](const QByteArray& l) { return l.contains("pass"); }), 0);
}

// Without statusPort nothing listens; a port that is taken is said in the log and the streams
// run all the same.
TEST_F(StreamHealth, EndpointIsOptionalAndATakenPortIsReported) {
  kteTestCaster caster;
  caster.setDefaultReply(kteTestCasterReply::silence());
  kteOptions options;
  options.mountPoints = {caster.entry("M0", "RTCM_3")};
  {
    // In a scope of its own so that this pipeline is gone before the second one is started. Its
    // statusPort was left at the default, and a reported port of 0 means that nothing listens.
    ktePipeline pipeline(options);
    pipeline.start();
    EXPECT_EQ(pipeline.statusPort(), 0);
  }
  // Asks the system for a free port and keeps it until the test ends, so the pipeline's attempt to
  // listen on it must fail.
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
  options.statusPort = taken.serverPort();
  QList<QByteArray> log;
  ktePipeline pipeline(options);
  // Has to come before start(): the log is checked right after that call without a wait, so the
  // message must have been sent during it.
  QObject::connect(&pipeline, &ktePipeline::newMessage, [&](const QByteArray& msg) { log << msg; });
  pipeline.start();
  EXPECT_EQ(pipeline.statusPort(), 0);
  ASSERT_FALSE(log.isEmpty());
  EXPECT_TRUE(
      log.first().startsWith("Status endpoint: cannot listen on 127.0.0.1:" + QByteArray::number(taken.serverPort())))
      << log.first().constData();
  EXPECT_TRUE(caster.waitForConnections(1, 5000));
}

}  // namespace
