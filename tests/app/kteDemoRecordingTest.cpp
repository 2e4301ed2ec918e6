// The demo's recordings moved to another time: KTE's own decoders and an independent one
// (Debian's rtklib convbin, which checks CRC and parity itself) must read the moved stream as the
// original, every record the same but for its epoch, which moves by exactly the shift.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>

#include "RTCM2Decoder.h"
#include "RTCM3Decoder.h"
#include "kteClock.h"
#include "kteDecoder.h"
#include "kteDemoRecording.h"
#include "kteE2eRinex.h"
#include "kteTestEnv.h"

namespace {

constexpr qint64 gpsStartUnixSeconds = 315964800;
constexpr int leapNow = 18;

struct Recording {
  const char* file;
  kteDemoRecording::Format format;
  QDateTime recorded;  // UTC, near the recording's epochs
  const char* convbinFormat;
  int leapThen;  // GPS - UTC when it was recorded
};

void PrintTo(const Recording& r, std::ostream* os) { *os << r.file; }

const Recording recordings[] = {
    {"javad.rtcm3", kteDemoRecording::Format::rtcm3, QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC), "rtcm3",
     15},
    {"testglo.rtcm2", kteDemoRecording::Format::rtcm2, QDateTime(QDate(2009, 12, 25), QTime(23, 14, 0), Qt::UTC),
     "rtcm2", 15},
};

