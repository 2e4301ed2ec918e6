// RTCM 3 streams through the stream thread against a loopback caster: a stream that carries no
// observation is named in the log with its message types; the station's information reaches the
// record sink before the records; a stream lagging the clock across a week start keeps every
// record.
#include <gtest/gtest.h>

#include <QMutex>
#include <QRegularExpression>
#include <algorithm>

#include "RTCM3Decoder.h"
#include "kteClock.h"
#include "kteGpsTime.h"
#include "kteRecordSink.h"
#include "kteRtcm3Encoder.h"
#include "kteRtcm3EphemerisEncoder.h"
#include "kteRtcm3MsmEncoder.h"
#include "kteSilenceWatch.h"
#include "kteStreamHarness.h"

namespace {

using Enc = kteRtcm3Encoder;
using Msm = kteRtcm3MsmEncoder;

QByteArray gpsEpoch(uint32_t msOfWeek) { return Msm::smallGpsEpochFrame(msOfWeek); }

int matching(const QList<QByteArray>& messages, const QRegularExpression& pattern) {
  return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const QByteArray& m) {
    return pattern.match(QString::fromLatin1(m)).hasMatch();
  }));
}

int containing(const QList<QByteArray>& messages, const char* text) {
  return static_cast<int>(
      std::count_if(messages.begin(), messages.end(), [&](const QByteArray& m) { return m.contains(text); }));
}

QByteArray joined(const QList<QByteArray>& messages) {
  QByteArray all;
  for (const QByteArray& m : messages) {
    all += m + '\n';
  }
  return all;
}

QByteArray nonObservations() {
  return Enc::frame(Enc::stationPosition(1005, 4075580.3, 931854.0, 4801568.2)) +
         Enc::frame(Enc::otherMessage(1230, 6)) + Enc::frame(Enc::otherMessage(1137, 40));
}

TEST(GetThreadRtcm3, AStreamWithoutObservationsIsNamedWithItsMessageTypesAndAgainWhileItLasts) {
  kteTestCaster caster;
  caster.setReply("/WTZR0", kteTestCasterReply::stream(nonObservations(), 0, 20, true));
  kteStreamHarness h(caster, "WTZR0", "RTCM_3.2");
  h.stream().setSilenceIntervals(1000, 1500);
  h.start();
  const QRegularExpression first(
      "^WTZR0: no observations decoded in the last 1 s; messages seen: 1005\\(\\d+\\) 1230\\(\\d+\\) 1137\\(\\d+\\)$");
  const QRegularExpression again(
      "^WTZR0: no observations decoded in the last 1.5 s; messages seen: 1005\\(\\d+\\) 1230\\(\\d+\\) "
      "1137\\(\\d+\\)$");
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return matching(h.messages, again) > 0; }, 15000))
      << joined(h.messages).toStdString();
  EXPECT_EQ(matching(h.messages, first), 1);
  EXPECT_EQ(containing(h.messages, "no observations"), matching(h.messages, first) + matching(h.messages, again));
  EXPECT_TRUE(h.records.isEmpty());
}

// The watch itself, driven by hand: what a line counts, when one is due, who gets none.
TEST(SilenceWatch, CountsTheMessagesSinceTheLastLineOrRecordAndStaysQuietForDecodersThatDoNotCount) {
  RTCM3Decoder decoder;
  auto feed = [&decoder](QByteArray bytes) { decoder.Decode(bytes.data(), int(bytes.size())); };
  kteSilenceWatch due(0, 0);
  feed(nonObservations() + Enc::frame(Enc::otherMessage(1230, 6)));
  EXPECT_EQ(due.check(decoder), "no observations decoded in the last 0 s; messages seen: 1005(1) 1230(2) 1137(1)");
  feed(Enc::frame(Enc::otherMessage(1019, 60)));
  EXPECT_EQ(due.check(decoder), "no observations decoded in the last 0 s; messages seen: 1019(1)");
  EXPECT_EQ(due.check(decoder), "no observations decoded in the last 0 s; messages seen: none");

  kteSilenceWatch hourly(0, 3600000);
  EXPECT_FALSE(hourly.check(decoder).isEmpty());
  EXPECT_TRUE(hourly.check(decoder).isEmpty());  // again in an hour

  // Records handed on: a minute from now at the earliest, and the counts start there.
  kteSilenceWatch minute(60000, 3600000);
  minute.recordsHandedOn(decoder);
  EXPECT_TRUE(minute.check(decoder).isEmpty());

  kteLineDecoder notCounting;
  kteSilenceWatch never(0, 0);
  EXPECT_TRUE(never.check(notCounting).isEmpty());
}

