#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <cstring>
#include <fstream>
#include <string>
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
  // The pool's one mapping, found by its size; only this decoder's state is in use.
  const size_t mapping = (sizeof(RTCM3ParserData) + page - 1) / page * page * 32;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool ours = false;
  long residentKiB = -1;
  while (std::getline(smaps, line)) {
    unsigned long from = 0, to = 0;
    char dash = 0;
    if (std::sscanf(line.c_str(), "%lx%c%lx ", &from, &dash, &to) == 3 && dash == '-') {
      ours = to - from == mapping;
    } else if (ours && line.rfind("Rss:", 0) == 0) {
      residentKiB = std::stol(line.substr(4));
    }
  }
  EXPECT_EQ(residentKiB, long(5 * page / 1024));
}
