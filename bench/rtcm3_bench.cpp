// RTCM 3 decoding throughput on the recorded streams, legacy messages (1004/1012) and the same
// observations as MSM7 (1077/1087): KTE's RTCM3Decoder against RTKLIB's input_rtcm3 on the same
// bytes in the same run, reported as a ratio. Every allocation of the
// process is counted, so the figures also show what decoding allocates per byte and per record.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

#include "RTCM3Decoder.h"
#include "kteClock.h"
#include "kteRateReporter.h"
#include "rtklibPeer.h"

namespace {
std::atomic<long long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct Stream {
  const char* file;
  QDateTime recorded;
};
const Stream streams[] = {
    {"javad.rtcm3", QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC)},
    {"oemv.rtcm3", QDateTime(QDate(2009, 12, 18), QTime(23, 7, 20), Qt::UTC)},
    {"javad-msm7.rtcm3", QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC)},
};
constexpr int streamCount = sizeof streams / sizeof streams[0];

const QByteArray& bytesOf(int stream) {
  static std::map<int, QByteArray> cache;
  auto it = cache.find(stream);
  if (it == cache.end()) {
    QFile f(QStringLiteral(KTE_TEST_DATA_DIR) + "/" + streams[stream].file);
    if (!f.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "cannot read %s\n", streams[stream].file);
      std::exit(1);
    }
    it = cache.emplace(stream, f.readAll()).first;
  }
  return it->second;
}

// KTE as the stream thread drives it: one Decode per read of `chunk` bytes, then the records are
// taken away and deleted.
void kteRtcm3(benchmark::State& state) {
  const int stream = static_cast<int>(state.range(0));
  const int chunk = static_cast<int>(state.range(1));
  QByteArray data = bytesOf(stream);
  // The decoder places each epoch by the clock: it stays at the recording's time.
  kteClock::setFixed(streams[stream].recorded);
  RTCM3Decoder decoder;
  long long records = 0;
  long long allocated = 0;
  for (auto _ : state) {
    const long long before = allocations.load();
    for (int at = 0; at < data.size(); at += chunk) {
      decoder.Decode(data.data() + at, std::min(chunk, static_cast<int>(data.size()) - at));
      records += decoder.obsList.size();
      decoder.obsList.clear();
    }
    allocated += allocations.load() - before;
  }
  kteClock::reset();
  const double bytes = static_cast<double>(state.iterations()) * data.size();
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(streams[stream].file);
  state.counters["records"] = static_cast<double>(records) / state.iterations();
  state.counters["allocs/record"] = records ? static_cast<double>(allocated) / records : 0;
  state.counters["allocs/byte"] = allocated / bytes;
}

