// The synchroniser under the load of many streams: records per second through newObs to both
// outputs with three binary clients reading, against peers doing the least work that produces
// the same output in the same run; and the memory held for waitTime seconds of 300 streams.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "kteBinaryOutput.h"
#include "kteOptions.h"
#include "ktePipeline.h"
#include "kteRecordBatch.h"
#include "kteSyncFormat.h"
#include "kteSynchroniser.h"

namespace {

constexpr int streams = 300;
constexpr int satellites = 12;
constexpr int clientCount = 3;
constexpr int week = 2300;

QTemporaryDir* workDir = nullptr;

Observation templateRecord(int stream, int sat, int second) {
  Observation obs;
  obs.satSys = sat % 3 == 0 ? 'R' : 'G';
  obs.satNum = sat + 1;
  obs.gpsWeek = week;
  obs.gpsSeconds = second + 0.0000001 * stream;
  obs.C1 = 20000000.0 + 1000.123 * sat + stream;
  obs.P1 = obs.C1 + 1.5;
  obs.P2 = obs.C1 + 3.25;
  obs.L1 = 105000000.0 + 7.77 * sat;
  obs.L2 = 82000000.0 + 3.33 * sat;
  obs.S1 = 45.25;
  obs.S2 = 38.5;
  obs.SNR1 = 7;
  obs.SNR2 = 6;
  return obs;
}

std::vector<QByteArray> stationIds() {
  std::vector<QByteArray> ids;
  for (int s = 0; s < streams; ++s) {
    ids.push_back("STA" + QByteArray::number(s).rightJustified(3, '0') + "0");
  }
  return ids;
}

int freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::AnyIPv4, 0);
  return probe.serverPort();
}

