// Faults that cost an operator data or attention, each against a whole "kte -nw" and loopback
// casters: a second instance started on the same outputs, a caster that accepts and says
// nothing, a caster that answers and then breaks off, over and over.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <iostream>
#include <set>

#include "kteE2eFaketime.h"
#include "kteE2eHarness.h"
#include "kteHttpGet.h"
#include "kteTestCaster.h"

using namespace kteE2eRinex;

namespace {

class Attention : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kteE2eFaketime::available()) {
      GTEST_SKIP() << "libfaketime is not installed";
    }
    jav = kteE2eStream::load("javad.rtcm3", kteE2eStream::Rtcm3);
    ASSERT_EQ(jav.count(), 129);
  }

  // The first stream's entry in /status.
  static QJsonObject streamStatus(quint16 port) {
    const QJsonDocument doc = QJsonDocument::fromJson(kteHttpGet(port, "/status", 2000).body);
    return doc.object()["streams"].toArray().first().toObject();
  }

  kteE2eStream jav;
  kteE2eKte kte;
};

// A second instance with the same settings finds the outputs locked before it opens anything:
// it ends with status 2 and the holder's process id, and the first one's ASCII file, log and
// RINEX file are as they were, byte for byte (the first one only adds to them).
TEST_F(Attention, ASecondInstanceOnTheSameOutputsRefusesAndLeavesTheFirstOnesFilesIntact) {
  kteTestCaster caster;
  caster.setReply("/JAV0", kteTestCasterReply::stream(jav.bytes, 330, 1000));
  const quint16 outPort = kteE2eFreePort();
  kte.start({caster.entry("JAV0", "RTCM_3.0")}, "15 min", outPort);
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return kteE2eFileBytes(kte.asciiFile()).count("\nC") >= 3; }, 30000))
      << kte.log().constData();
  QString rinex;
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] {
        const QStringList files = rinexFiles(kte.rinexDir());
        rinex = files.value(0);
        return !rinex.isEmpty() && kteE2eFileBytes(rinex).contains("END OF HEADER");
      },
      30000));
  const QByteArray ascii = kteE2eFileBytes(kte.asciiFile());
  const QByteArray log = kte.log();
  const QByteArray obs = kteE2eFileBytes(rinex);
  ASSERT_FALSE(obs.isEmpty());

  kteProcess second;
  second.separateChannels();
  ASSERT_TRUE(second.run({"-nw", "--settings", kte.process().settingsFile()}, 20000));
  EXPECT_EQ(second.exitCode(), 2);
  const QByteArray said = second.err();
  EXPECT_TRUE(said.startsWith("kte: ASCII file " + kte.asciiFile().toLocal8Bit() +
                              " is in use by another instance (process " + QByteArray::number(kte.pid()) + ", "))
      << said.constData();
  EXPECT_TRUE(said.trimmed().endsWith("; ending with status 2")) << said.constData();

  ASSERT_TRUE(kte.running());
  EXPECT_TRUE(kteE2eFileBytes(kte.asciiFile()).startsWith(ascii));
  EXPECT_TRUE(kte.log().startsWith(log));
  EXPECT_EQ(kte.logCount("Start KTE"), 1);
  EXPECT_TRUE(kteE2eFileBytes(rinex).startsWith(obs));
  ASSERT_EQ(kte.signalAndWait(SIGTERM) >= 0, true);
  EXPECT_EQ(kte.process().exitCode(), 0);

  // Each output is locked on its own: settings that share only the log, or only the binary
  // port, are refused as well.
  const struct {
    const char* what;
    QString key;
    QVariant value;
  } shares[] = {
      {"the log", "logFile", QVariant()},
      {"the binary port", "outPort", QString::number(outPort)},
  };
  for (const auto& share : shares) {
    kteE2eKte first;
    first.start({caster.entry("JAV0", "RTCM_3.0")}, "15 min", outPort);
    ASSERT_TRUE(first.waitForLog("JAV0: Get Data", 1, 20000)) << first.log().constData();
    kteProcess other;
    other.separateChannels();
    other.setSetting("mountPoints", QStringList{caster.entry("JAV0", "RTCM_3.0")});
    other.setSetting("outFile", other.configHome() + "/own.txt");
    const bool log = share.key == "logFile";
    other.setSetting(share.key, log ? QVariant(first.logFile()) : share.value);
    const QByteArray refusal =
        log ? "log file " + first.logFile().toLocal8Bit() : "binary output port " + QByteArray::number(outPort);
    const QByteArray logBefore = first.log();
    ASSERT_TRUE(other.run({"-nw"}, 20000)) << share.what;
    EXPECT_EQ(other.exitCode(), 2) << share.what;
    EXPECT_TRUE(
        other.err().contains(refusal + " is in use by another instance (process " + QByteArray::number(first.pid())))
        << share.what << ": " << other.err().constData();
    EXPECT_FALSE(QFile::exists(other.configHome() + "/own.txt")) << share.what << ": nothing opened";
    EXPECT_TRUE(first.log().startsWith(logBefore)) << share.what;
    first.signalAndWait(SIGTERM);
  }
}

