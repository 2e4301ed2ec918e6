/*
 * Encodes three epochs of four satellites as RTIGS observation records, serves them in small
 * pieces from a test caster, and checks the station, week and second of each record that comes out
 * of the stream thread, along with the format message and the byte count.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "kteClock.h"
#include "kteRtigsEncoder.h"
#include "kteStreamHarness.h"
#include "kteUtils.h"

namespace {

// The format of the entry picks the decoder, and its records travel through the thread with the
// epoch check and the hand-over like any other stream's.
TEST(GetThreadFormat, AnRtigsStreamYieldsItsRecordsThroughTheThread) {
  constexpr int week = 1563;
  constexpr uint32_t first = 515545;
  // Sets the clock 10 s after the first epoch, so the three epochs are 10, 9 and 8 s old and pass
  // the epoch check.
  kteClock::setFixed(dateAndTimeFromGPSweek(week, first + 10.0));

  QByteArray stream;
  for (uint32_t s = 0; s < 3; ++s) {
    std::vector<kteRtigsEncoder::Sat> sats(4);
    for (int i = 0; i < 4; ++i) {
      sats[i].prn = 3 + 5 * i;
      sats[i].ca = 20000000.0 + 1000.0 * i + s;
      sats[i].p1 = sats[i].ca + 0.5;
      sats[i].p2 = sats[i].ca + 1.5;
    }
    const std::string record = kteRtigsEncoder::observationRecord(week * 604800u + first + s, sats);
    stream += QByteArray(record.data(), qsizetype(record.size()));
  }
  kteTestCaster caster;
  caster.setReply("/M", kteTestCasterReply::stream(stream, 7, 5));  // in small pieces
  kteStreamHarness h(caster, "M", "RTIGS");
  h.start();
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return h.records.size() >= 12; }, 5000));
  kteClock::reset();

  EXPECT_TRUE(h.messages.contains("M: Get Data in RTIGS format"));
  ASSERT_EQ(h.records.size(), 12);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(h.records[i].staID, "M");
    EXPECT_EQ(h.records[i].week, week);
    // Four satellites share an epoch, so the integer division gives 515545 for records 0 to 3,
    // 515546 for 4 to 7 and 515547 for 8 to 11.
    EXPECT_EQ(h.records[i].seconds, double(first + i / 4));
  }
  EXPECT_TRUE(kteTestCaster::waitFor([&] { return h.bytes == double(stream.size()); }, 5000)) << h.bytes;
  EXPECT_EQ(h.count("M: Wrong observation epoch"), 0);
}

}  // namespace