// Binary-feed clients in a thread of their own that read and count everything.
class Readers {
 public:
  explicit Readers(int port) {
    for (int i = 0; i < clientCount; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(quint16(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        std::perror("connect");
      }
      fds.push_back(fd);
    }
    thread = std::thread([this] { drain(); });
  }
  ~Readers() {
    stop = true;
    thread.join();
    for (int fd : fds) {
      ::close(fd);
    }
  }
  qint64 bytes() const { return received.load(); }

 private:
  void drain() {
    std::vector<char> buffer(1 << 16);
    std::vector<pollfd> polls;
    for (int fd : fds) {
      polls.push_back({fd, POLLIN, 0});
    }
    while (!stop) {
      if (::poll(polls.data(), polls.size(), 50) <= 0) {
        continue;
      }
      for (pollfd& p : polls) {
        if (p.revents & POLLIN) {
          const ssize_t n = ::recv(p.fd, buffer.data(), buffer.size(), 0);
          if (n > 0) {
            received += n;
          } else {
            p.fd = -1;
          }
        }
      }
    }
  }
  std::vector<int> fds;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<qint64> received{0};
};

double casterRate = 0, allocRate = 0, rawRate = 0;

// kteSynchroniser: every record through newObs, the event loop given its turn after each stream's
// batch as it gets it between queued records in the program; ASCII file and three clients.
void BM_CasterBothOutputs(benchmark::State& state) {
  const int port = freePort();
  const std::vector<QByteArray> ids = stationIds();
  kteOptions options;
  options.waitTime = 2;
  options.outFile = workDir->path() + "/sync.txt";
  options.outPort = QString::number(port);
  auto caster = std::make_unique<kteSynchroniser>(options);
  kteBinaryOutput* binary = ktePipeline::addOutputs(*caster, options);
  Readers readers(port);
  while (binary->numClients() < clientCount) {
    QCoreApplication::processEvents();
  }
  int second = 100000;
  for (auto _ : state) {
    for (int s = 0; s < streams; ++s) {
      for (int sat = 0; sat < satellites; ++sat) {
        caster->newObs(ids[s], sat == 0, templateRecord(s, sat, second));
      }
      QCoreApplication::processEvents();
    }
    ++second;
  }
  state.SetItemsProcessed(state.iterations() * streams * satellites);
  state.counters["clients_kept"] = binary->numClients();
}

// Peer 1: only what hand-over by pointer costs: allocate, fill and free every record.
void BM_PeerAllocateOnly(benchmark::State& state) {
  int second = 100000;
  for (auto _ : state) {
    for (int s = 0; s < streams; ++s) {
      for (int sat = 0; sat < satellites; ++sat) {
        auto* obs = new Observation(templateRecord(s, sat, second));
        benchmark::DoNotOptimize(obs);
        delete obs;
      }
    }
    ++second;
  }
  state.SetItemsProcessed(state.iterations() * streams * satellites);
}

// Peer 2: the same bytes written raw: one write(2) per ASCII record line, as kteSynchroniser does,
// and each second's binary block sent with send(2) to three reading clients; bytes prepared
// once outside the loop, records allocated and freed as in peer 1.
void BM_PeerRawWrites(benchmark::State& state) {
  const std::vector<QByteArray> ids = stationIds();
  std::vector<QByteArray> lines;
  QByteArray block(1, 'A');
  for (int s = 0; s < streams; ++s) {
    for (int sat = 0; sat < satellites; ++sat) {
      Observation obs = templateRecord(s, sat, 100000);
      std::strncpy(obs.stationId, ids[s].constData(), 20);
      QByteArray line;
      kteSyncFormat::appendAsciiLine(obs, line);
      lines.push_back(line);
      kteSyncFormat::appendBinaryObs(obs, block);
    }
  }
  block.append('C');

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::listen(listener, clientCount);
  socklen_t length = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  Readers readers(ntohs(address.sin_port));
  std::vector<int> clients;
  for (int i = 0; i < clientCount; ++i) {
    clients.push_back(::accept(listener, nullptr, nullptr));
  }
  const QByteArray path = (workDir->path() + "/raw.txt").toLocal8Bit();
  const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  int second = 100000;
  for (auto _ : state) {
    for (int s = 0; s < streams; ++s) {
      for (int sat = 0; sat < satellites; ++sat) {
        auto* obs = new Observation(templateRecord(s, sat, second));
        benchmark::DoNotOptimize(obs);
        const QByteArray& line = lines[size_t(s * satellites + sat)];
        if (::write(file, line.constData(), size_t(line.size())) < 0) {
          state.SkipWithError("write");
        }
        delete obs;
      }
    }
    for (int fd : clients) {
      for (qsizetype sent = 0; sent < block.size();) {
        const ssize_t n = ::send(fd, block.constData() + sent, size_t(block.size() - sent), 0);
        if (n <= 0) {
          state.SkipWithError("send");
          break;
        }
        sent += n;
      }
    }
    ++second;
  }
  state.SetItemsProcessed(state.iterations() * streams * satellites);
  for (int fd : clients) {
    ::close(fd);
  }
  ::close(file);
  ::close(listener);
}

// Formatting alone: the ASCII line and the binary record of one record, over a second's worth
// of varied records so that no value is formatted from a warm branch history only. The figure
// per record is what the synchroniser spends on a record's outputs.
void BM_FormatAsciiLine(benchmark::State& state) {
  std::vector<Observation> records;
  for (int s = 0; s < streams; ++s) {
    for (int sat = 0; sat < satellites; ++sat) {
      records.push_back(templateRecord(s, sat, 100000 + s));
      std::strncpy(records.back().stationId, "STA0000", 20);
    }
  }
  QByteArray line;
  line.reserve(qsizetype(records.size()) * 160);
  for (auto _ : state) {
    line.resize(0);
    for (const Observation& obs : records) {
      kteSyncFormat::appendAsciiLine(obs, line);
    }
    benchmark::DoNotOptimize(line.data());
  }
  state.SetItemsProcessed(state.iterations() * qint64(records.size()));
}

void BM_FormatBinaryRecord(benchmark::State& state) {
  std::vector<Observation> records;
  for (int s = 0; s < streams; ++s) {
    for (int sat = 0; sat < satellites; ++sat) {
      records.push_back(templateRecord(s, sat, 100000 + s));
    }
  }
  QByteArray block;
  block.reserve(qsizetype(records.size()) * (1 + kteSyncFormat::recordSize));
  for (auto _ : state) {
    block.resize(0);
    for (const Observation& obs : records) {
      kteSyncFormat::appendBinaryObs(obs, block);
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * qint64(records.size()));
}

// The main thread's work at a release, which the epoch's last streams wait for: 10,000 streams
// of 10 records each held (given untimed), then the one record that releases them, timed, with
// three binary clients (queues large enough to keep them), with the ASCII file (argument 1) or
// without. What is left of the release delay at that size.
void BM_ReleaseOf10000Streams(benchmark::State& state) {
  constexpr int manyStreams = 10000;
  constexpr int records = 10;
  const int port = freePort();
  std::vector<QByteArray> ids;
  for (int s = 0; s < manyStreams; ++s) {
    ids.push_back("STA" + QByteArray::number(s).rightJustified(5, '0'));
  }
  kteOptions options;
  options.waitTime = 1;
  const QString file = workDir->path() + "/release.txt";
  options.outFile = state.range(0) ? file : QString();
  options.outPort = QString::number(port);
  auto caster = std::make_unique<kteSynchroniser>(options);
  kteBinaryOutput* binary = ktePipeline::addOutputs(*caster, options);
  binary->setClientLimits(256 * 1024 * 1024, clientCount);
  Readers readers(port);
  while (binary->numClients() < clientCount) {
    QCoreApplication::processEvents();
  }
  int second = 100000;
  for (auto _ : state) {
    state.PauseTiming();
    for (int s = 1; s < manyStreams; ++s) {
      for (int sat = 0; sat < records; ++sat) {
        caster->newObs(ids[size_t(s)], sat == 0, templateRecord(s % streams, sat, second));
      }
    }
    // Lets the clients' queues drain, as the event loop does between seconds; the file is
    // emptied, or the run would leave gigabytes behind.
    const QElapsedTimer drainTime = [] {
      QElapsedTimer t;
      t.start();
      return t;
    }();
    while (drainTime.elapsed() < 200) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (state.range(0)) {
      QFile(file).resize(0);
    }
    state.ResumeTiming();
    caster->newObs(ids[0], true, templateRecord(0, 0, second + 1));
    ++second;
  }
  state.SetItemsProcessed(state.iterations() * manyStreams * records);
  state.counters["clients_kept"] = binary->numClients();
}

// One second of 20,000 streams of one message 1004 each (10 GPS records) as the program sees it:
// every stream's batch a queued newRecords call, the first batch of a second releasing the one
// before to the ASCII file and one binary client. Per second, timed: the main thread taking every
// batch; counters: the release alone (the first batch's call) and the release delay, from that
// batch's turn in the event loop to the moment the client holds the whole block (median, p95).
class ManyStreams {
 public:
  static constexpr int count = 20000;
  static constexpr int records = 10;
  explicit ManyStreams(int second) {
    ids.reserve(count);
    for (int s = 0; s < count; ++s) {
      ids.push_back("MOUNT" + QByteArray::number(s).rightJustified(5, '0'));
    }
    prepare(second);
  }
  // The batches of second, made before it is timed (the stream threads' work in the program).
  void prepare(int second) {
    batches.assign(size_t(count), kteRecordBatch());
    for (int s = 0; s < count; ++s) {
      batches[size_t(s)].reserve(records);
      for (int sat = 0; sat < records; ++sat) {
        Observation obs = templateRecord(s % streams, sat, second);
        obs.satSys = 'G';
        batches[size_t(s)].append(obs);
      }
    }
  }
  void post(kteSynchroniser* to, int from, int end) {
    for (int s = from; s < end; ++s) {
      QMetaObject::invokeMethod(to, "newRecords", Qt::QueuedConnection, Q_ARG(QByteArray, ids[size_t(s)]),
                                Q_ARG(kteRecordBatch, batches[size_t(s)]));
    }
  }
  std::vector<QByteArray> ids;
  std::vector<kteRecordBatch> batches;
};

// A binary client that notes when it holds a given number of bytes.
class TimedReader {
 public:
  explicit TimedReader(int port) : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      std::perror("connect");
    }
    thread = std::thread([this] { drain(); });
  }
  ~TimedReader() {
    stop = true;
    thread.join();
    ::close(fd);
  }
  // The next block is complete once the client holds total bytes.
  void expect(qint64 total) {
    reachedNs = 0;
    target = total;
  }
  // Steady-clock ns when the expected bytes were all in (0 while not yet).
  qint64 reached() const { return reachedNs.load(); }
  qint64 bytes() const { return received.load(); }

