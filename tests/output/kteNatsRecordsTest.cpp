// The message of an epoch on the broker and the settings of the connection: what an ingest
// instance writes the collector reads back into the decoder's records, and no account leaks.
#include <gtest/gtest.h>

#include <cstring>

#include "kteNatsConnection.h"
#include "kteNatsRecords.h"
#include "kteSyncFormat.h"

namespace {

Observation record(int num, int signalCount) {
  Observation obs;
  std::strcpy(obs.stationId, "ABCD00DEU0");
  obs.satSys = 'R';
  obs.satNum = num;
  obs.gpsWeek = 1619;
  obs.gpsSeconds = 528000.1234567;
  obs.C1 = 2.1e7 + num;
  obs.L2 = -1.5;
  obs.S1 = 45.25;
  obs.SNR1 = 7;
  obs.lostLock2 = true;
  obs.frequencyChannel = -7;
  for (int s = 0; s < signalCount; ++s) {
    kteSignal sig;
    std::strcpy(sig.code, s ? "2P" : "1C");
    sig.pseudorange = 2.2e7 + s;
    sig.phase = 1.1e8 + 0.25 * s;
    sig.doppler = -300.5;
    sig.cnr = 40.0 + s;
    sig.halfCycle = s == 1;
    obs.received.push_back(sig);
  }
  return obs;
}

TEST(NatsRecords, RoundTripKeepsEveryFieldTheOutputsAndRinexUse) {
  for (const std::vector<Observation>& records :
       {std::vector<Observation>{}, std::vector<Observation>{record(1, 0)},
        std::vector<Observation>{record(1, 2), record(24, 3), record(3, 1)}}) {
    const QByteArray message = kteNatsRecords::encode(records);
    std::vector<Observation> back;
    ASSERT_TRUE(kteNatsRecords::decode(message, back));
    ASSERT_EQ(back.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      QByteArray a, b;
      kteSyncFormat::appendAsciiLine(records[i], a);
      kteSyncFormat::appendAsciiLine(back[i], b);
      EXPECT_EQ(a, b);
      char binA[kteSyncFormat::recordSize], binB[kteSyncFormat::recordSize];
      kteSyncFormat::writeBinaryRecord(records[i], binA);
      kteSyncFormat::writeBinaryRecord(back[i], binB);
      EXPECT_EQ(std::memcmp(binA, binB, sizeof(binA)), 0);
      EXPECT_EQ(back[i].lostLock2, true);
      EXPECT_EQ(back[i].frequencyChannel, -7);
      ASSERT_EQ(back[i].received.size(), records[i].received.size());
      for (size_t s = 0; s < back[i].received.size(); ++s) {
        EXPECT_STREQ(back[i].received[s].code, records[i].received[s].code);
        EXPECT_EQ(back[i].received[s].phase, records[i].received[s].phase);
        EXPECT_EQ(back[i].received[s].halfCycle, records[i].received[s].halfCycle);
      }
    }
    // The header, then the binary feed's record at the start of each record.
    EXPECT_TRUE(message.startsWith("KTE\x01"));
    if (!records.empty()) {
      EXPECT_EQ(message.mid(kteNatsRecords::headerSize + 4, 10), "ABCD00DEU0");
    }
  }
}

TEST(NatsRecords, RefusesWhatItDidNotWrite) {
  const QByteArray good = kteNatsRecords::encode({record(1, 2), record(2, 2)});
  std::vector<Observation> back;
  for (const QByteArray& bad : {QByteArray(), QByteArray("KTE"), QByteArray("KTE\x02").append(good.mid(4)),
                                good.left(good.size() - 1), good + 'x', good.left(kteNatsRecords::headerSize + 50)}) {
    EXPECT_FALSE(kteNatsRecords::decode(bad, back));
    EXPECT_TRUE(back.empty());
  }
}

TEST(NatsRecords, MessageIdNamesStationSystemAndEpoch) {
  EXPECT_EQ(kteNatsRecords::messageId("ABCD0", 'G', 1619, 528000.1234), "ABCD0.G.1619.528000123");
  EXPECT_NE(kteNatsRecords::messageId("ABCD0", 'G', 1619, 528000.0),
            kteNatsRecords::messageId("ABCD0", 'R', 1619, 528000.0));
}

TEST(NatsSettings, ServersAccountsPrefixAndReplicas) {
  kteOptions o;
  o.natsUrl = "nats://us%40er:p%3Ass@127.0.0.1:4222, tls://127.0.0.1:4223,nats://localhost";
  kteNatsConnection::Settings s = kteNatsConnection::settingsOf(o);
  EXPECT_TRUE(s.problem.isEmpty()) << s.problem.constData();
  EXPECT_EQ(s.servers, (QList<QByteArray>{"nats://127.0.0.1:4222", "tls://127.0.0.1:4223", "nats://localhost:4222"}));
  EXPECT_EQ(s.user, "us@er");
  EXPECT_EQ(s.password, "p:ss");
  EXPECT_TRUE(s.tls);
  EXPECT_EQ(s.prefix, "kte");
  EXPECT_EQ(s.stream, "KTE");
  EXPECT_EQ(s.replicas, 3);

  o.natsUrl = "nats://127.0.0.1:4222";
  o.natsSubject = "gnss.eu";
  s = kteNatsConnection::settingsOf(o);
  EXPECT_EQ(s.replicas, 1);
  EXPECT_EQ(s.stream, "GNSS_EU");
  o.natsReplicas = 2;
  EXPECT_EQ(kteNatsConnection::settingsOf(o).replicas, 2);

  for (const char* bad : {"", "http://u:secret@host:80", "nats://", "nats://u:secret@127.0.0.1:4222,ftp://x"}) {
    o.natsUrl = bad;
    s = kteNatsConnection::settingsOf(o);
    EXPECT_FALSE(s.problem.isEmpty()) << bad;
    EXPECT_FALSE(s.problem.contains("secret")) << s.problem.constData();
  }
  o.natsUrl = "nats://127.0.0.1";
  o.natsSubject = "kte.>";
  EXPECT_FALSE(kteNatsConnection::settingsOf(o).problem.isEmpty());
}

}  // namespace
