/*
 * Measures separately what it costs to wake for a message, to decode it and to format its records,
 * and prints the parts and their sums. Both wake variants get their sockets from connectPairs and
 * are driven by sendOneByOne, which holds back the next message until a shared atomic counter
 * shows that the last was received. Shutting down the sending ends is what stops the receiving
 * threads. kteLoadFloor::measure runs these variants first, then the two benchmarks on the
 * caller's frames, and fills the structure that print reads.
 */
#include "kteLoadFloor.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "RTCM3Decoder.h"
#include "kteRateReporter.h"
#include "kteSyncFormat.h"

namespace {

// The clock is the same for all threads, so a time taken in the sender can be subtracted from one
// taken in a receiver.
double monotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec * 1e-3;
}

// Counts only the calling thread's processor time, so time blocked in poll or epoll_wait adds
// nothing. Both readings of a difference must be taken inside the measured thread.
double threadCpuUs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec * 1e-3;
}

long selfRssKib() {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) {
    return 0;
  }
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) {
      // From "VmRSS:   5120 kB" the label is cut off, the blanks trimmed and the first field,
      // 5120, converted.
      return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
  }
  return 0;
}

// n connected loopback TCP pairs: sending ends and receiving ends.
bool connectPairs(int n, std::vector<int>& senders, std::vector<int>& receivers) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  // The port is left at zero, so the kernel picks a free one; getsockname writes it back into the
  // address that the connects below use.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(listener, 1024) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(listener);
    return false;
  }
  for (int i = 0; i < n; ++i) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      ::close(listener);
      return false;
    }
    // The connect completes against the listen backlog, so one thread can do both ends in turn.
    // Accepting after each connect keeps senders[i] and receivers[i] the two ends of one
    // connection.
    const int r = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (r < 0) {
      ::close(listener);
      return false;
    }
    // Without this, TCP could hold back a small message while earlier data is unacknowledged, and
    // the latency would include that wait.
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    senders.push_back(s);
    receivers.push_back(r);
  }
  ::close(listener);
  return true;
}

void closeAll(std::vector<int>& fds) {
  for (int fd : fds) {
    ::close(fd);
  }
  fds.clear();
}

// Sends one message at a time and waits until it has been taken, so that every wake carries
// exactly one message; the sender's own time is not measured.
template <typename Consumed>
void sendOneByOne(const std::vector<int>& senders, const QByteArray& frame, int rounds,
                  std::vector<std::atomic<double>>& sentAt, Consumed consumed,
                  const std::function<void()>& afterFirstRound = {}) {
  // Counts over all sockets and rounds, like the receivers' counter: with 256 sockets the first
  // message of the second round waits for a count of 257.
  long expected = 0;
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < senders.size(); ++i) {
      // Stored before the send, because the receiver may read it as soon as the bytes arrive; the
      // latency therefore includes the send call.
      sentAt[i].store(monotonicUs(), std::memory_order_relaxed);
      if (::send(senders[i], frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) != frame.size()) {
        std::perror("floor: send");
        std::exit(2);
      }
      ++expected;
      while (consumed() < expected) {
        // The receiver may sit on another core or need this one: give it the chance.
        std::this_thread::yield();
      }
    }
    // By now each socket has delivered one message, so each receiving thread has run and touched
    // its stack, which makes this the point to read memory use.
    if (r == 0 && afterFirstRound) {
      afterFirstRound();
    }
  }
}

struct WakeResult {
  double cpuUsPerMessage = 0;
  double p50 = 0;
  double p95 = 0;
  double rssKiBPerThread = 0;
  double stopUsPerThread = 0;
};