 private:
  void drain() {
    std::vector<char> buffer(1 << 20);
    pollfd p{fd, POLLIN, 0};
    while (!stop) {
      if (::poll(&p, 1, 50) <= 0) {
        continue;
      }
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        return;
      }
      const qint64 now = received += n;
      if (reachedNs.load() == 0 && now >= target.load()) {
        reachedNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
      }
    }
  }
  int fd;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<qint64> received{0};
  std::atomic<qint64> target{std::numeric_limits<qint64>::max()};
  std::atomic<qint64> reachedNs{0};
};

qint64 steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) {
    return 0.0;
  }
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

void BM_SecondOf20000Streams(benchmark::State& state) {
  const int port = freePort();
  kteOptions options;
  options.waitTime = 1;
  const QString file = workDir->path() + "/second.txt";
  options.outFile = file;
  options.outPort = QString::number(port);
  auto caster = std::make_unique<kteSynchroniser>(options);
  kteBinaryOutput* binary = ktePipeline::addOutputs(*caster, options);
  binary->setClientLimits(512 * 1024 * 1024, 1);
  TimedReader reader(port);
  while (binary->numClients() < 1) {
    QCoreApplication::processEvents();
  }
  int second = 100000;
  ManyStreams many(second);
  constexpr qint64 blockBytes = 2 + qint64(ManyStreams::count) * ManyStreams::records * (1 + kteSyncFormat::recordSize);
  qint64 expected = 0;
  std::vector<double> releaseMs, delayMs;
  bool first = true;
  for (auto _ : state) {
    // Batch 0 of this second releases the second before (none at the first).
    many.post(caster.get(), 0, 1);
    if (!first) {
      expected += blockBytes;
      reader.expect(expected);
    }
    const qint64 start = steadyNs();
    QCoreApplication::sendPostedEvents(caster.get(), QEvent::MetaCall);
    const qint64 released = steadyNs();
    state.PauseTiming();
    many.post(caster.get(), 1, ManyStreams::count);
    state.ResumeTiming();
    QCoreApplication::sendPostedEvents(caster.get(), QEvent::MetaCall);
    state.PauseTiming();
    if (!first) {
      // Bounded: a client cut off never holds the block.
      const qint64 giveUp = steadyNs() + 10'000'000'000;
      while (reader.reached() == 0 && steadyNs() < giveUp) {
        std::this_thread::yield();
      }
      if (reader.reached() == 0) {
        state.SkipWithError("the client did not get the whole block");
        break;
      }
      releaseMs.push_back(double(released - start) / 1e6);
      delayMs.push_back(double(reader.reached() - start) / 1e6);
    }
    first = false;
    QFile(file).resize(0);
    ++second;
    many.prepare(second);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * ManyStreams::count);
  state.counters["release_ms_p50"] = percentile(releaseMs, 0.5);
  state.counters["release_ms_p95"] = percentile(releaseMs, 0.95);
  state.counters["delay_ms_p50"] = percentile(delayMs, 0.5);
  state.counters["delay_ms_p95"] = percentile(delayMs, 0.95);
  state.counters["client_MB"] = double(reader.bytes()) / 1e6;
}

