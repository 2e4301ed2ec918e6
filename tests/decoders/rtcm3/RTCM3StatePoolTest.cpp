#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "RTCM3StatePool.h"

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
