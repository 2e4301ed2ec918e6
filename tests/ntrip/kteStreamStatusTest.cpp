#include <gtest/gtest.h>

#include "kteClock.h"
#include "kteStreamStatus.h"

namespace {

using State = kteStreamStatus::State;

class StreamStatus : public ::testing::Test {
 protected:
  // 2017-06-01, when GPS - UTC was 18 s.
  void at(double seconds) {
    kteClock::setFixed(QDateTime(QDate(2017, 6, 1), QTime(12, 0), Qt::UTC).addMSecs(qint64(seconds * 1000)));
  }
  void TearDown() override { kteClock::reset(); }
  kteStreamStatus status;
};

// Latency is the arrival in GPS time (the clock's GPS second of the week) minus the epoch: the
// median of one sample per epoch over the last minute, counted records apart.
TEST_F(StreamStatus, LatencyIsTheMedianOfTheLastMinutesEpochsInGpsTime) {
  at(0);
  EXPECT_FALSE(status.snapshot().hasLatency);
  // Epoch 1000 arrives when the clock reads GPS second 1018 of the week: 18 s late.
  status.recordHandedOn(1000.0, 1018.0);
  status.recordHandedOn(1000.0, 1048.0);  // another satellite of the same epoch: no new sample
  EXPECT_DOUBLE_EQ(status.snapshot().latencySeconds, 18.0);
  at(10);
  status.recordHandedOn(1010.0, 1031.0);  // 21 s
  at(20);
  status.recordHandedOn(1020.0, 1060.0);  // 40 s
  kteStreamStatus::Snapshot s = status.snapshot();
  EXPECT_EQ(s.records, 4);
  EXPECT_DOUBLE_EQ(s.latencySeconds, 21.0);
  at(30);
  status.recordHandedOn(1030.0, 1048.0);  // 18 s: four samples, the middle two averaged
  EXPECT_DOUBLE_EQ(status.snapshot().latencySeconds, (18.0 + 21.0) / 2.0);
  at(65);  // the first sample is older than a minute now
  EXPECT_DOUBLE_EQ(status.snapshot().latencySeconds, 21.0);
  at(200);
  s = status.snapshot();
  EXPECT_FALSE(s.hasLatency);
  EXPECT_EQ(s.records, 5);
}

// At 20 Hz the samples kept are the last minute's: after 50 s of epochs 1 s late and then 3 s,
// the minute to 80 s holds 30 s of each, and the minute to 100 s ten of the first.
TEST_F(StreamStatus, LatencyWindowAtTwentyHertz) {
  for (int tick = 0; tick < 2000; ++tick) {
    const double t = tick / 20.0;
    at(t);
    status.recordHandedOn(1000.0 + t, 1000.0 + t + (t < 50 ? 1.0 : 3.0));
    if (tick == 80 * 20 - 1) {
      EXPECT_NEAR(status.snapshot().latencySeconds, 2.0, 1e-9) << "the minute to 80 s";
    }
    if (tick == 100 * 20 - 1) {
      EXPECT_NEAR(status.snapshot().latencySeconds, 3.0, 1e-9) << "the minute to 100 s";
    }
  }
}

// The rate is of the last ten seconds, over the time data have come when that is shorter; a
// stream gone quiet falls to 0 while its total stays.
TEST_F(StreamStatus, RateCoversTheLastTenSeconds) {
  at(0.2);
  EXPECT_EQ(status.snapshot().bytesPerSecond, 0.0);
  status.received(1000);
  at(1.5);
  status.received(3000);
  kteStreamStatus::Snapshot s = status.snapshot();
  EXPECT_DOUBLE_EQ(s.bytesPerSecond, 2000.0);
  EXPECT_EQ(s.lastData, QDateTime(QDate(2017, 6, 1), QTime(12, 0, 1, 500), Qt::UTC));
  for (int t = 2; t < 20; ++t) {
    at(t);
    status.received(500);
  }
  EXPECT_DOUBLE_EQ(status.snapshot().bytesPerSecond, 500.0);
  at(40);
  s = status.snapshot();
  EXPECT_EQ(s.bytesPerSecond, 0.0);
  EXPECT_EQ(s.bytes, 4000 + 18 * 500);
}

// The states as the thread passes them, and what a person reads of them.
TEST_F(StreamStatus, StatesReconnectionsAndTheReasonOfAFailure) {
  at(0);
  status.setIdentity(3, "WTZR0", "caster:2101/WTZR0", "RTCM_3");
  kteStreamStatus::Snapshot s = status.snapshot();
  EXPECT_EQ(s.state, State::notStarted);
  EXPECT_EQ(s.entryIndex, 3);
  EXPECT_EQ(s.logLine().toStdString(),
            "WTZR0: status not started, 0 bytes received (0 B/s), 0 records, no data yet, 0 reconnections");

  status.connecting();
  EXPECT_EQ(status.snapshot().state, State::connecting);
  status.accepted();
  EXPECT_EQ(status.snapshot().state, State::connected);
  status.received(120);
  EXPECT_EQ(status.snapshot().state, State::streaming);
  status.setMessageTypes({{1004, 3}, {1006, 1}});
  at(5);
  status.waiting(8);
  s = status.snapshot();
  EXPECT_EQ(s.stateText(), "waiting 8 s before reconnecting");
  EXPECT_EQ(s.reconnections, 0);
  EXPECT_EQ(s.logLine().toStdString(),
            "WTZR0: status waiting 8 s before reconnecting, 120 bytes received (20 B/s), 0 records, "
            "last data 5 s ago, 0 reconnections, messages 1004:3 1006:1");
  status.connecting();
  status.connecting();
  EXPECT_EQ(status.snapshot().reconnections, 2);

  status.noteMessage("WTZR0: Caster Response: HTTP/1.0 401 Unauthorized\r\n          Adjust User-ID and Password\n");
  status.failed();
  s = status.snapshot();
  EXPECT_EQ(s.state, State::failed);
  EXPECT_EQ(s.reason, "Caster Response: HTTP/1.0 401 Unauthorized");
  EXPECT_EQ(s.stateText(), "failed: Caster Response: HTTP/1.0 401 Unauthorized");
}

// A caster that accepts and then says nothing, or stops saying anything, is not "streaming":
// only bytes that came since the answer, and not longer than quietSeconds ago, are.
TEST_F(StreamStatus, StreamingOnlyWhileDataArrive) {
  at(0);
  status.connecting();
  status.accepted();
  at(75);
  kteStreamStatus::Snapshot s = status.snapshot();
  EXPECT_EQ(s.state, State::connected);
  EXPECT_EQ(s.stateText(), "connected, no data for 75 s");
  EXPECT_EQ(kteStreamStatus::Snapshot::stateName(s.state), std::string("connected"));

  status.received(10);
  EXPECT_EQ(status.snapshot().state, State::streaming);
  at(75 + kteStreamStatus::quietSeconds - 1);
  EXPECT_EQ(status.snapshot().state, State::streaming);
  at(75 + kteStreamStatus::quietSeconds);
  s = status.snapshot();
  EXPECT_EQ(s.state, State::connected);
  EXPECT_EQ(s.silentSeconds, kteStreamStatus::quietSeconds);

  // The bytes of an earlier connection say nothing of the new one.
  status.waiting(2);
  status.connecting();
  status.accepted();
  at(75 + kteStreamStatus::quietSeconds + 3);
  EXPECT_EQ(status.snapshot().stateText(), "connected, no data for 3 s");
}

}  // namespace
