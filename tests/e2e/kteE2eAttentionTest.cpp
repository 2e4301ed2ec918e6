// Faults that cost an operator data or attention, each against a whole "kte -nw" and loopback
// casters: a second instance started on the same outputs, a caster that accepts and says
// nothing, a caster that answers and then breaks off, over and over.
#include <gtest/gtest.h>

#include <QFileInfo>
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

// Peak resident memory of a process in KiB (VmHWM), -1 when it cannot be read.
long peakKb(qint64 pid) {
  QFile status(QString("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  }
  return -1;
}

// Fifty RINEX 3 streams of one caster whose source-table has 100,000 rows (15 MB; more than the
// old cache would keep): every stream needs the table for its public skeleton and its country
// code. The table is fetched once, and the program's peak memory stays within a few MB of the
// same run without RINEX files, which reads no table at all.
TEST_F(Attention, FiftyStreamsAndATableOfAHundredThousandRowsFetchItOnceWithinBoundedMemory) {
  const int streams = 50;
  kteTestCaster caster;
  QByteArray table;
  QStringList entries;
  for (int s = 0; s < streams; ++s) {
    const QByteArray mount = "S" + QByteArray::number(s).rightJustified(3, '0');
    table +=
        "STR;" + mount + ";Station;RTCM 3;1004(1);2;GPS;NETWORK-OF-THE-REGION;DEU;50.0;8.6;0;0;JPS;none;B;N;9600;x\r\n";
    kteTestCasterReply reply = kteTestCasterReply::stream(jav.epochs(0, 60), 330, 1000);
    caster.setReply("/" + mount, reply);
    entries << caster.entry(mount, "RTCM_3.0");
  }
  table += "NET;NETWORK-OF-THE-REGION;Op;B;N;http://127.0.0.1;http://127.0.0.1:" + QByteArray::number(caster.port()) +
           "/skl;http://127.0.0.1/reg;none\r\n";
  for (int i = streams; i < (qEnvironmentVariableIsSet("KTE_SMALL") ? 60 : 100000); ++i) {
    table += "STR;MOUNT" + QByteArray::number(i).rightJustified(6, '0') + ";Somewhere " + QByteArray::number(i) +
             ";RTCM 3.2;1004(1),1006(10),1008(10),1012(1),1033(10);2;GPS+GLO;NETWORK-OF-REGION-" +
             QByteArray::number(i % 40) + ";DEU;50.00;8.60;0;0;TRIMBLE;none;B;N;9600;misc\r\n";
  }
  if (!qEnvironmentVariableIsSet("KTE_SMALL")) {
    ASSERT_GT(table.size(), 14 * 1000 * 1000);
  }
  caster.setSourceTable(table);

  // The same streams without RINEX files: no table is read.
  kteE2eKte plain;
  plain.setRinex(false);
  plain.start(entries);
  kte.set("rnxVersion", "3.04");
  kte.start(entries);

  const auto headersWritten = [&] {
    int n = 0;
    for (const QString& file : rinex3Files(kte.rinexDir())) {
      n += kteE2eFileBytes(file).contains("END OF HEADER") ? 1 : 0;
    }
    return n;
  };
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return headersWritten() == streams; }, 120000))
      << headersWritten() << " headers\n"
      << kte.log().constData();
  ASSERT_TRUE(plain.waitForLog("S049: Get Data", 1, 20000));
  kteTestCaster::waitFor([] { return false; }, 3000);
  const long withTable = peakKb(kte.pid());
  const long without = peakKb(plain.pid());
  const int fetches = caster.connectionCount("/");
  std::cout << "VmHWM " << withTable << " kB with RINEX and the table, " << without << " kB without, " << fetches
            << " table fetches" << std::endl;
  EXPECT_EQ(fetches, 1);
  // The country code came from the table for every stream.
  for (const QString& file : rinex3Files(kte.rinexDir())) {
    EXPECT_TRUE(QFileInfo(file).fileName().contains("DEU_S_")) << file.toStdString();
  }
#if !defined(__SANITIZE_ADDRESS__)
  ASSERT_GT(withTable, 0);
  ASSERT_GT(without, 0);
  // The digest (a few MB) and fifty RINEX writers; the whole table (15 MB on the wire, three
  // times that as text in memory) is never held.
  EXPECT_LT(withTable - without, 32 * 1024);
#endif
  kte.signalAndWait(SIGTERM);
  plain.signalAndWait(SIGTERM);
}

}  // namespace
