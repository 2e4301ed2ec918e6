// The stream threads' event dispatcher serves what a stream thread does (sockets, timers, posted
// events, wakes from other threads) without a descriptor of its own, and never loses a wake.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kteStreamDispatcher.h"
#include "kteWorkerDispatcher.h"

namespace {

// How long the test waits for something that should happen at once.
constexpr int seenWithinMs = 10000;

// The dispatchers under test: a stream thread's own (no descriptor, woken by a signal) and a
// stream worker's (epoll).
enum class Kind { stream, worker };
// What the runners of the test under way install.
Kind runnerKind = Kind::stream;

// A thread that runs body in the dispatcher under test.
class Runner : public QThread {
 public:
  explicit Runner(std::function<void()> body) : body(std::move(body)) {
    if (runnerKind == Kind::worker) {
      setEventDispatcher(new kteWorkerDispatcher);
    } else {
      setEventDispatcher(new kteStreamDispatcher);
    }
  }
  ~Runner() override { wait(); }
  QAbstractEventDispatcher* dispatcher() const { return eventDispatcher(); }
  // Starts the thread and lets the main thread's events run until the body is done.
  bool runToEnd() {
    start();
    return QTest::qWaitFor([this] { return isFinished(); }, seenWithinMs);
  }

 protected:
  void run() override { body(); }

 private:
  std::function<void()> body;
};

// What every dispatcher of KTE serves alike, run for each.
class AnyDispatcher : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { runnerKind = GetParam(); }
  void TearDown() override { runnerKind = Kind::stream; }
};

int openDescriptors() { return int(QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size()); }

TEST(StreamDispatcher, HoldsNoDescriptorOfItsOwn) {
  // The toolkit's own thread, for comparison: it holds a wake-up descriptor while it runs.
  const auto descriptorsWhileRunning = [](QThread& thread, std::atomic<int>& seen) {
    QObject::connect(
        &thread, &QThread::started, &thread, [&seen] { seen = openDescriptors(); }, Qt::DirectConnection);
    thread.start();
    EXPECT_TRUE(thread.wait(seenWithinMs));
    return seen.load();
  };
  std::atomic<int> seenToolkit{0};
  QThread toolkit;
  QObject::connect(&toolkit, &QThread::started, &toolkit, &QThread::quit, Qt::DirectConnection);
  const int before = openDescriptors();
  EXPECT_EQ(descriptorsWhileRunning(toolkit, seenToolkit), before + 1);

  std::atomic<int> inside{0};
  Runner runner([&inside] {
    QTimer timer;
    QEventLoop loop;
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(1);
    loop.exec();
    inside = openDescriptors();
  });
  EXPECT_EQ(openDescriptors(), before);
  ASSERT_TRUE(runner.runToEnd());
  EXPECT_EQ(inside.load(), before);
  EXPECT_EQ(openDescriptors(), before);
}

TEST_P(AnyDispatcher, ServesALoopbackConnection) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  QByteArray heard;
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    QTcpSocket* peer = server.nextPendingConnection();
    peer->write("hello\n");
    QObject::connect(peer, &QTcpSocket::readyRead, [peer, &heard] { heard += peer->readAll(); });
  });
  const quint16 port = server.serverPort();
  QByteArray read;
  bool connected = false;
  Runner runner([&] {
    QTcpSocket socket;
    QEventLoop loop;
    QTimer giveUp;
    QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
      connected = true;
      socket.write("ok\n");
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
      read += socket.readAll();
      if (read.endsWith('\n')) loop.quit();
    });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    giveUp.start(seenWithinMs);
    socket.connectToHost(QHostAddress::LocalHost, port);
    loop.exec();
    // Bytes written after readyRead leave through the write notifier.
    while (socket.bytesToWrite() > 0 && socket.state() == QAbstractSocket::ConnectedState && giveUp.isActive()) {
      QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::WaitForMoreEvents);
    }
  });
  ASSERT_TRUE(runner.runToEnd());
  EXPECT_TRUE(connected);
  EXPECT_EQ(read, "hello\n");
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard == "ok\n"; }, seenWithinMs)) << heard.constData();
}

