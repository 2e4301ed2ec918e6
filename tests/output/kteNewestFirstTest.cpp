#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kteNewestFirst.h"

namespace {

// Records of the given lengths, each filled with its own letter, put in one after the other; the
// result must be head, the records newest first, tail, whatever the room reserved beforehand.
struct Case {
  const char* name;
  qsizetype reserved;
  std::vector<int> lengths;
};

class NewestFirst : public ::testing::TestWithParam<Case> {};

TEST_P(NewestFirst, TakesHeadRecordsNewestFirstAndTail) {
  const Case& c = GetParam();
  kteNewestFirst buffer;
  buffer.reserve(c.reserved);
  std::string expected;
  qsizetype total = 0;
  for (size_t i = 0; i < c.lengths.size(); ++i) {
    const std::string record(size_t(c.lengths[i]), char('a' + i % 26));
    std::memcpy(buffer.prepend(qsizetype(record.size())), record.data(), record.size());
    expected = record + expected;
    total += qsizetype(record.size());
    ASSERT_EQ(buffer.size(), total);
  }
  const QByteArray block = buffer.take("A\n", "C\n");
  EXPECT_EQ(block.toStdString(), "A\n" + expected + "C\n");
  EXPECT_TRUE(buffer.isEmpty());
  // Used again for the next epoch, it starts afresh.
  std::memcpy(buffer.prepend(1), "x", 1);
  EXPECT_EQ(buffer.take("", "").toStdString(), "x");
}

INSTANTIATE_TEST_SUITE_P(Epochs, NewestFirst,
                         ::testing::Values(Case{"Empty", 0, {}}, Case{"EmptyWithRoomReserved", 1000, {}},
                                           Case{"OneRecordNoRoom", 0, {121}},
                                           Case{"FitsTheRoomExactly", 3 * 121, {121, 121, 121}},
                                           Case{"OutgrowsTheRoomByOneByte", 3 * 121, {121, 121, 121, 1}},
                                           // Lines of differing length past several doublings.
                                           Case{"ManyLinesOfDifferingLength", 10,
                                                [] {
                                                  std::vector<int> v;
                                                  for (int i = 0; i < 5000; ++i) {
                                                    v.push_back(90 + (i * 37) % 80);
                                                  }
                                                  return v;
                                                }()}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
