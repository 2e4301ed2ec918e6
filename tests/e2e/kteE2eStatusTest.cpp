// A windowless KTE shows its streams' health to an operator: the status endpoint answers a
// scraper while the program runs, and the log gets a status line per stream at the interval.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>

#include "kteE2eFaketime.h"
#include "kteE2eHarness.h"
#include "kteHttpGet.h"
#include "kteStr2str.h"
#include "kteTestCaster.h"

namespace {

TEST(E2eStatus, EndpointAndMinuteStatusLinesOfAWindowlessRun) {
  if (!kteStr2str::available() || !kteE2eFaketime::available()) {
    GTEST_SKIP() << "str2str (rtklib) or libfaketime is not installed";
  }
  // The same recording feeds the caster and supplies the expected counts, so the totals checked
  // below follow from the data sent rather than from fixed figures.
  const kteE2eStream jav = kteE2eStream::load("javad.rtcm3", kteE2eStream::Rtcm3);
  kteStr2str caster("JAV0");
  ASSERT_TRUE(caster.start());
  kteTestCaster refusing;
  // AUTH0 gets a refusal as its reply, so one run shows a healthy stream and a failed one side by
  // side.
  refusing.setReply("/AUTH0", kteTestCasterReply::answer("HTTP/1.0 401 Unauthorized\r\n\r\n"));

  kteE2eKte kte;
  const quint16 statusPort = kteE2eFreePort();
  kte.set("statusPort", statusPort);
  // The interval is in minutes: with 1, the first status lines are due about 60 s after the start,
  // which the 90 s wait further down covers.
  kte.set("statusInterval", 1);
  kte.setRinex(false);
  kte.start({caster.entry("RTCM_3.0"), refusing.entry("AUTH0", "RTCM_3.0")});
  ASSERT_TRUE(kte.waitForLog("JAV0: Get Data in RTCM 3.0 format", 1, 20000)) << kte.log().constData();
  EXPECT_TRUE(kte.log().contains("Status endpoint on 127.0.0.1:" + QByteArray::number(statusPort)));

  kteE2ePacer pace;
  const int epochs = 5;
  qint64 sent = 0;
  for (int i = 0; i < epochs; ++i) {
    const QByteArray bytes = jav.epochs(i, i + 1);
    ASSERT_TRUE(caster.write(bytes));
    // The running total is compared exactly with the endpoint, the metrics and the log, so it has
    // to grow by the very bytes handed to the caster.
    sent += bytes.size();
    pace.next();
  }
  const qint64 records = qint64(jav.decode(0, epochs).size());

  QJsonObject javad;
  QJsonObject auth;
  // KTE counts in its own time, so the endpoint is polled until both streams have settled. The
  // wait accepts totals that are too high; the exact comparisons after it then fail on bytes or
  // records counted twice.
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] {
        const QByteArray body = kteHttpGet(statusPort, "/status", 2000).body;
        javad = kteE2eStreamIn(body, "JAV0");
        auth = kteE2eStreamIn(body, "AUTH0");
        return javad["bytes"].toDouble() >= double(sent) && javad["records"].toDouble() >= double(records) &&
               auth["state"].toString() == "failed";
      },
      20000))
      << kte.log().constData();
  EXPECT_EQ(javad["state"].toString(), "streaming");
  EXPECT_EQ(javad["bytes"].toDouble(), double(sent));
  EXPECT_EQ(javad["records"].toDouble(), double(records));
  // An epoch of this recording holds one 1004 and one 1012 message, so five epochs give 5 of both,
  // and another message type would fail the comparison.
  EXPECT_EQ(javad["messageTypes"].toObject(), (QJsonObject{{"1004", epochs}, {"1012", epochs}}));
  EXPECT_FALSE(javad["latencySeconds"].isNull());
  EXPECT_EQ(auth["reason"].toString(),
            "Caster Response: HTTP/1.0 401 Unauthorized; the caster refused the account of this entry");
  const kteHttpReply metrics = kteHttpGet(statusPort, "/metrics");
  EXPECT_EQ(metrics.status, 200);
  EXPECT_TRUE(metrics.body.contains("kte_stream_received_bytes_total{station=\"JAV0\",mountpoint=\"127.0.0.1:" +
                                    QByteArray::number(caster.port()) + "/JAV0\"} " + QByteArray::number(sent)))
      << metrics.body.constData();

  // One minute after the start, a status line per stream.
  ASSERT_TRUE(kte.waitForLog("AUTH0: status failed: Caster Response: HTTP/1.0 401 Unauthorized", 1, 90000))
      << kte.log().constData();
  // The caster has sent nothing since the fifth epoch: connected, not streaming.
  EXPECT_EQ(kte.logCount("JAV0: status connected, no data for "), 1) << kte.log().constData();
  // These counts do not wait: they read the log as it stands once the AUTH0 line has appeared.
  // Exactly one match means that the totals were logged at a single interval.
  EXPECT_EQ(kte.logCount(" s, " + QByteArray::number(sent) + " bytes received"), 1) << kte.log().constData();
  EXPECT_EQ(kte.logCount(", " + QByteArray::number(records) + " records, "), 1);

  // A negative result means that KTE was still running when the wait ended, so the exit code is
  // read only after this.
  EXPECT_GE(kte.signalAndWait(SIGTERM), 0);
  EXPECT_EQ(kte.process().exitCode(), 0);
  EXPECT_FALSE(kte.log().contains("pass"));
}

}  // namespace