TEST_P(AnyDispatcher, TimersFireInOrderAndMayBeChangedFromTimerEvents) {
  std::vector<QByteArray> fired;
  Runner runner([&fired] {
    QEventLoop loop;
    QTimer late, early, middle, killed, repeating;
    for (QTimer* t : {&late, &early, &middle, &killed}) t->setSingleShot(true);
    QObject::connect(&late, &QTimer::timeout, [&] {
      fired.push_back("late");
      // A timer started from a timer event fires in a later round.
      QTimer::singleShot(5, &loop, [&] {
        fired.push_back("started from an event");
        loop.quit();
      });
    });
    QObject::connect(&early, &QTimer::timeout, [&] {
      fired.push_back("early");
      // Due as well by then, but stopped before its turn.
      killed.stop();
    });
    QObject::connect(&middle, &QTimer::timeout, [&] { fired.push_back("middle"); });
    QObject::connect(&killed, &QTimer::timeout, [&] { fired.push_back("killed"); });
    int repeats = 0;
    QObject::connect(&repeating, &QTimer::timeout, [&] {
      if (++repeats == 3) {
        fired.push_back("repeated 3 times");
        repeating.stop();
      }
    });
    // Both early and killed are due in the first round, early first.
    early.start(0);
    killed.start(0);
    late.start(90);
    middle.start(60);
    repeating.start(5);
    loop.exec();
  });
  ASSERT_TRUE(runner.runToEnd());
  const std::vector<QByteArray> expected{"early", "repeated 3 times", "middle", "late", "started from an event"};
  EXPECT_EQ(fired, expected);
}

TEST_P(AnyDispatcher, DeliversQueuedCallsAndDeferredDeletes) {
  std::atomic<bool> looping{false};
  QObject* receiver = nullptr;
  QPointer<QObject> doomed;
  QThread* inThread = nullptr;
  std::atomic<int> calls{0};
  Runner runner([&] {
    QObject here;
    receiver = &here;
    doomed = new QObject;
    inThread = QThread::currentThread();
    QTimer::singleShot(0, [&] { looping = true; });
    QEventLoop loop;
    loop.exec();
  });
  runner.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return looping.load(); }, seenWithinMs));
  // Sent from the main thread while the stream thread sleeps.
  for (int i = 0; i < 3; ++i) {
    QMetaObject::invokeMethod(
        receiver, [&] { ++calls; }, Qt::QueuedConnection);
  }
  QMetaObject::invokeMethod(
      receiver, [&] { doomed->deleteLater(); }, Qt::QueuedConnection);
  EXPECT_TRUE(QTest::qWaitFor([&] { return calls == 3 && doomed.isNull(); }, seenWithinMs));
  runner.quit();
  EXPECT_TRUE(runner.wait(seenWithinMs));
  EXPECT_EQ(inThread, &runner);
}

// Several notifiers on one descriptor are each told; one deleted by another's slot is not.
TEST_P(AnyDispatcher, NotifiersSharingADescriptor) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_EQ(::write(pair[1], "x", 1), 1);
  std::vector<QByteArray> told;
  Runner runner([&] {
    QSocketNotifier first(pair[0], QSocketNotifier::Read);
    QSocketNotifier second(pair[0], QSocketNotifier::Read);
    QSocketNotifier writable(pair[0], QSocketNotifier::Write);
    auto doomed = std::make_unique<QSocketNotifier>(pair[0], QSocketNotifier::Read);
    QObject::connect(&first, &QSocketNotifier::activated, [&] {
      told.push_back("first");
      doomed.reset();
    });
    QObject::connect(&second, &QSocketNotifier::activated, [&] { told.push_back("second"); });
    QObject::connect(&writable, &QSocketNotifier::activated, [&] { told.push_back("writable"); });
    QObject::connect(doomed.get(), &QSocketNotifier::activated, [&] { told.push_back("doomed"); });
    QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::WaitForMoreEvents);
  });
  ASSERT_TRUE(runner.runToEnd());
  ::close(pair[0]);
  ::close(pair[1]);
  const std::vector<QByteArray> expected{"first", "second", "writable"};
  EXPECT_EQ(told, expected);
}

