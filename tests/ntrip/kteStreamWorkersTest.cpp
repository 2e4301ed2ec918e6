// Streams on a small pool of workers: many sockets per worker, none held up by another stream's
// slow work, and all of them ended at once when the pool goes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <vector>

#include "kteResourceLimits.h"
#include "kteSourceTable.h"
#include "kteStream.h"
#include "kteStreamHarness.h"
#include "kteStreamWorkers.h"
#include "kteTestCaster.h"

namespace {

// Streams of one pool with the bytes each has read, counted in the test's thread.
struct Streams : QObject {
  void add(const QUrl& url) {
    auto stream = std::make_unique<kteStream>(url, "RTCM_3.0", "50.09", "8.66", "no", int(all.size()));
    stream->setTimeOut(5000);
    stream->setPauseUnitMs(10);
    connect(stream.get(), &kteStream::newBytes, this, [this](QByteArray staID, double n) { bytes[staID] += n; });
    connect(stream.get(), &kteStream::newMessage, this, [this](QByteArray msg) { messages.append(msg); });
    all.push_back(std::move(stream));
  }
  // count streams of the caster's endless default reply, named prefix0, prefix1, ..., started on
  // the pool.
  void startMany(kteTestCaster& caster, const QString& prefix, int count, kteStreamWorkers& pool) {
    caster.setDefaultReply(kteTestCasterReply::stream(QByteArray(64, 'x'), 16, 20, true));
    for (int i = 0; i < count; ++i) add(QUrl(caster.entryUrl(prefix + QString::number(i))));
    for (auto& stream : all) stream->start(pool);
  }
  int streaming() const {
    int n = 0;
    for (const auto& [staID, count] : bytes) n += count > 0 ? 1 : 0;
    return n;
  }
  std::vector<std::unique_ptr<kteStream>> all;
  std::map<QByteArray, double> bytes;
  QList<QByteArray> messages;
};

TEST(StreamWorkers, ManyStreamsShareTwoWorkersAndAllEndWhenThePoolGoes) {
  kteTestCaster caster;
  Streams streams;
  constexpr int count = 40;
  auto pool = std::make_unique<kteStreamWorkers>(2);
  streams.startMany(caster, "S", count, *pool);
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return streams.streaming() == count; }, 20000))
      << streams.streaming() << " of " << count << " streaming";
  EXPECT_EQ(pool->count(), 2);
  EXPECT_EQ(pool->running(), 2);
  ASSERT_EQ(caster.openConnections(), count);
  for (const auto& stream : streams.all) EXPECT_FALSE(stream->hasEnded());

  pool.reset();
  for (const auto& stream : streams.all) EXPECT_TRUE(stream->hasEnded()) << stream->staID().constData();
  EXPECT_TRUE(kteTestCaster::waitFor([&] { return caster.openConnections() == 0; }, 5000));
  // A stream ended by its pool says nothing of it and is deleted without waiting.
  for (const QByteArray& msg : streams.messages) EXPECT_FALSE(msg.contains("reconnecting")) << msg.constData();
  streams.all.clear();
}

// Left to choose, the pool fills a worker before it starts the next: nearly idle streams spread
// thin would each cost a wake of their own.
TEST(StreamWorkers, ByDefaultEachWorkerIsFilledBeforeTheNextStarts) {
  kteTestCaster caster;
  Streams streams;
  constexpr int count = 8;
  auto pool = std::make_unique<kteStreamWorkers>(0, 5);
  streams.startMany(caster, "F", count, *pool);
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return streams.streaming() == count; }, 20000));
  if (pool->count() == 1) {
    EXPECT_EQ(pool->streamsOn(0), count);  // a machine of one core
  } else {
    EXPECT_EQ(pool->running(), 2);
    EXPECT_EQ(pool->streamsOn(0), 5);
    EXPECT_EQ(pool->streamsOn(1), 3);
  }
  pool.reset();
  for (const auto& stream : streams.all) EXPECT_TRUE(stream->hasEnded());
  streams.all.clear();
}