// The peer, fed byte by byte as its interface demands.
void rtklibRtcm3(benchmark::State& state) {
  const int stream = static_cast<int>(state.range(0));
  const QByteArray& data = bytesOf(stream);
  rtklibPeer peer;
  long long epochs = 0;
  for (auto _ : state) {
    epochs += peer.inputRtcm3(reinterpret_cast<const unsigned char*>(data.constData()), data.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data.size());
  state.SetLabel(streams[stream].file);
  state.counters["epochs"] = static_cast<double>(epochs) / state.iterations();
}

BENCHMARK(kteRtcm3)
    ->ArgNames({"stream", "chunk"})
    ->Args({0, 1460})
    ->Args({0, 1})
    ->Args({1, 1460})
    ->Args({1, 1})
    ->Args({2, 1460})
    ->Args({2, 1});
BENCHMARK(rtklibRtcm3)->ArgName("stream")->Arg(0)->Arg(1)->Arg(2);

// Junk a hostile or broken stream may send, 1 MB of each kind: bytes that hold no frame at all,
// so every byte is searched and none is decoded.
enum Junk { junkD3, junkHeaders, junkMixedHeaders, junkRandom, junkZeros, junkKinds };
const char* const junkNames[junkKinds] = {"0xD3 bytes", "D3 03 FF...", "D3 0? ??...", "random bytes", "zero bytes"};

const QByteArray& junkOf(int kind) {
  static std::map<int, QByteArray> cache;
  auto it = cache.find(kind);
  if (it == cache.end()) {
    QByteArray bytes(1000000, '\0');
    unsigned x = 12345;
    for (int i = 0; i < bytes.size(); ++i) {
      x = x * 1103515245u + 12345u;
      switch (kind) {
        case junkD3:
          bytes[i] = char(0xD3);
          break;
        case junkHeaders:
          // Every third byte a preamble with reserved bits 0 and the longest length: each one
          // looks like the start of a full frame until its CRC is checked.
          bytes[i] = char(i % 3 == 0 ? 0xD3 : i % 3 == 1 ? 0x03 : 0xFF);
          break;
        case junkMixedHeaders:
          // The same with lengths of every size.
          bytes[i] = char(i % 3 == 0 ? 0xD3 : i % 3 == 1 ? (x >> 24) & 0x03 : x >> 24);
          break;
        case junkRandom:
          bytes[i] = char(x >> 24);
          break;
        default:
          break;
      }
    }
    it = cache.emplace(kind, bytes).first;
  }
  return it->second;
}

void kteRtcm3Junk(benchmark::State& state) {
  const QByteArray& junk = junkOf(static_cast<int>(state.range(0)));
  QByteArray data = junk;
  RTCM3Decoder decoder;
  long long records = 0;
  for (auto _ : state) {
    for (int at = 0; at < data.size(); at += 1460) {
      decoder.Decode(data.data() + at, std::min(1460, static_cast<int>(data.size()) - at));
      records += decoder.obsList.size();
      decoder.obsList.clear();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data.size());
  state.SetLabel(junkNames[state.range(0)]);
  state.counters["records"] = static_cast<double>(records);
}

void rtklibRtcm3Junk(benchmark::State& state) {
  const QByteArray& data = junkOf(static_cast<int>(state.range(0)));
  rtklibPeer peer;
  for (auto _ : state) {
    peer.inputRtcm3(reinterpret_cast<const unsigned char*>(data.constData()), data.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data.size());
  state.SetLabel(junkNames[state.range(0)]);
}

BENCHMARK(kteRtcm3Junk)->ArgName("junk")->DenseRange(0, junkKinds - 1);
BENCHMARK(rtklibRtcm3Junk)->ArgName("junk")->DenseRange(0, junkKinds - 1);

// Ends the run with KTE's throughput over the peer's for each stream.
class RatioReporter : public kteRateReporter {
 public:
  void Finalize() override {
    kteRateReporter::Finalize();
    std::printf("\nRTCM 3 throughput, MB/s (1 MB = 10^6 bytes)\n");
    for (int s = 0; s < streamCount; ++s) {
      const double peer = rate("rtklibRtcm3/stream:" + std::to_string(s));
      for (int chunk : {1460, 1}) {
        const double kte = rate("kteRtcm3/stream:" + std::to_string(s) + "/chunk:" + std::to_string(chunk));
        if (kte > 0 && peer > 0) {
          std::printf("%-17s KTE (reads of %4d bytes) %8.1f   RTKLIB %8.1f   ratio KTE/RTKLIB %.2f\n", streams[s].file,
                      chunk, kte / 1e6, peer / 1e6, kte / peer);
        }
      }
    }
    std::printf("\nRTCM 3 junk, MB/s (reads of 1460 bytes)\n");
    for (int j = 0; j < junkKinds; ++j) {
      const double kte = rate("kteRtcm3Junk/junk:" + std::to_string(j));
      const double peer = rate("rtklibRtcm3Junk/junk:" + std::to_string(j));
      if (kte > 0 && peer > 0) {
        std::printf("%-14s KTE %8.1f   RTKLIB %8.1f   ratio KTE/RTKLIB %.2f\n", junkNames[j], kte / 1e6, peer / 1e6,
                    kte / peer);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