// Keeps what the thread hands it, for the test's thread to look at.
class RecordingSink : public kteRecordSink {
 public:
  struct Seen {
    QMutex mutex;
    QStringList events;
    kteStationInfo info;
  };
  explicit RecordingSink(Seen& seen) : seen(seen) {}
  void newRecord(const Observation& obs) override {
    QMutexLocker lock(&seen.mutex);
    seen.events.append(QString("record %1%2").arg(obs.satSys).arg(obs.satNum));
  }
  void reconnecting() override {}
  void newStationInfo(const kteStationInfo& info) override {
    QMutexLocker lock(&seen.mutex);
    seen.events.append(QString("station %1").arg(info.revision));
    seen.info = info;
  }

 private:
  Seen& seen;
};

TEST(GetThreadRtcm3, TheStationsInformationReachesTheRecordSinkWhenItChangesBeforeTheRecords) {
  constexpr int week = 2305;
  constexpr uint32_t t0 = 302400000;
  kteClock::setFixed(kteGpsTime::toUtc(week, t0 / 1000.0 + 2));
  const QByteArray position = Enc::frame(Enc::stationPosition(1006, 4075580.3, 931854.0, 4801568.2, 0.8));
  const QByteArray antenna =
      Enc::frame(Enc::receiverDescriptor("LEIAR25.R4      LEIT", "725", "LEICA GR50", "4.31", "1870001"));
  const QByteArray stream = position + gpsEpoch(t0) + position + antenna + gpsEpoch(t0 + 1000) + position;
  kteTestCaster caster;
  caster.setReply("/M", kteTestCasterReply::stream(stream, 0, 0));
  RecordingSink::Seen seen;
  kteStreamHarness h(caster, "M", "RTCM_3.3");
  h.stream().setRecordSink(std::make_unique<RecordingSink>(seen));
  h.start();
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return h.records.size() >= 6; }, 5000));
  h.destroy();
  kteClock::reset();
  QMutexLocker lock(&seen.mutex);
  // However the reads fall, the information comes before the records that follow it in the
  // stream, and once for each change: the repeated 1006 is no change.
  const QStringList& e = seen.events;
  ASSERT_FALSE(e.isEmpty());
  EXPECT_TRUE(e[0].startsWith("station")) << e.join(", ").toStdString();
  const QStringList stations = e.filter("station");
  EXPECT_TRUE(stations == QStringList({"station 2"}) || stations == QStringList({"station 1", "station 2"}))
      << e.join(", ").toStdString();
  const QStringList records = e.filter("record");
  EXPECT_EQ(records, QStringList({"record G3", "record G7", "record G12", "record G3", "record G7", "record G12"}));
  EXPECT_LT(e.indexOf("station 2"), e.lastIndexOf("record G3"));
  EXPECT_TRUE(seen.info.hasPosition && seen.info.hasAntennaHeight && seen.info.hasReceiver);
  EXPECT_STREQ(seen.info.receiverType, "LEICA GR50");
  EXPECT_NEAR(seen.info.antennaHeight, 0.8, 1e-9);
}

