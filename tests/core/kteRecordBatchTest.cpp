// A batch carries the records of one read across threads: the copies a queued call makes share
// them, one receiver takes them in their order, and records nobody took go with the last copy
// (the suite runs under the leak checker, which would name them otherwise).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <memory>
#include <thread>
#include <vector>

#include "kteRecordBatch.h"

namespace {

kteRecordBatch batchOf(std::initializer_list<int> satellites) {
  kteRecordBatch batch;
  batch.reserve(int(satellites.size()));
  for (int sat : satellites) {
    Observation obs;
    obs.satNum = sat;
    obs.received.resize(2);  // memory of its own, for the leak checker to see
    batch.append(std::move(obs));
  }
  return batch;
}

class Sender : public QObject {
  Q_OBJECT
 signals:
  void records(kteRecordBatch batch);
};

TEST(RecordBatch, OneTakerGetsTheRecordsInOrderAndEveryCopyIsEmptyAfterwards) {
  kteRecordBatch sent = batchOf({5, 3, 9});
  kteRecordBatch queued = sent;  // the copy a queued call keeps
  EXPECT_EQ(queued.size(), 3);
  EXPECT_EQ(queued.at(1).satNum, 3);
  const std::vector<Observation> taken = queued.take();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].satNum, 5);
  EXPECT_EQ(taken[1].satNum, 3);
  EXPECT_EQ(taken[2].satNum, 9);
  EXPECT_TRUE(sent.isEmpty());
  EXPECT_TRUE(sent.take().empty());  // a second taker gets nothing: no record is freed twice
}

TEST(RecordBatch, AHandedOverListIsTakenWithoutACopyAndLeftWithoutRoom) {
  std::vector<Observation> list(4);
  for (int i = 0; i < 4; ++i) list[size_t(i)].satNum = 10 + i;
  const Observation* storage = list.data();
  kteRecordBatch batch(std::move(list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.capacity(), 0u);  // the stream keeps no room between reads
  ASSERT_EQ(batch.size(), 4);
  EXPECT_EQ(&batch.at(0), storage);
  EXPECT_EQ(batch.take()[3].satNum, 13);
  std::vector<Observation> none;
  none.reserve(8);
  EXPECT_TRUE(kteRecordBatch(std::move(none)).isEmpty());
  EXPECT_EQ(none.capacity(), 0u);
}

TEST(RecordBatch, RecordsNobodyTookAreFreedWithTheLastCopy) {
  { kteRecordBatch untaken = batchOf({1, 2}); }
  // Queued from another thread to a receiver that goes before the call reaches it: the event
  // and its batch are dropped with the receiver.
  Sender sender;
  auto receiver = std::make_unique<QObject>();
  int calls = 0;
  QObject::connect(
      &sender, &Sender::records, receiver.get(), [&calls](kteRecordBatch) { ++calls; }, Qt::QueuedConnection);
  std::thread([&sender] { emit sender.records(batchOf({7, 8, 9})); }).join();
  receiver.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(calls, 0);
}

}  // namespace

#include "kteRecordBatchTest.moc"
