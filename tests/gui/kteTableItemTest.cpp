/*
 * Checks how the table cell that counts bytes shows its total, and that deliveries add up. One
 * test feeds a single count to a fresh item and compares the text; the other puts an item into a
 * table and feeds it ten times.
 */
#include <gtest/gtest.h>

#include <QTableWidget>
#include <string>

#include "kteTableItem.h"

namespace {

struct CountText {
  double count;
  const char* text;
};

class ByteCounterText : public ::testing::TestWithParam<CountText> {};

TEST_P(ByteCounterText, ShowsTheCountInItsUnit) {
  kteTableItem item;
  // A zero count is not delivered, so that case checks the text a new item starts with.
  if (GetParam().count > 0) {
    item.slotNewBytes("BRUS0", GetParam().count);
  }
  EXPECT_EQ(item.text().toStdString(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Counts, ByteCounterText,
                         ::testing::Values(CountText{0, "0 byte(s)"}, CountText{999, "999 byte(s)"},
                                           CountText{999.9, "999 byte(s)"}, CountText{1000, "    1 kb"},
                                           CountText{1500, "  1.5 kb"}, CountText{123456, "123.456 kb"},
                                           CountText{999999, "999.999 kb"}, CountText{1000000, "    1 Mb"},
                                           CountText{1234567, "1.23457 Mb"}),
                         [](const ::testing::TestParamInfo<CountText>& info) {
                           // Test names must be unique: cut to whole numbers, 999 and 999.9 would
                           // both be 999, while their tenths give 9990 and 9999.
                           return "Tenths" + std::to_string(static_cast<long long>(info.param.count * 10));
                         });

TEST(ByteCounter, AddsUpEveryDeliveryAndIsFoundAsTheRowsReceiver) {
  QTableWidget table(1, 1);
  table.setItem(0, 0, new kteTableItem);
  auto* counter = dynamic_cast<kteTableItem*>(table.item(0, 0));
  ASSERT_NE(counter, nullptr);
  EXPECT_TRUE(counter->inherits("QTableWidgetItem"));
  for (int i = 0; i < 10; ++i) {
    counter->slotNewBytes("X", 120.0);
  }
  EXPECT_EQ(counter->count(), 1200.0);
  EXPECT_EQ(table.item(0, 0)->text(), "  1.2 kb");
}

}  // namespace
