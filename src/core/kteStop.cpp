#include "kteStop.h"

#include <QAbstractEventDispatcher>
#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {
thread_local const std::atomic<bool>* boundFlag = nullptr;
// Ends the binding when a toolkit thread finishes still bound.
thread_local QMetaObject::Connection endOfThread;
// The bound thread's alarm that ends each sleep at its deadline, made at bind and kept for every
// wait of the thread (a wait happens for every read of a stream), deleted at unbind while the
// thread's dispatcher still exists.
thread_local QTimer* boundAlarm = nullptr;

// Which dispatcher sleeps for which flag. An entry goes at unbind or, for a thread that ends
// still bound, when the thread finishes, before the toolkit deletes its dispatcher: waking under
// the entry's lock never touches a dispatcher already gone. The entries are kept in shards by the
// flag's address, each with a lock of its own: thousands of threads told to stop at once end
// together and unbind together, and at one lock they would queue behind each other (and behind
// the thread raising the stops) one by one. 256 shards: at ten thousand streams some forty threads
// queue at each.
struct Wakers {
  std::mutex mutex;
  std::unordered_map<const std::atomic<bool>*, QAbstractEventDispatcher*> map;
};
constexpr int wakerShardBits = 8;

size_t shardOf(const std::atomic<bool>* flag) {
  return size_t((uint64_t(reinterpret_cast<uintptr_t>(flag)) * 0x9E3779B97F4A7C15ull) >> (64 - wakerShardBits));
}

Wakers& wakersOf(size_t shard) {
  static Wakers shards[size_t(1) << wakerShardBits];
  return shards[shard];
}

Wakers& wakersOf(const std::atomic<bool>* flag) { return wakersOf(shardOf(flag)); }

// Wakes the thread bound to flag, if one is; the caller holds the shard's lock.
void wakeBound(const Wakers& wakers, const std::atomic<bool>* flag) {
  const auto it = wakers.map.find(flag);
  if (it != wakers.map.end()) {
    it->second->wakeUp();
  }
}

// The bound thread's own dispatcher, or null where the sliced waits apply.
QAbstractEventDispatcher* boundDispatcher() {
  return boundFlag != nullptr ? QThread::currentThread()->eventDispatcher() : nullptr;
}

// Lets the dispatcher sleep until done() holds, the socket is gone, the stop flag is raised or
// the deadline passes. Socket notifiers, the deadline's timer and wake() end each sleep; nothing
// polls.
template <typename Done>
bool waitForEvents(QAbstractEventDispatcher* dispatcher, QAbstractSocket* socket, int ms, Done done) {
  QDeadlineTimer deadline(std::max(ms, 0), Qt::PreciseTimer);
  std::unique_ptr<QTimer> ownAlarm;
  QTimer* alarm = boundAlarm;
  if (alarm == nullptr) {
    ownAlarm = std::make_unique<QTimer>();
    ownAlarm->setSingleShot(true);
    ownAlarm->setTimerType(Qt::PreciseTimer);
    alarm = ownAlarm.get();
  }
  while (!done() && !kteStop::requested() && !deadline.hasExpired()) {
    if (socket != nullptr && socket->state() == QAbstractSocket::UnconnectedState) {
      break;
    }
    // Set anew before every sleep: a timer that fired a hair before the deadline, or one still
    // running from an earlier wait, must not leave this sleep without its own end. A flag
    // raised without wake() is still seen within the backstop. The alarm is left running after the
    // wait: the next wait sets it again before it sleeps, and stopping it would cost a timer
    // registration more per read.
    alarm->start(int(std::clamp<qint64>(deadline.remainingTime(), 1, kteStop::backstopMs)));
    dispatcher->processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
  }
  return done();
}

template <typename Wait>
bool waitInSlices(QAbstractSocket& socket, int ms, Wait wait) {
  QDeadlineTimer deadline(std::max(ms, 0));
  for (;;) {
    if (kteStop::requested()) {
      return false;
    }
    const int slice = int(std::min<qint64>(kteStop::sliceMs, deadline.remainingTime()));
    if (wait(socket, std::max(slice, 0))) {
      return true;
    }
    // Anything but the slice running out (refused, closed, reset) is final.
    if (socket.error() != QAbstractSocket::SocketTimeoutError &&
        socket.error() != QAbstractSocket::UnknownSocketError) {
      return false;
    }
    if (socket.state() == QAbstractSocket::UnconnectedState) {
      return false;
    }
    if (deadline.hasExpired()) {
      return false;
    }
  }
}
}  // namespace

void kteStop::bind(const std::atomic<bool>* flag) {
  unbind();
  boundFlag = flag;
  if (QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher()) {
    {
      Wakers& wakers = wakersOf(flag);
      std::lock_guard<std::mutex> lock(wakers.mutex);
      wakers.map[flag] = dispatcher;
    }
    // finished is sent in the ending thread itself, before its dispatcher is deleted.
    endOfThread = QObject::connect(QThread::currentThread(), &QThread::finished, [] { unbind(); });
    boundAlarm = new QTimer;
    boundAlarm->setSingleShot(true);
    boundAlarm->setTimerType(Qt::PreciseTimer);
  }
}

