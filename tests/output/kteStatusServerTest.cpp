/*
 * Runs a status server inside the test process on a free loopback port, sends it real HTTP
 * requests and judges the replies by status code, headers and body. The server asks a function
 * passed at construction for its streams; in the fixture that function returns one made-up stream.
 * Listening has to succeed before a test uses the server's port. One test fills the server past
 * its client limit and watches connections being dropped from both ends. The metrics text is also
 * produced without a running server and piped through the external promtool program.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QTcpSocket>
#include <memory>

#include "kteHttpGet.h"
#include "kteStatusServer.h"
#include "kteTestCaster.h"

namespace {

// The name holds a double quote and a backslash, the two characters that would end or distort a
// quoted string in JSON and in a metrics label if they were written as they are.
kteStreamStatus::Snapshot oddlyNamed() {
  kteStreamStatus::Snapshot s;
  s.staID = "A\"B\\C";
  s.mountPoint = "host:2101/A\"B\\C";
  s.state = kteStreamStatus::State::streaming;
  s.bytes = 1234;
  s.messageTypes = {{1005, 2}};
  return s;
}

class StatusServer : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes the framework skip the test body, so no test runs against a
  // server that is not listening.
  void SetUp() override {
    server = std::make_unique<kteStatusServer>([] { return QList<kteStreamStatus::Snapshot>{oddlyNamed()}; });
    QString error;
    ASSERT_TRUE(server->listen("127.0.0.1", kteFreePort(), error)) << error.toStdString();
  }
  std::unique_ptr<kteStatusServer> server;
};

struct RequestCase {
  const char* name;
  QByteArray request;
  int status;
};

// Takes the listening server from the fixture and adds the parameter interface, so each request
// case gets a fresh server of its own.
class StatusServerRequests : public StatusServer, public ::testing::WithParamInterface<RequestCase> {};

// The page, its JSON and the two scrapers' paths answer; anything else, another method or a head
// that never ends within the bound, is refused, and every answer ends with the connection closed.
TEST_P(StatusServerRequests, AnswersOnlyItsPaths) {
  const kteHttpReply reply = kteHttpRequest(server->port(), GetParam().request);
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.status, GetParam().status) << reply.head.constData();
  // Holds for refusals as well: a missing header reads as 0, so an error body sent without its
  // length fails here.
  EXPECT_EQ(reply.header("Content-Length").toInt(), reply.body.size());
}

// The server has one stream, at position 0, so position=1 is a well-formed request for something
// that does not exist and gets 404, not 400. /statusx shows that paths are compared whole and not
// by prefix. The garbage bytes contain a zero, so their length of 6 is given explicitly; otherwise
// the array would end at that zero. The last head runs to 5000 filler bytes without a blank line.
INSTANTIATE_TEST_SUITE_P(
    Requests, StatusServerRequests,
    ::testing::Values(RequestCase{"Status", "GET /status HTTP/1.0\r\n\r\n", 200},
                      RequestCase{"MetricsWithQueryAndHeader", "GET /metrics?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", 200},
                      RequestCase{"BareLineEnds", "GET /status HTTP/1.0\n\n", 200},
                      RequestCase{"Page", "GET / HTTP/1.0\r\n\r\n", 200},
                      RequestCase{"Summary", "GET /api/summary HTTP/1.0\r\n\r\n", 200},
                      RequestCase{"TablePage", "GET /api/streams?sort=latency&order=desc&q=a%22b HTTP/1.0\r\n\r\n",
                                  200},
                      RequestCase{"History", "GET /api/history?position=0 HTTP/1.0\r\n\r\n", 200},
                      RequestCase{"HistoryOfNoStream", "GET /api/history?position=1 HTTP/1.0\r\n\r\n", 404},
                      RequestCase{"UnknownApi", "GET /api/other HTTP/1.0\r\n\r\n", 404},
                      RequestCase{"LongerPath", "GET /statusx HTTP/1.0\r\n\r\n", 404},
                      RequestCase{"OtherMethod", "POST /status HTTP/1.0\r\nContent-Length: 0\r\n\r\n", 405},
                      RequestCase{"Garbage", QByteArray("\x16\x03\x01\x00\n\n", 6), 400},
                      RequestCase{"HeadTooLong", "GET /status HTTP/1.0\r\nX: " + QByteArray(5000, 'a'), 400}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// Names from outside stay inside their quotes in both bodies.
TEST_F(StatusServer, EscapesNamesInJsonAndLabels) {
  const QByteArray metrics = kteHttpGet(server->port(), "/metrics").body;
  // In a label value the quote becomes \" and the backslash \\, so A"B\C is written A\"B\\C. The
  // doubled backslashes below are those of the C++ literal.
  EXPECT_TRUE(metrics.contains(
      "kte_stream_received_bytes_total{station=\"A\\\"B\\\\C\",mountpoint=\"host:2101/A\\\"B\\\\C\"} 1234\n"))
      << metrics.constData();
  // The type label comes after the station's labels, hence the leading comma.
  EXPECT_TRUE(metrics.contains(",type=\"1005\"} 2\n"));
  const QByteArray json = kteHttpGet(server->port(), "/status").body;
  // The blank after the colon belongs to Qt's indented JSON; its compact form would not match this
  // text.
  EXPECT_TRUE(json.contains("\"station\": \"A\\\"B\\\\C\"")) << json.constData();
}

// Idle clients never keep others out: with the endpoint full of connections that send nothing,
// a newcomer is still answered (the oldest idle one gives way), and the idle ones are cut off
// at the head's time limit.
TEST_F(StatusServer, IdleClientsGiveWayAndAreCutOffAtTheirLimit) {
  // Short enough for the wait for zero clients further down to end well within its 5 seconds.
  server->setTimeLimitMs(1500);
  std::vector<std::unique_ptr<QTcpSocket>> idle;
  // Eight more than the server holds, so idle connections already have to give way to each other
  // before the first real request.
  for (int i = 0; i < kteStatusServer::maxClients + 8; ++i) {
    idle.push_back(std::make_unique<QTcpSocket>());
    idle.back()->connectToHost("127.0.0.1", server->port());
  }
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return server->openClients() == kteStatusServer::maxClients; }, 5000));
  // Each request arrives while the idle sockets have sent nothing, so it has to be let in at the
  // cost of one of them.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(kteHttpGet(server->port(), "/status", 2000).status, 200) << "request " << i;
  }
  EXPECT_LE(server->openClients(), kteStatusServer::maxClients);

  // None of the idle sockets sends or closes anything, so the count can fall to zero only by the
  // server's own doing.
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return server->openClients() == 0; }, 5000));
  // The same seen from the client side: the server must really have closed the connections, not
  // just stopped counting them.
  for (auto& socket : idle) {
    EXPECT_TRUE(kteTestCaster::waitFor([&] { return socket->state() == QAbstractSocket::UnconnectedState; }, 2000));
  }
  EXPECT_EQ(kteHttpGet(server->port(), "/status").status, 200);
}

// Only a numeric address is accepted. A host name is refused, and the error text quotes the name
// together with the setting it came from.
TEST(StatusServerListen, RefusesAnAddressThatIsNone) {
  kteStatusServer server([] { return QList<kteStreamStatus::Snapshot>{}; });
  QString error;
  EXPECT_FALSE(server.listen("localhost.example", kteFreePort(), error));
  EXPECT_EQ(error, "statusBind \"localhost.example\" is no IP address");
}

}  // namespace

// The outputs' counters and the build are exported, a stream that never delivered still has a
// latest-data time (the program's start) for a staleness rule, and Prometheus's own linter
// accepts the whole body.
TEST(StatusServerMetrics, ExportsOutputsAndBuildAndPassesPromtool) {
  kteStreamStatus::Snapshot never = oddlyNamed();
  never.staID = "NEVER0";
  never.mountPoint = "host:2101/NEVER0";
  kteOutputCounters c;
  c.epochsReleased = 12;
  c.recordsDroppedLate = 3;
  c.asciiLinesWritten = 240;
  c.binaryClients = 2;
  const QByteArray body = kteStatusServer::metrics({never}, c);
  // The first four values were set above; the others were left at their defaults and must still be
  // written, as 0, so that a series exists before its first event. The line end in each text keeps
  // 12 from matching a longer number such as 120.
  for (const char* line :
       {"kte_epochs_released_total 12\n", "kte_records_dropped_late_total 3\n", "kte_ascii_lines_written_total 240\n",
        "kte_binary_clients 2\n", "kte_ascii_output_failing 0\n", "kte_rinex_files_closed_total 0\n",
        "kte_rinex_script_failures_total 0\n", "kte_rinex_files_open 0\n", "kte_rinex_files_reopened_total 0\n"}) {
    EXPECT_TRUE(body.contains(line)) << line << body.constData();
  }
  EXPECT_TRUE(body.contains("kte_build_info{version=\"KTE 1.4\",qt=\"")) << body.constData();
  // The time depends on the run, so the line is matched only up to the blank before its value.
  EXPECT_TRUE(
      body.contains("kte_stream_last_data_timestamp_seconds{station=\"NEVER0\",mountpoint=\"host:2101/NEVER0\"} "));
  EXPECT_FALSE(body.contains("rate_bytes_per_second")) << "rate() gives it from the counter";

  QProcess promtool;
  promtool.start("promtool", {"check", "metrics"});
  ASSERT_TRUE(promtool.waitForStarted()) << "promtool is missing: scripts/setup.sh installs prometheus";
  promtool.write(body);
  // promtool reads its input to the end, so without closing the channel it would keep waiting and
  // the next check would time out.
  promtool.closeWriteChannel();
  ASSERT_TRUE(promtool.waitForFinished(30000));
  const QByteArray said = promtool.readAllStandardOutput() + promtool.readAllStandardError();
  // Both the exit code and the output count: a remark printed by the linter fails the test even
  // when the code is 0.
  EXPECT_EQ(promtool.exitCode(), 0) << said.constData();
  EXPECT_TRUE(said.trimmed().isEmpty()) << said.constData();
}