// A sleep with nothing to wait for ends only through a wake from another thread: one that came
// before the thread started, one that ends a sleep under way, an interrupt.
enum class Wake { beforeStart, whileSleeping, interrupt };

class WakeUps : public ::testing::TestWithParam<Wake> {};

TEST_P(WakeUps, EndASleepWithoutEnd) {
  std::atomic<bool> blocking{false};
  std::atomic<bool> returned{false};
  Runner runner([&] {
    QObject::connect(QThread::currentThread()->eventDispatcher(), &QAbstractEventDispatcher::aboutToBlock,
                     [&] { blocking = true; });
    QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::WaitForMoreEvents);
    returned = true;
  });
  if (GetParam() == Wake::beforeStart) {
    runner.dispatcher()->wakeUp();
    ASSERT_TRUE(runner.runToEnd());
    // The wake was there before the sleep: no sleep began.
    EXPECT_FALSE(blocking.load());
    return;
  }
  runner.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return blocking.load(); }, seenWithinMs));
  EXPECT_FALSE(returned.load());
  if (GetParam() == Wake::interrupt) {
    runner.dispatcher()->interrupt();
  } else {
    runner.dispatcher()->wakeUp();
  }
  EXPECT_TRUE(runner.wait(seenWithinMs));
  EXPECT_TRUE(returned.load());
}

std::string wakeName(const ::testing::TestParamInfo<Wake>& info) {
  switch (info.param) {
    case Wake::beforeStart:
      return "BeforeStart";
    case Wake::whileSleeping:
      return "WhileSleeping";
    case Wake::interrupt:
      return "Interrupt";
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(StreamDispatcher, WakeUps,
                         ::testing::Values(Wake::beforeStart, Wake::whileSleeping, Wake::interrupt), wakeName);

// A thread that looks at a flag and then sleeps, woken each time right after the flag is raised:
// a wake lost between the look and the sleep would leave it asleep for good.
TEST_P(AnyDispatcher, NoWakeIsLostBetweenTheLookAndTheSleep) {
  constexpr int rounds = 3000;
  std::atomic<int> raised{0};
  std::mutex seenMutex;
  std::condition_variable seenChanged;
  int seen = 0;
  Runner runner([&] {
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    for (int i = 1; i <= rounds; ++i) {
      while (raised.load() < i) {
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
      }
      std::lock_guard<std::mutex> lock(seenMutex);
      seen = i;
      seenChanged.notify_one();
    }
  });
  runner.start();
  for (int i = 1; i <= rounds; ++i) {
    raised = i;
    runner.dispatcher()->wakeUp();
    std::unique_lock<std::mutex> lock(seenMutex);
    if (!seenChanged.wait_for(lock, std::chrono::milliseconds(seenWithinMs), [&] { return seen >= i; })) {
      // Left asleep: one more wake lets the thread end before the test fails.
      lock.unlock();
      for (int j = i; j <= rounds; ++j) {
        raised = j;
        runner.dispatcher()->wakeUp();
      }
      FAIL() << "the wake of round " << i << " was lost";
    }
  }
  EXPECT_TRUE(runner.wait(seenWithinMs));
}

// The wake signal stays blocked where it is not meant to arrive: in the stream thread outside its
// sleeps, and (having never been unblocked there) in every other thread.
TEST(StreamDispatcher, WakeSignalIsBlockedOutsideTheSleep) {
  const auto blockedHere = [] {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, kteStreamDispatcher::wakeSignal()) == 1;
  };
  bool blockedInStreamThread = false;
  Runner runner([&] {
    QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::AllEvents);
    blockedInStreamThread = blockedHere();
  });
  ASSERT_TRUE(runner.runToEnd());
  EXPECT_TRUE(blockedInStreamThread);
  EXPECT_FALSE(blockedHere());
  sigset_t pending;
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, kteStreamDispatcher::wakeSignal()), 0);
}

INSTANTIATE_TEST_SUITE_P(Dispatchers, AnyDispatcher, ::testing::Values(Kind::stream, Kind::worker),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param == Kind::worker ? "Worker" : "Stream");
                         });

}  // namespace