BENCHMARK(BM_SecondOf20000Streams)->Unit(benchmark::kMillisecond)->Iterations(31);
BENCHMARK(BM_ReleaseOf10000Streams)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_FormatAsciiLine)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_FormatBinaryRecord)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_CasterBothOutputs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PeerAllocateOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PeerRawWrites)->Unit(benchmark::kMillisecond)->MinTime(2.0);

size_t heapInUse() {
  malloc_trim(0);
  return mallinfo2().uordblks;
}

// Heap held by kteSynchroniser once it holds waitTime seconds of 300 streams (the steady state),
// against the same records held the least costly way a pointer hand-over allows: each record
// allocated on its own, pointers in one vector.
void memoryFigures(int waitTime) {
  const std::vector<QByteArray> ids = stationIds();
  const size_t records = size_t(waitTime) * streams * satellites;

  size_t casterBytes = 0;
  {
    kteOptions options;
    options.waitTime = waitTime;
    options.outFile = workDir->path() + "/memory.txt";
    options.outPort = QString::number(freePort());
    kteSynchroniser caster(options);
    ktePipeline::addOutputs(caster, options);
    const size_t empty = heapInUse();
    for (int second = 100000; second < 100000 + 10; ++second) {
      for (int s = 0; s < streams; ++s) {
        for (int sat = 0; sat < satellites; ++sat) {
          caster.newObs(ids[s], sat == 0, templateRecord(s, sat, second));
        }
      }
    }
    casterBytes = heapInUse() - empty;
  }
  const size_t peerBefore = heapInUse();
  size_t peerBytes = 0;
  {
    std::vector<Observation*> held;
    held.reserve(records);
    for (size_t i = 0; i < records; ++i) {
      held.push_back(new Observation(templateRecord(int(i % streams), int(i % satellites), 100000)));
    }
    peerBytes = heapInUse() - peerBefore;
    for (Observation* obs : held) {
      delete obs;
    }
  }
  std::printf(
      "memory, waitTime %d s, %d streams x %d satellites = %zu records held: kteSynchroniser %.2f MiB (%.1f B/record), "
      "peer %.2f MiB (%.1f B/record), ratio %.2f; record payload %zu B\n",
      waitTime, streams, satellites, records, casterBytes / 1048576.0, double(casterBytes) / double(records),
      peerBytes / 1048576.0, double(peerBytes) / double(records), double(casterBytes) / double(peerBytes),
      size_t(kteSyncFormat::recordSize));
}

// Prints the rates of the same run side by side.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) {
        continue;
      }
      const std::string name = run.benchmark_name();
      if (name.find("Caster") != std::string::npos) casterRate = it->second;
      if (name.find("Allocate") != std::string::npos) allocRate = it->second;
      if (name.find("Raw") != std::string::npos) rawRate = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  QCoreApplication app(argc, argv);
  qRegisterMetaType<kteRecordBatch>();
  QCoreApplication::setOrganizationName("ZAV");
  QCoreApplication::setApplicationName("ZAV_NTRIP_Client");
  QTemporaryDir work;
  workDir = &work;

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (casterRate > 0 && allocRate > 0 && rawRate > 0) {
    std::printf("records/s: kteSynchroniser %.0f, allocate-only peer %.0f, raw-writes peer %.0f\n", casterRate,
                allocRate, rawRate);
    std::printf("kteSynchroniser costs %.1fx allocate-only and %.2fx raw writes of the same bytes\n",
                allocRate / casterRate, rawRate / casterRate);
  }
  for (int waitTime : {2, 5}) {
    memoryFigures(waitTime);
  }
  benchmark::Shutdown();
  return 0;
}