// Each thread writes only its own slot of latencies and cpu, and the totals are formed after the
// joins, so the slots need no lock. The vectors are sized before the threads start and must not be
// resized while they run.
WakeResult wakeThreadPerSocket(int n, int rounds, const QByteArray& frame) {
  WakeResult result;
  std::vector<int> senders, receivers;
  // Read before sockets and threads exist, so the later difference covers both.
  const long rssBefore = selfRssKib();
  if (!connectPairs(n, senders, receivers)) {
    std::perror("floor: loopback pairs");
    std::exit(2);
  }
  std::vector<std::atomic<double>> sentAt(static_cast<size_t>(n));
  std::vector<std::vector<double>> latencies(static_cast<size_t>(n));
  std::vector<double> cpu(static_cast<size_t>(n), 0.0);
  std::atomic<long> consumed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      const double cpu0 = threadCpuUs();
      char buf[4096];
      latencies[size_t(i)].reserve(size_t(rounds));
      for (;;) {
        pollfd p{receivers[size_t(i)], POLLIN, 0};
        ::poll(&p, 1, -1);
        // Each successful read counts as one message, so a frame has to fit the buffer and arrive
        // in one piece for the counter to stay in step with the sender.
        const ssize_t got = ::recv(receivers[size_t(i)], buf, sizeof(buf), 0);
        // Zero means that the sending end was shut down, the normal way out of this loop.
        if (got <= 0) {
          break;
        }
        latencies[size_t(i)].push_back(monotonicUs() - sentAt[size_t(i)].load(std::memory_order_relaxed));
        consumed.fetch_add(1, std::memory_order_release);
      }
      cpu[size_t(i)] = threadCpuUs() - cpu0;
    });
  }
  long rssWoken = 0;
  sendOneByOne(
      senders, frame, rounds, sentAt, [&] { return consumed.load(std::memory_order_acquire); },
      [&] { rssWoken = selfRssKib(); });
  // Times the whole stop, from the first shutdown to the last join, and shares it out over the
  // threads.
  const double stop0 = monotonicUs();
  for (int s : senders) {
    ::shutdown(s, SHUT_WR);
  }
  // The descriptors are closed only after the joins, so no thread can still be polling one whose
  // number has been given up.
  for (std::thread& t : threads) {
    t.join();
  }
  result.stopUsPerThread = (monotonicUs() - stop0) / n;
  closeAll(senders);
  closeAll(receivers);

  double total = 0;
  std::vector<double> all;
  for (int i = 0; i < n; ++i) {
    total += cpu[size_t(i)];
    all.insert(all.end(), latencies[size_t(i)].begin(), latencies[size_t(i)].end());
  }
  std::sort(all.begin(), all.end());
  result.cpuUsPerMessage = total / (double(n) * rounds);
  result.p50 = all.empty() ? 0 : all[all.size() / 2];
  // With 10240 samples the median is at index 5120 and this one at 9728; the minimum keeps the
  // index inside the vector.
  result.p95 = all.empty() ? 0 : all[std::min(all.size() - 1, size_t(0.95 * double(all.size())))];
  result.rssKiBPerThread = double(rssWoken - rssBefore) / n;
  return result;
}

// Same traffic as with a thread per socket, but one thread waits for all sockets. The send times
// are stored only because sendOneByOne needs a place for them; no latency is computed here.
double wakeEventDriven(int n, int rounds, const QByteArray& frame) {
  std::vector<int> senders, receivers;
  if (!connectPairs(n, senders, receivers)) {
    std::perror("floor: loopback pairs");
    std::exit(2);
  }
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  for (int i = 0; i < n; ++i) {
    epoll_event e{};
    e.events = EPOLLIN;
    // The event carries the index into receivers, not the descriptor; the loop looks the
    // descriptor up from it.
    e.data.u32 = uint32_t(i);
    ::epoll_ctl(ep, EPOLL_CTL_ADD, receivers[size_t(i)], &e);
  }
  std::vector<std::atomic<double>> sentAt(static_cast<size_t>(n));
  std::atomic<long> consumed{0};
  double cpu = 0;
  std::thread loop([&] {
    const double cpu0 = threadCpuUs();
    char buf[4096];
    epoll_event events[64];
    int open = n;
    // Runs until the end of each of the n connections has been seen. After the shutdowns many
    // sockets can be ready at once, and those beyond 64 come with the next wait.
    while (open > 0) {
      const int ready = ::epoll_wait(ep, events, 64, -1);
      for (int k = 0; k < ready; ++k) {
        const int fd = receivers[events[k].data.u32];
        const ssize_t got = ::recv(fd, buf, sizeof(buf), 0);
        // A finished socket stays readable, so it has to leave the epoll set; otherwise it would
        // be reported again and lower the open count twice.
        if (got <= 0) {
          ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
          --open;
          continue;
        }
        consumed.fetch_add(1, std::memory_order_release);
      }
    }
    cpu = threadCpuUs() - cpu0;
  });
  sendOneByOne(senders, frame, rounds, sentAt, [&] { return consumed.load(std::memory_order_acquire); });
  for (int s : senders) {
    ::shutdown(s, SHUT_WR);
  }
  loop.join();
  ::close(ep);
  closeAll(senders);
  closeAll(receivers);
  return cpu / (double(n) * rounds);
}

}  // namespace

