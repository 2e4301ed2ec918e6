/*
 * Checks how a byte counter cell turns its running total into text with a unit, first from a
 * single delivery per parameter row and then from repeated deliveries to an item owned by a table.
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
  // For a count of 0 nothing is delivered, so that row checks the text a fresh item starts with.
  if (GetParam().count > 0) {
    item.slotNewBytes("BRUS0", GetParam().count);
  }
  EXPECT_EQ(item.text().toStdString(), GetParam().text);
}

// Fractions of a byte are cut off (999.9 gives 999 B), while 999999 moves up to 1.00 MB because
// two decimals would round it to 1000.00 kB.
INSTANTIATE_TEST_SUITE_P(Counts, ByteCounterText,
                         ::testing::Values(CountText{0, "0 B"}, CountText{999, "999 B"}, CountText{999.9, "999 B"},
                                           CountText{1000, "1.00 kB"}, CountText{41810, "41.81 kB"},
                                           CountText{123456, "123.46 kB"}, CountText{999994, "999.99 kB"},
                                           CountText{999999, "1.00 MB"}, CountText{1234567, "1.23 MB"},
                                           CountText{5.5e9, "5.50 GB"}, CountText{2.5e12, "2500.00 GB"}),
                         [](const ::testing::TestParamInfo<CountText>& info) {
                           // Test names must be unique and free of dots: times ten, 999 and 999.9
                           // stay apart.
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
  EXPECT_EQ(table.item(0, 0)->text(), "1.20 kB");
  EXPECT_EQ(table.item(0, 0)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
}

}  // namespace
