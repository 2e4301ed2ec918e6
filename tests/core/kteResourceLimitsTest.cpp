// Stream threads start only while descriptors are free, wait in line otherwise, and start in
// order once the process may open more; a thread deleted while it waits leaves the line.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QThread>
#include <memory>

#include "kteResourceLimits.h"
#include "kteTestCaster.h"

namespace {

class Idle : public QThread {
  void run() override {}
};

// Started as a stream is: through the line, which tries start() again while it fails.
void startInLine(Idle* thread, std::function<void(const QByteArray&)> log,
                 std::function<void(const QByteArray&)> waiting = nullptr) {
  kteResourceLimits::startWhenFree(
      thread,
      [thread] {
        thread->start();
        return thread->isRunning() || thread->isFinished();
      },
      std::move(log), std::move(waiting));
}

// Descriptors open with a number below limit (the limit bounds numbers, and a test runner may
// hand down a high one), less the one the listing itself holds open.
long openBelow(long limit) {
  long n = -1;
  for (const QString& name : QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
    n += name.toLong() < limit ? 1 : 0;
  }
  return n;
}

// Holds this process to `spare` descriptors above those open now, and gives the old limit back.
class TightLimit {
 public:
  explicit TightLimit(long spare) {
    ::getrlimit(RLIMIT_NOFILE, &before);
    rlimit tight = before;
    long limit = spare;
    for (int i = 0; i < 10 && openBelow(limit) + spare != limit; ++i) limit = openBelow(limit) + spare;
    tight.rlim_cur = rlim_t(limit);
    ok = ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
  }
  ~TightLimit() { release(); }
  void release() { ::setrlimit(RLIMIT_NOFILE, &before); }
  bool ok = false;

 private:
  rlimit before{};
};

TEST(ResourceLimits, SoftLimitIsRaisedToTheHardOne) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max < 128) GTEST_SKIP() << "no usable hard limit";
  rlimit low = limit;
  low.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  EXPECT_EQ(kteResourceLimits::raiseDescriptorLimit(), long(limit.rlim_max));
  EXPECT_EQ(kteResourceLimits::descriptorLimit(), long(limit.rlim_max));
}

TEST(ResourceLimits, FreeDescriptorsAreCountedExactly) {
  TightLimit limit(20);
  ASSERT_TRUE(limit.ok);
  EXPECT_TRUE(kteResourceLimits::descriptorsFree(10));
  EXPECT_TRUE(kteResourceLimits::descriptorsFree(20));
  EXPECT_FALSE(kteResourceLimits::descriptorsFree(21));
  // The count opened nothing it kept.
  EXPECT_TRUE(kteResourceLimits::descriptorsFree(20));
}

TEST(ResourceLimits, ThreadsWaitInLineAndStartInOrderOnceDescriptorsAreFree) {
  // Each thread's lines carry its number.
  QList<QByteArray> log;
  std::vector<std::unique_ptr<Idle>> threads;
  for (int i = 0; i < 3; ++i) threads.push_back(std::make_unique<Idle>());

  TightLimit limit(kteResourceLimits::reservedDescriptors / 2);
  ASSERT_TRUE(limit.ok);
  QList<QByteArray> states;  // what each stream's state says it waits for
  for (int i = 0; i < 3; ++i) {
    startInLine(
        threads[size_t(i)].get(), [&log, i](const QByteArray& msg) { log << QByteArray::number(i) + " " + msg; },
        [&states](const QByteArray& lack) { states << lack; });
  }
  EXPECT_EQ(kteResourceLimits::threadsWaiting(), 3);
  EXPECT_EQ(states, QList<QByteArray>(3, "no file descriptor free"));
  ASSERT_EQ(log.size(), 3);
  EXPECT_TRUE(log[0].startsWith("0 No file descriptor free for this stream (the process may open ")) << log[0].data();
  for (auto& thread : threads) EXPECT_FALSE(thread->isRunning() || thread->isFinished());

  // Descriptors free again: the line starts, in order, within its retry.
  limit.release();
  ASSERT_TRUE(
      kteTestCaster::waitFor([] { return kteResourceLimits::threadsWaiting() == 0; }, 10 * kteResourceLimits::retryMs));
  for (auto& thread : threads) EXPECT_TRUE(thread->wait(5000));
  EXPECT_EQ(log.mid(3),
            (QList<QByteArray>{"0 Descriptors free again, stream started", "1 Descriptors free again, stream started",
                               "2 Descriptors free again, stream started"}));
}

TEST(ResourceLimits, ThreadDeletedWhileWaitingLeavesTheLine) {
  auto gone = std::make_unique<Idle>();
  Idle stays;
  int started = 0;
  QObject::connect(
      &stays, &QThread::started, &stays, [&started] { ++started; }, Qt::DirectConnection);
  TightLimit limit(kteResourceLimits::reservedDescriptors / 2);
  ASSERT_TRUE(limit.ok);
  startInLine(gone.get(), [](const QByteArray&) {});
  startInLine(&stays, [](const QByteArray&) {});
  EXPECT_EQ(kteResourceLimits::threadsWaiting(), 2);
  gone.reset();
  EXPECT_EQ(kteResourceLimits::threadsWaiting(), 1);
  limit.release();
  ASSERT_TRUE(
      kteTestCaster::waitFor([] { return kteResourceLimits::threadsWaiting() == 0; }, 10 * kteResourceLimits::retryMs));
  EXPECT_TRUE(stays.wait(5000));
  EXPECT_EQ(started, 1);
}

TEST(ResourceLimits, WithDescriptorsToSpareAThreadStartsAtOnce) {
  Idle thread;
  QList<QByteArray> log;
  startInLine(&thread, [&log](const QByteArray& msg) { log << msg; });
  EXPECT_TRUE(thread.isRunning() || thread.isFinished());
  EXPECT_TRUE(thread.wait(5000));
  EXPECT_TRUE(log.isEmpty());
}

}  // namespace
