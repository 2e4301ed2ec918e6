// Repeated messages: the first at once, then one summary an interval with count and range; keys
// apart from each other; a quiet key starts afresh.
#include <gtest/gtest.h>

#include <QDateTime>

#include "kteClock.h"
#include "kteMessageLimiter.h"

namespace {

const QDateTime start(QDate(2011, 1, 15), QTime(2, 20, 0), Qt::UTC);

QByteArray describe(const QByteArray& key, const kteMessageLimiter::Summary& s) {
  return key + ": " + QByteArray::number(s.count) + " in the last " + QByteArray::number(s.seconds) + " s, " +
         kteMessageLimiter::rangeText(s);
}

// One step of a script: at ms after the start, an occurrence of key (empty key: only a look for
// due summaries), what the limiter must say.
struct Step {
  qint64 ms;
  QByteArray key;
  double value;
  bool admitted;
  QList<QByteArray> due;
};

struct Script {
  const char* name;
  QList<Step> steps;
};

class MessageLimiter : public ::testing::TestWithParam<Script> {
 protected:
  void TearDown() override { kteClock::reset(); }
};

TEST_P(MessageLimiter, FollowsTheScript) {
  kteMessageLimiter limiter(60000);
  int n = 0;
  for (const Step& step : GetParam().steps) {
    kteClock::setFixed(start.addMSecs(step.ms));
    if (!step.key.isEmpty()) {
      const QByteArray key = step.key;
      EXPECT_EQ(limiter.admit(key, step.value, [key](const auto& s) { return describe(key, s); }), step.admitted)
          << "step " << n;
    }
    EXPECT_EQ(limiter.due(), step.due) << "step " << n;
    ++n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, MessageLimiter,
    ::testing::Values(Script{"FirstAtOnceThenOneSummaryAMinute",
                             {{0, "A", -3591, true, {}},
                              {1000, "A", -3590, false, {}},
                              {30000, "A", -3592, false, {}},
                              {59999, "", 0, false, {}},
                              {60000, "", 0, false, {"A: 2 in the last 60 s, -3592 to -3590"}},
                              {61000, "A", -3591, false, {}},
                              {90000, "", 0, false, {}},
                              {120000, "", 0, false, {"A: 1 in the last 60 s, -3591"}},
                              // A whole quiet minute: forgotten, the next is logged at once.
                              {180000, "", 0, false, {}},
                              {185000, "A", 7, true, {}}}},
                      Script{"KeysAreCountedApart",
                             {{0, "A", 1, true, {}},
                              {10, "B", 2, true, {}},
                              {20, "A", 1, false, {}},
                              {30, "A", 5, false, {}},
                              {60020, "", 0, false, {"A: 2 in the last 60 s, 1 to 5"}},
                              {60030, "B", 2, true, {}}}},
                      Script{"ClockSetBackStartsTheIntervalAgain",
                             {{600000, "A", 1, true, {}}, {0, "A", 1, true, {}}, {10, "A", 1, false, {}}}}),
    [](const ::testing::TestParamInfo<Script>& info) { return std::string(info.param.name); });

}  // namespace