// A caster that accepts the request and then sends nothing: /status says "connected, no data
// for N s" (never "streaming"), and the pauses between its attempts grow as for a failure.
TEST_F(Attention, ASilentCasterShowsAsConnectedWithoutDataAndItsPausesGrow) {
  kteTestCaster caster;
  caster.setReply("/JAV0", kteTestCasterReply::answer("ICY 200 OK\r\n", false));
  const quint16 statusPort = kteE2eFreePort();
  kte.set("statusPort", statusPort);
  kte.setRinex(false);
  kte.start({caster.entry("JAV0", "RTCM_3.0")});
  ASSERT_TRUE(kte.waitForLog("JAV0: Get Data in RTCM 3.0 format", 1, 20000)) << kte.log().constData();

  // The states seen and the pauses shown, until two pauses were taken: the first after 20 s of
  // nothing, the second after another 20 s.
  std::set<QString> states;
  QList<int> pauses;
  int longestSilence = 0;
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] {
        const QJsonObject s = streamStatus(statusPort);
        const QString state = s["state"].toString();
        states.insert(state);
        if (state == "connected") {
          const QString text = s["stateText"].toString();
          EXPECT_TRUE(text.startsWith("connected, no data for ")) << text.toStdString();
          longestSilence = std::max(longestSilence, text.section(' ', 4, 4).toInt());
        }
        if (state == "waiting" && (pauses.isEmpty() || s["reconnections"].toInt() + 1 > pauses.size())) {
          pauses.append(s["retryInSeconds"].toInt());
        }
        return pauses.size() >= 2;
      },
      90000))
      << kte.log().constData();
  EXPECT_EQ(states.count("streaming"), 0u);
  EXPECT_GE(longestSilence, 15);
  EXPECT_EQ(pauses[0], 1);
  EXPECT_GE(pauses[1], 2);
  EXPECT_EQ(kte.logCount("JAV0: Data Timeout, reconnecting"), 2);
  kte.signalAndWait(SIGTERM);
}

// A caster that answers and then breaks off (here: a few bytes, then the connection closed) is
// not reconnected about once a second for ever: the pauses grow like any failure's, so over
// half a minute it sees a handful of connections, and the log a handful of lines.
TEST_F(Attention, ACasterThatAnswersAndThenBreaksIsPausedForLongerEachTime) {
  kteTestCaster caster;
  kteTestCasterReply broken = kteTestCasterReply::stream(jav.epochs(0, 1));
  broken.closeAtEnd = true;
  caster.setReply("/JAV0", broken);
  kte.setRinex(false);
  kte.start({caster.entry("JAV0", "RTCM_3.0")});
  ASSERT_TRUE(caster.waitForConnections("/JAV0", 1, 20000)) << kte.log().constData();
  kteTestCaster::waitFor([] { return false; }, 30000);
  const int connections = caster.connectionCount("/JAV0");
  const int lines = int(kte.log().count('\n'));
  std::cout << connections << " connections and " << lines << " log lines in 30 s" << std::endl;
  // Pauses of 1, 2 to 7, 4 to 19 s: at most five connections in 30 s (a second each before).
  EXPECT_GE(connections, 3);
  EXPECT_LE(connections, 5);
  EXPECT_LE(lines, 2 * connections + 4) << kte.log().constData();
  kte.signalAndWait(SIGTERM);
}

}  // namespace
