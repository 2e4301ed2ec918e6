// The stop of a stream thread reaches it wherever it blocks: a wait ends at once when the thread's
// flag is raised and woken, within the backstop when the wake is missed, and in a thread without
// an event dispatcher within a slice. Otherwise each wait ends on its event (true) or at its
// time-out (false), bound or not.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "kteStop.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The waits under test are given this long; one that ends within a few seconds ended for another
// reason than its time-out.
constexpr int longWaitMs = 30000;
// How long the test waits for something that should happen at once.
constexpr int seenWithinMs = 10000;
// A time-out short enough to wait for.
constexpr int shortWaitMs = 300;
// More than the lines of a loopback connection hold when the far end never reads, so that the
// writer is left with bytes to write.
constexpr int moreThanTheLineHolds = 64 << 20;

// A loopback listener that never accepts. Free, connections complete and then hear nothing and
// read nothing; full, its accept queue is full and the kernel drops every further handshake, so a
// connect hangs as to a host that does not answer, without a packet leaving the machine.
class Listener {
 public:
  enum Queue { Free, Full };

  explicit Listener(Queue queue) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), len) != 0 ||
        ::listen(fd, queue == Full ? 1 : 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
      ADD_FAILURE() << "no loopback listener";
      return;
    }
    while (queue == Full && queued() <= queueLimit()) {
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      fillers.push_back(filler);
      ::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      if (!QTest::qWaitFor([&] { return queued() == fillers.size(); }, seenWithinMs)) {
        ADD_FAILURE() << "the listener's queue does not fill";
        return;
      }
    }
  }
  ~Listener() {
    for (int filler : fillers) {
      ::close(filler);
    }
    ::close(fd);
  }
  quint16 port() const { return ntohs(address.sin_port); }

 private:
  // For a listening socket the kernel reports the connections waiting in its accept queue and the
  // queue's limit; one more than the limit fit before it drops handshakes.
  tcp_info info() const {
    tcp_info i{};
    socklen_t len = sizeof i;
    ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &i, &len);
    return i;
  }
  size_t queued() const { return info().tcpi_unacked; }
  size_t queueLimit() const { return info().tcpi_sacked; }

  int fd = -1;
  sockaddr_in address{};
  std::vector<int> fillers;
};

// The far end that answers: accepts in the test's thread, reads and drops whatever comes, and
// sends when told.
class Peer {
 public:
  Peer() {
    server.listen(QHostAddress::LocalHost);
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->readAll(); });
        accepted = s;
      }
    });
  }
  quint16 port() const { return server.serverPort(); }
  bool send(const QByteArray& bytes) {
    if (!QTest::qWaitFor([this] { return accepted != nullptr; }, seenWithinMs)) {
      return false;
    }
    accepted->write(bytes);
    return accepted->flush();
  }

 private:
  QTcpServer server;
  QTcpSocket* accepted = nullptr;
};

enum class ThreadKind {
  Bound,                   // a look-up thread: bound to its flag, in the toolkit's dispatcher
  BoundWithoutDispatcher,  // bound, but started outside the toolkit: the sliced waits
  Unbound,                 // the toolkit's waits, cut into slices; no flag applies
};

// One wait in a thread of its own, reached as a stream thread reaches it: the socket made in the
// waiting thread, the wait announced just before it blocks.
class Waiter {
 public:
  using Body = std::function<bool(Waiter&)>;

  Waiter(ThreadKind kind, Body body) {
    auto run = [this, kind, body] {
      if (kind != ThreadKind::Unbound) {
        kteStop::bind(&flag);
      }
      const bool r = body(*this);
      endedAt = Clock::now();
      result = r;
      done.store(true, std::memory_order_release);
      kteStop::unbind();
    };
    if (kind == ThreadKind::BoundWithoutDispatcher) {
      plain = std::thread(run);
    } else {
      toolkit.reset(QThread::create(run));
      toolkit->start();
    }
  }
  ~Waiter() {
    raise(true);
    if (plain.joinable()) {
      plain.join();
    }
    if (toolkit) {
      toolkit->wait();
    }
  }

  // Called by the body in the waiting thread, right before the wait under test.
  void begins() {
    beganAt = Clock::now();
    tid.store(int(::syscall(SYS_gettid)), std::memory_order_release);
  }
  // The wait has begun and its thread sleeps in the kernel; a stop raised now finds it asleep.
  bool asleep() const {
    const int t = tid.load(std::memory_order_acquire);
    if (t == 0) {
      return false;
    }
    QFile stat(QString("/proc/self/task/%1/stat").arg(t));
    if (!stat.open(QIODevice::ReadOnly)) {
      return false;
    }
    const QByteArray line = stat.readAll();
    const qsizetype name = line.lastIndexOf(')');
    return name >= 0 && line.mid(name + 2, 1) == "S";
  }
  // Raises the flag, and wakes the thread as a stream thread's stop() does if asked; returns the
  // moment it was raised.
  Clock::time_point raise(bool wake) {
    const Clock::time_point at = Clock::now();
    flag = true;
    if (wake) {
      kteStop::wake(&flag);
    }
    return at;
  }
  // Raises the flag only, for a caller that wakes many threads at once.
  const std::atomic<bool>* raiseUnwoken() {
    flag = true;
    return &flag;
  }
  bool ended() const { return done.load(std::memory_order_acquire); }
  bool returned() const { return result; }
  Clock::time_point end() const { return endedAt; }
  Clock::duration waited() const { return endedAt - beganAt; }

