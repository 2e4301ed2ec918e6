#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QFile>
#include <cstring>
#include <vector>

#include "RTCM3Decoder.h"
#include "RTCM3StatePool.h"
#include "kteClock.h"
#include "kteTestEnv.h"

namespace {
bool allZero(const RTCM3ParserData* state) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(state);
  for (size_t i = 0; i < sizeof(RTCM3ParserData); ++i) {
    if (bytes[i] != 0) {
      return false;
    }
  }
  return true;
}
}  // namespace

// States come zero, also when a stream's state is handed out again after it was used to the
// last byte; when the last stream ends the pool holds no mapping any more, and starts afresh.
TEST(RTCM3StatePool, EveryStateHandedOutIsZeroAndTheLastReturnGivesEverythingBack) {
  ASSERT_EQ(RTCM3StatePool::live(), 0u);
  std::vector<RTCM3ParserData*> states;
  for (int i = 0; i < 40; ++i) {  // more than one mapping holds
    states.push_back(RTCM3StatePool::take());
    ASSERT_TRUE(allZero(states.back())) << i;
  }
  EXPECT_EQ(RTCM3StatePool::live(), 40u);
  EXPECT_GE(RTCM3StatePool::blocks(), 2u);

  for (int i = 0; i < 3; ++i) {
    std::memset(static_cast<void*>(states[i]), 0xA5, sizeof(RTCM3ParserData));
    RTCM3StatePool::give(states[i]);
  }
  for (int i = 0; i < 3; ++i) {
    states[i] = RTCM3StatePool::take();
    EXPECT_TRUE(allZero(states[i])) << i;
  }

  for (RTCM3ParserData* state : states) {
    RTCM3StatePool::give(state);
  }
  EXPECT_EQ(RTCM3StatePool::live(), 0u);
  EXPECT_EQ(RTCM3StatePool::blocks(), 0u);

  RTCM3ParserData* again = RTCM3StatePool::take();
  EXPECT_TRUE(allZero(again));
  EXPECT_EQ(RTCM3StatePool::blocks(), 1u);
  RTCM3StatePool::give(again);
}

// Of its state a stream uses the header, the frame buffer, the start of the epoch's satellites
// and cells, and its rows of lock times: five pages for a stream of 1004 and 1012, the rest never
// touched (every stream pays what its state touches, thousands of times over).
TEST(RTCM3StatePool, AStreamOfLegacyMessagesTouchesFivePagesOfItsState) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  if (page != rtcm3StatePage) GTEST_SKIP() << "pages of " << page << " bytes";
  ASSERT_EQ(RTCM3StatePool::blocks(), 0u);
  QFile file(kteTestEnv::dataFile("javad.rtcm3"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray bytes = file.readAll();
  kteClock::setFixed(QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC));
  RTCM3Decoder decoder;
  for (qsizetype at = 0; at < bytes.size(); at += 400) {
    QByteArray read = bytes.mid(at, 400);
    decoder.Decode(read.data(), int(read.size()));
    decoder.obsList.clear();
  }
  kteClock::reset();
  ASSERT_EQ(RTCM3StatePool::blocks(), 1u);
  // A fresh mapping hands its states out in address order: the decoder's lies right before the
  // next one's.
  const size_t stateBytes = (sizeof(RTCM3ParserData) + page - 1) / page * page;
  RTCM3ParserData* next = RTCM3StatePool::take();
  auto* state = reinterpret_cast<unsigned char*>(next) - stateBytes;
  std::vector<unsigned char> resident(stateBytes / page);
  ASSERT_EQ(mincore(state, stateBytes, resident.data()), 0);
  RTCM3StatePool::give(next);
  long residentKiB = 0;
  for (unsigned char r : resident) residentKiB += (r & 1) ? long(page / 1024) : 0;
  EXPECT_EQ(residentKiB, long(5 * page / 1024));
}