TEST(StreamWorkers, ARefusedAccountsTableLookUpDoesNotHoldUpTheOtherStreamsOfItsWorker) {
  kteSourceTable::clearCache();
  kteTestCaster caster;
  caster.setReply("/REFUSED", kteTestCasterReply::answer("HTTP/1.0 401 Unauthorized\r\n"));
  // The table never comes: the look-up of the registration page hangs until the stop.
  caster.setReply("/", kteTestCasterReply::silence());
  caster.setDefaultReply(kteTestCasterReply::stream(QByteArray(64, 'x'), 16, 20, true));
  Streams streams;
  streams.add(QUrl(caster.entryUrl("REFUSED")));
  streams.add(QUrl(caster.entryUrl("FINE")));
  auto pool = std::make_unique<kteStreamWorkers>(1);
  streams.all[0]->start(*pool);
  ASSERT_TRUE(caster.waitForConnections("/", 1, 5000));
  streams.all[1]->start(*pool);
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return streams.bytes["FINE"] >= 256; }, 10000));
  EXPECT_FALSE(streams.all[0]->hasEnded());

  // Its stop ends the look-up at once; the other stream goes on.
  streams.all[0]->stop();
  EXPECT_TRUE(streams.all[0]->waitEnded(3000));
  const double before = streams.bytes["FINE"];
  EXPECT_TRUE(kteTestCaster::waitFor([&] { return streams.bytes["FINE"] > before; }, 5000));
  EXPECT_FALSE(streams.all[1]->hasEnded());
  pool.reset();
  streams.all.clear();
}

}  // namespace

namespace {

// The lowest descriptor number free: a limit of it leaves no room for one more.
int lowestFreeDescriptor() {
  const int fd = ::dup(0);
  ::close(fd);
  return fd;
}

TEST(StreamWorkers, AStreamWithoutADescriptorForItsSocketWaitsVisiblyAndStartsOnceOneIsFree) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own check of an object's memory needs a descriptor, which this test takes
  // away from the whole process: it reports every object as invalid. The plain build runs it.
  GTEST_SKIP() << "needs every descriptor of the process, which the sanitizers' checks use too";
#endif
  kteTestCaster caster;
  caster.setDefaultReply(kteTestCasterReply::stream(QByteArray(64, 'x'), 16, 20, true));
  Streams streams;
  streams.add(QUrl(caster.entryUrl("FIRST")));
  streams.add(QUrl(caster.entryUrl("LATE")));
  kteStreamWorkers pool(1);
  streams.all[0]->start(pool);
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return streams.bytes["FIRST"] > 0; }, 10000));

  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  // Not one descriptor more: the next socket cannot be made.
  rlimit tight = before;
  tight.rlim_cur = rlim_t(lowestFreeDescriptor());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // The line names the limit in force.
  const QByteArray waitLine = "LATE: " + kteResourceLimits::descriptorWaitLine();
  // Placed directly, past the start line's own check of the reserve.
  ASSERT_TRUE(pool.place(streams.all[1].get()));
  const bool said = kteTestCaster::waitFor([&] { return streams.messages.contains(waitLine); }, 5000);
  const kteStreamStatus::Snapshot waiting = streams.all[1]->status()->snapshot();
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_TRUE(said) << streams.messages.join('\n').constData();
  EXPECT_EQ(waiting.state, kteStreamStatus::State::waitingForResources);
  EXPECT_EQ(waiting.reason, "no file descriptor free");

  ASSERT_TRUE(kteTestCaster::waitFor([&] { return streams.bytes["LATE"] > 0; }, 10000));
  EXPECT_EQ(streams.messages.count("LATE: Descriptors free again, stream started"), 1);
  EXPECT_EQ(streams.messages.count(waitLine), 1);
  // Waiting for a descriptor is no fault of the caster: no pause was taken for it.
  EXPECT_TRUE(streams.all[1]->pausesTaken().isEmpty());
  EXPECT_TRUE(streams.bytes["FIRST"] > 0);
}

}  // namespace