 private:
  std::atomic<bool> flag{false};
  std::atomic<int> tid{0};
  std::atomic<bool> done{false};
  Clock::time_point beganAt;
  Clock::time_point endedAt;
  bool result = false;
  std::thread plain;
  std::unique_ptr<QThread> toolkit;
};

enum class Wait { ReadyRead, Sleep, Connect, BytesWritten };

const char* name(Wait w) {
  switch (w) {
    case Wait::ReadyRead:
      return "ReadyRead";
    case Wait::Sleep:
      return "Sleep";
    case Wait::Connect:
      return "Connect";
    case Wait::BytesWritten:
      return "BytesWritten";
  }
  return "?";
}

// The wait as the stream thread makes it, towards the far end at port.
Waiter::Body body(Wait wait, quint16 port, int ms) {
  switch (wait) {
    case Wait::ReadyRead:
      return [port, ms](Waiter& w) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(seenWithinMs)) {
          return false;
        }
        w.begins();
        return kteStop::waitForReadyRead(socket, ms);
      };
    case Wait::Sleep:
      return [ms](Waiter& w) {
        w.begins();
        return kteStop::sleep(ms);
      };
    case Wait::Connect:
      return [port, ms](Waiter& w) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        w.begins();
        return kteStop::waitForConnected(socket, ms);
      };
    case Wait::BytesWritten:
      return [port, ms](Waiter& w) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(seenWithinMs)) {
          return false;
        }
        socket.write(QByteArray(moreThanTheLineHolds, 'x'));
        w.begins();
        return kteStop::waitForBytesWritten(socket, ms);
      };
  }
  return Waiter::Body();
}

// How the stop comes.
enum class Stop {
  Woken,    // flag and wake, as kteStream::stop: seen at once, before the backstop could
  Unwoken,  // the flag alone: seen within the backstop
  Sliced,   // flag and wake in a thread without a dispatcher, which only its slices notice
};

struct StopCase {
  Wait wait;
  Stop stop;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << name(c.wait) << (c.stop == Stop::Woken ? "Woken" : c.stop == Stop::Unwoken ? "Unwoken" : "Sliced");
}

class StopEndsTheWait : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopEndsTheWait, LongBeforeItsTimeOut) {
  const StopCase& c = GetParam();
  // Nothing ever comes: a connection that hears nothing and reads nothing, or a connect that
  // never completes.
  Listener silent(c.wait == Wait::Connect ? Listener::Full : Listener::Free);
  Waiter w(c.stop == Stop::Sliced ? ThreadKind::BoundWithoutDispatcher : ThreadKind::Bound,
           body(c.wait, silent.port(), longWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.asleep(); }, seenWithinMs)) << "the wait never began";
  ASSERT_FALSE(w.ended()) << "the wait ended by itself";

  const Clock::time_point raised = w.raise(c.stop != Stop::Unwoken);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.ended(); }, seenWithinMs)) << "the stop did not end the wait";
  EXPECT_FALSE(w.returned());
  if (c.stop == Stop::Unwoken) {
    EXPECT_LT(w.end() - raised, milliseconds(kteStop::backstopMs + 2000));
  } else {
    // Ended before the backstop could first have ended it: the wake (or a slice) did.
    EXPECT_LT(w.waited(), milliseconds(kteStop::backstopMs));
  }
}

// The sliced waitForBytesWritten is the toolkit's, which any progress satisfies: there a line
// that is merely full does not hold it, so it is left out of the sliced cases.
INSTANTIATE_TEST_SUITE_P(Waits, StopEndsTheWait,
                         ::testing::Values(StopCase{Wait::ReadyRead, Stop::Woken}, StopCase{Wait::Sleep, Stop::Woken},
                                           StopCase{Wait::Connect, Stop::Woken},
                                           StopCase{Wait::BytesWritten, Stop::Woken},
                                           StopCase{Wait::ReadyRead, Stop::Unwoken},
                                           StopCase{Wait::Sleep, Stop::Unwoken}, StopCase{Wait::Connect, Stop::Unwoken},
                                           StopCase{Wait::BytesWritten, Stop::Unwoken},
                                           StopCase{Wait::ReadyRead, Stop::Sliced}, StopCase{Wait::Sleep, Stop::Sliced},
                                           StopCase{Wait::Connect, Stop::Sliced}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           std::ostringstream os;
                           PrintTo(info.param, &os);
                           return os.str();
                         });

