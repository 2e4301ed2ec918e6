#include <gtest/gtest.h>

#include "kteStartPlan.h"

namespace {

// The k-th stream of every caster falls due k / rate seconds after the start, streams due
// together caster by caster in the order of the casters' first entries, however the entries of
// the casters are mixed in the settings.
TEST(StartPlan, EachCastersStreamsFallDueAtItsRateSideBySide) {
  const QStringList casters = {"b:2101", "a:2101", "b:2101", "b:2101", "c:80", "a:2101", "b:2101"};
  kteStartPlan plan(casters, 20);  // one stream of each caster every 50 ms
  EXPECT_EQ(plan.intervalMs(), 50);
  struct Step {
    qint64 elapsedMs;
    QList<int> due;
  } steps[] = {
      {0, {0, 1, 4}}, {49, {}}, {50, {2, 5}}, {120, {3}}, {149, {}}, {150, {6}},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(plan.dueBy(s.elapsedMs), s.due) << s.elapsedMs;
  }
  EXPECT_TRUE(plan.done());
  EXPECT_TRUE(plan.dueBy(10000).isEmpty());
}

// A late call starts what fell due meanwhile, interleaved, but no more than a tenth of a second's
// worth of one caster at once.
TEST(StartPlan, ALateCallCatchesUpWithoutABurst) {
  QStringList casters;
  for (int i = 0; i < 40; ++i) {
    casters << (i < 30 ? "a:1" : "b:1");
  }
  kteStartPlan plan(casters, 50);  // five a tenth of a second
  EXPECT_EQ(plan.dueBy(0), (QList<int>{0, 30}));
  EXPECT_EQ(plan.dueBy(10000), (QList<int>{1, 31, 2, 32, 3, 33, 4, 34, 5, 35}));
  EXPECT_EQ(plan.dueBy(10000).size(), 9);  // b has four left
  EXPECT_FALSE(plan.done());
}

// 0 or less (absent from the settings) is the default; asking more than once a millisecond or
// less than once a second is never needed.
TEST(StartPlan, RatesGiveTheIntervalOfAsking) {
  for (const auto& [rate, intervalMs] :
       {std::pair{0, 50}, {-5, 50}, {20, 50}, {1, 1000}, {3, 333}, {1000, 1}, {100000, 1}}) {
    EXPECT_EQ(kteStartPlan({"a:1"}, rate).intervalMs(), intervalMs) << rate;
  }
  EXPECT_TRUE(kteStartPlan({}, 0).done());
}

}  // namespace
