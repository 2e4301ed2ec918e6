// The publisher's send queue: many messages travel at once, never two of one subject, and
// whatever fails goes again before anything later of its subject.
#include <gtest/gtest.h>

#include "kteNatsSendQueue.h"

namespace {

using Clock = kteNatsSendQueue::Clock;

kteNatsSendQueue::Item item(const char* subject, const char* data, const char* order = "") {
  return {subject, {}, data, order};
}

// What a list of sendings carries, as "subject:data ...".
std::string carried(const std::vector<kteNatsSendQueue::Sending>& sendings) {
  std::string out;
  for (const auto& s : sendings) out += (out.empty() ? "" : " ") + (s.item.subject + ":" + s.item.data).toStdString();
  return out;
}

TEST(NatsSendQueue, SendsTheOldestOfEachSubjectAtOnceAndTheNextOnlyAfterItsAcknowledgement) {
  kteNatsSendQueue q(100, 10);
  for (const char* d : {"1", "2", "3"}) q.push(item("obs.A", d));
  q.push(item("obs.B", "1"));
  q.push(item("obs.C", "1"));
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  auto first = q.take(deadline);
  EXPECT_EQ(carried(first), "obs.A:1 obs.B:1 obs.C:1");
  EXPECT_EQ(q.inFlight(), 3);
  EXPECT_TRUE(q.take(deadline).empty()) << "A's next waits for its first";
  ASSERT_TRUE(q.acknowledged(first[1].number));  // B's, out of order
  EXPECT_TRUE(q.take(deadline).empty());
  ASSERT_TRUE(q.acknowledged(first[0].number));
  auto second = q.take(deadline);
  EXPECT_EQ(carried(second), "obs.A:2");
  EXPECT_FALSE(q.acknowledged(first[0].number)) << "an answer counts once";
  EXPECT_EQ(q.size(), 3);
}

TEST(NatsSendQueue, AFailedOrLateSendingGoesAgainBeforeTheLaterMessagesOfItsSubject) {
  struct Case {
    const char* name;
    bool late;  // not answered by its deadline, else refused
  };
  for (const Case c : {Case{"refused", false}, Case{"late", true}}) {
    SCOPED_TRACE(c.name);
    kteNatsSendQueue q(100, 10);
    q.push(item("obs.A", "1"));
    q.push(item("obs.A", "2"));
    q.push(item("obs.B", "1"));
    const auto now = Clock::now();
    auto first = q.take(now + std::chrono::seconds(1));
    ASSERT_EQ(carried(first), "obs.A:1 obs.B:1");
    EXPECT_EQ(q.nextDeadline(), now + std::chrono::seconds(1));
    if (c.late) {
      EXPECT_EQ(q.expire(now + std::chrono::milliseconds(999)), 0);
      EXPECT_EQ(q.expire(now + std::chrono::seconds(1)), 2);
    } else {
      EXPECT_TRUE(q.failed(first[0].number));
    }
    auto again = q.take(now + std::chrono::seconds(2));
    EXPECT_EQ(carried(again), c.late ? "obs.A:1 obs.B:1" : "obs.A:1");
    // The answer to the first sending comes after all: it no longer counts, the new one does.
    EXPECT_FALSE(q.acknowledged(first[0].number));
    EXPECT_TRUE(q.acknowledged(again[0].number));
    EXPECT_EQ(carried(q.take(now + std::chrono::seconds(2))), "obs.A:2");
  }
}

TEST(NatsSendQueue, TheWindowBoundsTheSendingsUnderWay) {
  kteNatsSendQueue q(100, 2);
  for (const char* s : {"obs.A", "obs.B", "obs.C", "obs.D"}) q.push(item(s, "1"));
  auto first = q.take(Clock::now() + std::chrono::seconds(1));
  EXPECT_EQ(carried(first), "obs.A:1 obs.B:1");
  EXPECT_TRUE(q.take(Clock::now()).empty());
  q.acknowledged(first[1].number);
  EXPECT_EQ(carried(q.take(Clock::now())), "obs.C:1");
}

TEST(NatsSendQueue, AFullQueueDropsItsOldestEvenUnderWayAndForgetsItsSending) {
  kteNatsSendQueue q(2, 10);
  EXPECT_FALSE(q.push(item("obs.A", "1")));
  EXPECT_FALSE(q.push(item("obs.A", "2")));
  auto first = q.take(Clock::now() + std::chrono::seconds(1));
  ASSERT_EQ(carried(first), "obs.A:1");
  EXPECT_TRUE(q.push(item("obs.A", "3")));
  EXPECT_EQ(q.size(), 2);
  EXPECT_EQ(q.inFlight(), 0);
  EXPECT_FALSE(q.acknowledged(first[0].number)) << "its late answer takes nothing else along";
  EXPECT_EQ(carried(q.take(Clock::now())), "obs.A:2");
  EXPECT_NE(q.nextDeadline(), Clock::time_point::max());
  q.clear();
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.nextDeadline(), Clock::time_point::max());
}

// A station's information goes in the order of its observations: while it travels or waits to
// go again, the station's next epoch waits too; other stations go on.
TEST(NatsSendQueue, AMessageOfAnotherSubjectKeepsItsPlaceInTheOrderItNames) {
  kteNatsSendQueue q(100, 10);
  q.push(item("station.A", "info", "obs.A"));
  q.push(item("obs.A", "1"));
  q.push(item("obs.B", "1"));
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  auto first = q.take(deadline);
  EXPECT_EQ(carried(first), "station.A:info obs.B:1");
  ASSERT_TRUE(q.failed(first[0].number));
  EXPECT_EQ(carried(q.take(deadline)), "station.A:info");
  EXPECT_EQ(q.inFlight(), 2);
}

}  // namespace