// Needs at least one frame, as the wake runs and the record list use the first; threads and rounds
// must be positive, since results are divided by them.
kteLoadFloor kteLoadFloor::measure(const std::vector<QByteArray>& frames, int threads, int rounds) {
  kteLoadFloor floor;
  floor.threads = threads;
  floor.messages = long(threads) * rounds;

  // A floor is the least it takes: on a machine shared with others, the best of a few tries.
  WakeResult wake;
  // Infinity lets the first attempt replace the starting value.
  wake.cpuUsPerMessage = INFINITY;
  floor.wakeEventUs = INFINITY;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const WakeResult w = wakeThreadPerSocket(threads, rounds, frames.front());
    if (w.cpuUsPerMessage < wake.cpuUsPerMessage) {
      wake = w;
    }
    // The event-driven figure takes its own minimum, while latency, memory and stop time come from
    // the attempt with the cheapest thread wake, so the two may stem from different attempts.
    floor.wakeEventUs = std::min(floor.wakeEventUs, wakeEventDriven(threads, rounds, frames.front()));
  }
  floor.wakeThreadUs = wake.cpuUsPerMessage;
  floor.wakeLatencyP50Us = wake.p50;
  floor.wakeLatencyP95Us = wake.p95;
  floor.threadKiB = wake.rssKiBPerThread;
  floor.stopUsPerThread = wake.stopUsPerThread;

  // The records of one message, for the formatting benchmark.
  std::vector<Observation> records;
  {
    RTCM3Decoder decoder;
    QByteArray bytes = frames.front();
    decoder.Decode(bytes.data(), int(bytes.size()));
    for (const Observation& obs : decoder.obsList) {
      Observation copy = obs;
      std::strncpy(copy.stationId, "MOUNT00000", sizeof(copy.stationId) - 1);
      records.push_back(copy);
    }
    decoder.obsList.clear();
  }
  floor.recordsPerMessage = int(records.size());

  // Both benchmarks capture local data or the caller's frames by reference, so they must run and
  // be unregistered before this function returns.
  benchmark::RegisterBenchmark("Floor/DecodeRtcm3Message", [&frames](benchmark::State& state) {
    RTCM3Decoder decoder;
    std::vector<QByteArray> copies = frames;
    size_t i = 0;
    for (auto _ : state) {
      // Goes round the frames, so with three of them the order is 0, 1, 2, 0; the decoder persists
      // and meets the epochs in sequence.
      QByteArray& bytes = copies[i++ % copies.size()];
      decoder.Decode(bytes.data(), int(bytes.size()));
      decoder.obsList.clear();
    }
    state.SetItemsProcessed(state.iterations());
  });
  benchmark::RegisterBenchmark("Floor/FormatRecordsOfAMessage", [&records](benchmark::State& state) {
    QByteArray ascii;
    QByteArray binary;
    for (auto _ : state) {
      ascii.clear();
      binary.clear();
      for (const Observation& obs : records) {
        kteSyncFormat::appendAsciiLine(obs, ascii);
        kteSyncFormat::appendBinaryObs(obs, binary);
      }
      benchmark::DoNotOptimize(ascii.data());
      benchmark::DoNotOptimize(binary.data());
    }
    // One item is a whole message, not a record, so the seconds per item read below are per
    // message.
    state.SetItemsProcessed(state.iterations());
  });
  // Colours only for a terminal, not for the file the load run is kept in.
  kteRateReporter reporter(::isatty(1) ? benchmark::ConsoleReporter::OO_Defaults
                                       : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Drops the lambdas before their references expire and keeps a second call from registering the
  // same names again.
  benchmark::ClearRegisteredBenchmarks();
  // Seconds to microseconds; the result is 0 if the reporter holds no rate under that name.
  floor.decodeUs = reporter.secondsPerItem("Floor/DecodeRtcm3Message") * 1e6;
  floor.formatUs = reporter.secondsPerItem("Floor/FormatRecordsOfAMessage") * 1e6;
  return floor;
}

void kteLoadFloor::print() const {
  std::printf("floor, measured now (%d loopback sockets, %ld messages, one message per wake, best of %d):\n", threads,
              messages, attempts);
  std::printf(
      "  wake a thread per socket %.1f us per message (latency send -> bytes in the thread: median %.0f us, "
      "p95 %.0f us); event-driven, one thread in epoll, %.1f us\n",
      wakeThreadUs, wakeLatencyP50Us, wakeLatencyP95Us, wakeEventUs);
  std::printf("  decode one RTCM 3 message (%d records) %.2f us; ASCII line and binary record of its records %.2f us\n",
              recordsPerMessage, decodeUs, formatUs);
  std::printf("  per message: %.1f us with a thread per stream, %.1f us event-driven\n", perMessageThreadUs(),
              perMessageEventUs());
  std::printf("  resident memory per blocked thread with its socket %.1f KiB; stop and join %.1f us per thread\n",
              threadKiB, stopUsPerThread);
}