QByteArray readData(const char* name) {
  QFile f(kteTestEnv::dataFile(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

std::unique_ptr<kteDecoder> decoderFor(kteDemoRecording::Format format) {
  if (format == kteDemoRecording::Format::rtcm3) {
    return std::make_unique<RTCM3Decoder>();
  }
  return std::make_unique<RTCM2Decoder>();
}

// KTE's records of a whole stream with the clock at `clock`.
QList<Observation> decode(kteDemoRecording::Format format, QByteArray bytes, const QDateTime& clock) {
  kteClock::setFixed(clock);
  std::unique_ptr<kteDecoder> decoder = decoderFor(format);
  QList<Observation> records;
  for (int at = 0; at < bytes.size(); at += 1000) {
    decoder->Decode(bytes.data() + at, int(std::min<qsizetype>(1000, bytes.size() - at)));
    for (Observation& obs : decoder->obsList) {
      records.append(obs);
    }
    decoder->obsList.clear();
  }
  kteClock::reset();
  return records;
}

double gpsSeconds(const Observation& obs) { return obs.gpsWeek * 604800.0 + obs.gpsSeconds; }
qint64 gpsMsOf(const QDateTime& utc, int leap) {
  return utc.toMSecsSinceEpoch() - gpsStartUnixSeconds * 1000 + leap * 1000LL;
}

class DemoRecording : public ::testing::TestWithParam<Recording> {};

TEST_P(DemoRecording, MovedEpochsDecodeAsTheOriginalAtTheNewTime) {
  const Recording& r = GetParam();
  const QByteArray original = readData(r.file);
  const QList<Observation> before = decode(r.format, original, r.recorded);
  ASSERT_GT(before.size(), 1000);

  kteDemoRecording recording(r.format, original);
  ASSERT_GT(recording.epochCount(), 100);
  EXPECT_EQ(recording.recordedLeapSeconds(), r.leapThen) << "from its GPS and GLONASS epochs";
  const QDateTime now(QDate(2026, 3, 10), QTime(10, 20, 30, 250), Qt::UTC);
  const qint64 nowGpsMs = gpsMsOf(now, leapNow);
  const kteDemoRecording::Shift shift = recording.shiftTo(nowGpsMs);
  EXPECT_LE(shift.firstEpochGpsMs, nowGpsMs);
  EXPECT_GT(shift.firstEpochGpsMs, nowGpsMs - 1000);

  // Two passes, the second one period later, as the demo caster sends them.
  QByteArray moved;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < recording.epochCount(); ++i) {
      moved += recording.epochBytes(i, shift.seconds + pass * recording.periodSeconds(), leapNow);
    }
  }
  const QList<Observation> one = decode(r.format, moved.left(moved.size() / 2), now.addSecs(60));
  ASSERT_EQ(one.size(), before.size()) << "no frame lost to its CRC or parity";
  const QList<Observation> both = decode(r.format, moved, now.addSecs(60));

  const double firstBefore = gpsSeconds(before.first());
  const double firstAfter = gpsSeconds(both.first());
  EXPECT_NEAR(firstAfter * 1000.0, double(shift.firstEpochGpsMs), 1.0);
  // Every record of the original is in each pass, moved by the shift (and the second pass by one
  // period more). The second pass may hold more: the decoder completes its first epoch with
  // GLONASS satellites it did not yet know at the very start of the stream.
  for (int pass = 0; pass < 2; ++pass) {
    const double start = firstAfter + pass * recording.periodSeconds();
    std::map<std::tuple<qint64, char, int>, Observation> moved;
    for (const Observation& obs : both) {
      const double t = gpsSeconds(obs) - start;
      if (t >= 0 && t < recording.periodSeconds()) {
        moved[{std::llround(t * 1000), obs.satSys, obs.satNum}] = obs;
      }
    }
    EXPECT_GE(moved.size(), size_t(before.size())) << pass;
    EXPECT_LE(moved.size(), size_t(before.size()) + 24) << pass;
    for (const Observation& b : before) {
      // GLONASS too: its epochs meet their GPS epochs in spite of the leap seconds added since.
      const auto it = moved.find({std::llround((gpsSeconds(b) - firstBefore) * 1000), b.satSys, b.satNum});
      ASSERT_NE(it, moved.end()) << pass << " " << b.satSys << b.satNum << " at " << gpsSeconds(b) - firstBefore;
      const Observation& a = it->second;
      ASSERT_EQ(a.C1, b.C1);
      ASSERT_EQ(a.P2, b.P2);
      ASSERT_EQ(a.L1, b.L1);
      ASSERT_EQ(a.S1, b.S1);
    }
  }
}

// convbin decodes the moved stream with its own CRC and parity checks: as many epochs as in the
// original, the first at the new time.
TEST_P(DemoRecording, AnIndependentDecoderReadsTheMovedStream) {
  const Recording& r = GetParam();
  const QByteArray original = readData(r.file);
  kteDemoRecording recording(r.format, original);
  const QDateTime now(QDate(2026, 3, 10), QTime(10, 20, 30), Qt::UTC);
  const kteDemoRecording::Shift shift = recording.shiftTo(gpsMsOf(now, leapNow));
  QByteArray moved;
  for (int i = 0; i < recording.epochCount(); ++i) {
    moved += recording.epochBytes(i, shift.seconds, leapNow);
  }

  QTemporaryDir dir;
  auto convbin = [&](const QByteArray& bytes, const QDateTime& near, const QString& name) {
    const QString in = dir.filePath(name + ".in");
    QFile f(in);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    const QString out = dir.filePath(name + ".obs");
    QProcess p;
    p.start("convbin", {"-r", r.convbinFormat, "-tr", near.toString("yyyy/MM/dd"), near.toString("HH:00:00"), "-v",
                        "2.11", "-o", out, in});
    EXPECT_TRUE(p.waitForFinished(60000));
    QString problem;
    std::vector<kteE2eRinex::Epoch> epochs = kteE2eRinex::readRinex2(out, problem);
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    return epochs;
  };
  const auto before = convbin(original, r.recorded, "original");
  const auto after = convbin(moved, now, "moved");
  ASSERT_GT(before.size(), 100u);
  ASSERT_EQ(after.size(), before.size());
  const QDateTime firstGps =
      QDateTime::fromMSecsSinceEpoch(shift.firstEpochGpsMs + gpsStartUnixSeconds * 1000, Qt::UTC);
  EXPECT_EQ(after.front().date, firstGps.toString("yy MM dd"));
  EXPECT_NEAR(after.front().secondOfDay, firstGps.time().msecsSinceStartOfDay() / 1000.0, 0.5);
  for (size_t e = 0; e < after.size(); ++e) {
    ASSERT_EQ(after[e].sats.size(), before[e].sats.size()) << e;
  }
}

INSTANTIATE_TEST_SUITE_P(Recordings, DemoRecording, ::testing::ValuesIn(recordings));

}  // namespace