// The clock is just past the start of week 2306 and the stream, a minute behind it, still in week
// 2305 for most of its epochs: every record reaches the synchroniser with its own week, none is
// thrown away as a wrong epoch.
TEST(GetThreadRtcm3, AStreamAMinuteBehindTheClockAcrossAWeekStartKeepsEveryRecord) {
  constexpr int week = 2305;
  // The clock runs on from 20 s into week 2306.
  kteClock::setOffsetMs(kteGpsTime::toUtc(week + 1, 20).toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch());
  // Epochs from 60 s before the start of the week to 10 s after it.
  QByteArray stream;
  for (int s = -60; s <= 10; ++s) {
    stream += gpsEpoch(static_cast<uint32_t>((s < 0 ? 604800 + s : s) * 1000));
  }
  kteTestCaster caster;
  caster.setReply("/M", kteTestCasterReply::stream(stream, 1000, 0));
  kteStreamHarness h(caster, "M", "RTCM_3.2");
  h.start();
  const int expected = 71 * 3;
  const bool all = kteTestCaster::waitFor([&] { return h.records.size() >= expected; }, 10000);
  h.destroy();
  kteClock::reset();
  ASSERT_TRUE(all) << h.records.size() << " records; " << joined(h.messages).toStdString();
  EXPECT_EQ(containing(h.messages, "Wrong observation epoch"), 0);
  for (int i = 0; i < expected; ++i) {
    const int s = i / 3 - 60;
    EXPECT_EQ(h.records[i].week, s < 0 ? week : week + 1) << i;
    EXPECT_EQ(h.records[i].seconds, s < 0 ? 604800.0 + s : double(s)) << i;
  }
}

}  // namespace

namespace {

// Keeps the sets the thread hands its sink.
class EphemerisSink : public kteRecordSink {
 public:
  struct Seen {
    QMutex mutex;
    QList<kteEphemeris> sets;
  };
  explicit EphemerisSink(Seen& seen) : seen(seen) {}
  void newRecord(const Observation&) override {}
  void reconnecting() override {}
  void newEphemeris(const kteEphemeris& eph) override {
    QMutexLocker lock(&seen.mutex);
    seen.sets.append(eph);
  }

 private:
  Seen& seen;
};

// A stream of ephemerides only, repeating its two sets: a stream like the others. Each set reaches
// the sink and the merged outputs once, the status counts them by system while the stream is
// "streaming", and the line about streams without observations never names it.
TEST(GetThreadRtcm3, AnEphemerisStreamHandsEachSetOnceAndIsNoSilentStream) {
  using Eph = kteRtcm3EphemerisEncoder;
  const int week = 2200;
  const int toe = 3 * 86400 + 14400;
  kteClock::setFixed(kteGpsTime::toUtc(week, toe - 2000));
  const QByteArray sets = Enc::frame(Eph::payload(1019, Eph::gps(5, week % 1024, toe))) +
                          Enc::frame(Eph::payload(1019, Eph::gps(9, week % 1024, toe)));
  kteTestCaster caster;
  caster.setReply("/EPH0", kteTestCasterReply::stream(sets, 0, 20, true));
  EphemerisSink::Seen seen;
  kteStreamHarness h(caster, "EPH0", "RTCM_3.2");
  h.stream().setSilenceIntervals(100, 100);
  h.stream().setRecordSink(std::make_unique<EphemerisSink>(seen));
  QList<kteEphemeris> emitted;
  QObject::connect(&h.stream(), &kteStream::newEphemerides,
                   [&](const QByteArray&, const QList<kteEphemeris>& s) { emitted += s; });
  h.start();
  // Frames over many times the silence interval: a line would have come long since.
  ASSERT_TRUE(
      kteTestCaster::waitFor([&] { return h.stream().status()->snapshot().messageTypes.value(1019) >= 60; }, 15000))
      << joined(h.messages).toStdString();
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return emitted.size() >= 2; }, 5000));
  const kteStreamStatus::Snapshot s = h.stream().status()->snapshot();
  EXPECT_EQ(s.state, kteStreamStatus::State::streaming);
  EXPECT_EQ(s.ephemerides, (QMap<char, qint64>{{'G', 2}}));
  EXPECT_TRUE(s.logLine().contains(", ephemerides G:2")) << s.logLine().constData();
  h.destroy();
  kteClock::reset();
  EXPECT_EQ(containing(h.messages, "no observations"), 0) << joined(h.messages).toStdString();
  ASSERT_EQ(emitted.size(), 2);
  EXPECT_EQ(emitted[0].prn, 5);
  EXPECT_EQ(emitted[1].prn, 9);
  EXPECT_EQ(emitted[0].frame + emitted[1].frame, sets);
  QMutexLocker lock(&seen.mutex);
  ASSERT_EQ(seen.sets.size(), 2);
  EXPECT_EQ(seen.sets[1].frame, emitted[1].frame);
}

}  // namespace