struct OutcomeCase {
  Wait wait;
  ThreadKind thread;
  bool event;  // the awaited thing happens; else the wait runs into its time-out
};

void PrintTo(const OutcomeCase& c, std::ostream* os) {
  *os << name(c.wait) << (c.thread == ThreadKind::Bound ? "Bound" : "Unbound") << (c.event ? "Event" : "TimeOut");
}

class WaitOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(WaitOutcome, TrueOnTheEventFalseAtTheTimeOut) {
  const OutcomeCase& c = GetParam();
  Peer peer;
  Listener silent(c.wait == Wait::Connect ? Listener::Full : Listener::Free);
  // A sleep has no event: its time running out is what it waits for.
  const int ms = c.event && c.wait != Wait::Sleep ? longWaitMs : shortWaitMs;
  Waiter w(c.thread, body(c.wait, c.event ? peer.port() : silent.port(), ms));
  if (c.event && c.wait == Wait::ReadyRead) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.asleep(); }, seenWithinMs)) << "the wait never began";
    ASSERT_TRUE(peer.send("$"));
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.ended(); }, seenWithinMs));
  const bool expected = c.event || c.wait == Wait::Sleep;
  EXPECT_EQ(w.returned(), expected);
  if (ms == shortWaitMs) {
    EXPECT_GE(w.waited(), milliseconds(shortWaitMs)) << "ended before its time";
  }
}

INSTANTIATE_TEST_SUITE_P(Waits, WaitOutcome,
                         ::testing::Values(OutcomeCase{Wait::ReadyRead, ThreadKind::Bound, true},
                                           OutcomeCase{Wait::ReadyRead, ThreadKind::Bound, false},
                                           OutcomeCase{Wait::ReadyRead, ThreadKind::Unbound, true},
                                           OutcomeCase{Wait::ReadyRead, ThreadKind::Unbound, false},
                                           OutcomeCase{Wait::Connect, ThreadKind::Bound, true},
                                           OutcomeCase{Wait::Connect, ThreadKind::Bound, false},
                                           OutcomeCase{Wait::Connect, ThreadKind::Unbound, true},
                                           OutcomeCase{Wait::Connect, ThreadKind::Unbound, false},
                                           OutcomeCase{Wait::Sleep, ThreadKind::Bound, true},
                                           OutcomeCase{Wait::Sleep, ThreadKind::Unbound, true},
                                           // Bound, the wait holds until all of it is out (above: why not sliced).
                                           OutcomeCase{Wait::BytesWritten, ThreadKind::Bound, true},
                                           OutcomeCase{Wait::BytesWritten, ThreadKind::Bound, false}),
                         [](const ::testing::TestParamInfo<OutcomeCase>& info) {
                           std::ostringstream os;
                           PrintTo(info.param, &os);
                           return os.str();
                         });

// Stopping every stream at once (the end of the program): each sleeping thread is woken, in every
// shard of the stop table, while flags no thread is bound to are passed over. The woken threads
// unbind, which waits for the locks the waking holds: a waking that kept them would hang here.
TEST(StopAll, WakesEveryBoundThread) {
  constexpr int threads = 48;
  std::vector<std::unique_ptr<Waiter>> waiters;
  for (int i = 0; i < threads; ++i) {
    waiters.push_back(std::make_unique<Waiter>(ThreadKind::Bound, body(Wait::Sleep, 0, longWaitMs)));
  }
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return std::all_of(waiters.begin(), waiters.end(), [](const auto& w) { return w->asleep(); }); },
      seenWithinMs))
      << "not every wait began";

  std::atomic<bool> neverBound{true};
  std::vector<const std::atomic<bool>*> flags{&neverBound};
  for (const auto& w : waiters) {
    flags.push_back(w->raiseUnwoken());
  }
  kteStop::wakeAll(flags);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return std::all_of(waiters.begin(), waiters.end(), [](const auto& w) { return w->ended(); }); },
      seenWithinMs))
      << "a stop did not end its wait";
  for (const auto& w : waiters) {
    EXPECT_FALSE(w->returned());
    EXPECT_LT(w->waited(), milliseconds(kteStop::backstopMs)) << "ended by the backstop, not woken";
  }
}

// A binding ends with its thread: a stop raised later, as a stream thread's destructor raises it
// after its run, finds nothing to wake. Disabled while kteStop keeps a thread's dispatcher after
// the thread ended without unbind: wake() then calls the deleted dispatcher (the sanitizer build
// reports a heap-use-after-free in kteStop::wake).
TEST(StopBinding, EndsWithItsThread) {
  std::atomic<bool> flag{false};
  std::unique_ptr<QThread> thread(QThread::create([&flag] { kteStop::bind(&flag); }));
  thread->start();
  ASSERT_TRUE(thread->wait(seenWithinMs));
  thread.reset();
  flag = true;
  kteStop::wake(&flag);
}

}  // namespace