void kteStop::unbind() {
  QObject::disconnect(endOfThread);
  endOfThread = {};
  delete boundAlarm;
  boundAlarm = nullptr;
  if (boundFlag != nullptr) {
    Wakers& wakers = wakersOf(boundFlag);
    std::lock_guard<std::mutex> lock(wakers.mutex);
    wakers.map.erase(boundFlag);
  }
  boundFlag = nullptr;
}

bool kteStop::requested() { return boundFlag != nullptr && boundFlag->load(); }

void kteStop::wake(const std::atomic<bool>* flag) {
  Wakers& wakers = wakersOf(flag);
  std::lock_guard<std::mutex> lock(wakers.mutex);
  wakeBound(wakers, flag);
}

void kteStop::wakeAll(const std::vector<const std::atomic<bool>*>& flags) {
  std::vector<std::vector<const std::atomic<bool>*>> byShard(size_t(1) << wakerShardBits);
  for (const std::atomic<bool>* flag : flags) {
    byShard[shardOf(flag)].push_back(flag);
  }
  // Every shard concerned stays locked until the last thread is woken, so that the woken threads
  // wait at unbind instead of ending meanwhile: the end of a thread gives its stack back (a flush
  // of the address cache of every processor, the waking one's too) and its memory to the
  // allocator's shared arenas, and ending among the wakes made the wakes slow. Released, each
  // shard lets its threads go one after another, the shards side by side.
  std::vector<std::unique_lock<std::mutex>> held;
  held.reserve(byShard.size());
  for (size_t shard = 0; shard < byShard.size(); ++shard) {
    if (!byShard[shard].empty()) {
      held.emplace_back(wakersOf(shard).mutex);
    }
  }
  for (size_t shard = 0; shard < byShard.size(); ++shard) {
    for (const std::atomic<bool>* flag : byShard[shard]) {
      wakeBound(wakersOf(shard), flag);
    }
  }
}

bool kteStop::waitForConnected(QAbstractSocket& socket, int ms) {
  if (socket.state() == QAbstractSocket::ConnectedState) {
    return true;
  }
  return waitUntil(socket, ms, [&socket] { return socket.state() == QAbstractSocket::ConnectedState; });
}

bool kteStop::waitUntil(QAbstractSocket& socket, int ms, const std::function<bool()>& done) {
  if (done()) {
    return true;
  }
  if (QAbstractEventDispatcher* dispatcher = boundDispatcher()) {
    return waitForEvents(dispatcher, &socket, ms, done);
  }
  // The toolkit's waitForConnected abandons the attempt when it times out, so it cannot be cut
  // into slices; a local event loop waits for the outcome and looks at the stop flag meanwhile.
  // In the main thread (the mountpoint dialog) that loop must not take the user's clicks, which
  // could start a second fetch while the first holds the source-table lock.
  QEventLoop loop;
  QTimer tick;
  QDeadlineTimer deadline(std::max(ms, 0));
  QObject::connect(&socket, &QAbstractSocket::connected, &loop, &QEventLoop::quit);
  QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    // Outcomes that come without a signal of the socket's own (an encryption) are seen here.
    if (requested() || deadline.hasExpired() || done()) {
      loop.quit();
    }
  });
  tick.start(sliceMs);
  while (!done() && socket.state() != QAbstractSocket::UnconnectedState && !requested() && !deadline.hasExpired()) {
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  return done();
}

bool kteStop::waitForReadyRead(QAbstractSocket& socket, int ms) {
  if (QAbstractEventDispatcher* dispatcher = boundDispatcher()) {
    const qint64 before = socket.bytesAvailable();
    return waitForEvents(dispatcher, &socket, ms, [&] { return socket.bytesAvailable() > before; });
  }
  return waitInSlices(socket, ms, [](QAbstractSocket& s, int slice) { return s.waitForReadyRead(slice); });
}

bool kteStop::waitForBytesWritten(QAbstractSocket& socket, int ms) {
  if (socket.bytesToWrite() == 0) {
    return true;
  }
  if (QAbstractEventDispatcher* dispatcher = boundDispatcher()) {
    return waitForEvents(dispatcher, &socket, ms, [&] { return socket.bytesToWrite() == 0; });
  }
  return waitInSlices(
      socket, ms, [](QAbstractSocket& s, int slice) { return s.waitForBytesWritten(slice) || s.bytesToWrite() == 0; });
}

bool kteStop::sleep(int ms) {
  if (QAbstractEventDispatcher* dispatcher = boundDispatcher()) {
    QDeadlineTimer deadline(std::max(ms, 0), Qt::PreciseTimer);
    waitForEvents(dispatcher, nullptr, ms, [&] { return deadline.hasExpired(); });
    return !requested();
  }
  QDeadlineTimer deadline(std::max(ms, 0));
  while (!deadline.hasExpired()) {
    if (requested()) {
      return false;
    }
    QThread::msleep(std::min<qint64>(sliceMs, std::max<qint64>(deadline.remainingTime(), 0)));
  }
  return !requested();
}
