// RTIGS decoding throughput on a stream built like a station's: one observation record of 9 to 12
// satellites per second, a station record every minute and ephemeris records between, read in
// TCP-segment-sized chunks. There is no public RTIGS decoder to time against; the RTCM 2 decoder
// on its recorded stream is timed in the same run as a yardstick.
#include <benchmark/benchmark.h>

#include <QFile>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "RTCM2Decoder.h"
#include "RTIGSDecoder.h"
#include "kteRateReporter.h"

namespace {

// Appends the high byte first, so the stream is big-endian whatever the host's byte order; put32
// keeps that order by sending its upper half first.
void put16(std::string& s, unsigned v) {
  s += static_cast<char>((v >> 8) & 0xFF);
  s += static_cast<char>(v & 0xFF);
}
void put32(std::string& s, uint32_t v) {
  put16(s, v >> 16);
  put16(s, v & 0xFFFF);
}
// Bit 0 is the top bit of data[0] and the value goes in from its most significant bit down. Start
// 18 with count 1 touches data[2] with mask 0x20. Zero bits are cleared as well as ones set, and
// bits of value above count are dropped.
void putBits(unsigned char* data, int start, int count, uint64_t value) {
  for (int j = 0; j < count; ++j) {
    const int bit = start + j;
    const auto mask = static_cast<unsigned char>(0x80 >> (bit % 8));
    if ((value >> (count - 1 - j)) & 1u) {
      data[bit / 8] |= mask;
    } else {
      data[bit / 8] &= static_cast<unsigned char>(~mask);
    }
  }
}

std::string record(unsigned type, uint32_t time, const std::string& body, int satellites) {
  std::string r;
  put16(r, type);
  put16(r, 17);
  put32(r, time);
  // The length covers the 12 header bytes as well as the body: nine satellites of 21 bytes give
  // 189 + 12 = 201.
  put16(r, static_cast<unsigned>(12 + body.size()));
  r += '\0';
  r += static_cast<char>(satellites);
  return r + body;
}

// One hour of a station's stream.
const std::string& stream() {
  static const std::string bytes = [] {
    // A fixed seed makes each run decode the same bytes, so figures of different runs can be
    // compared.
    std::mt19937 rng(1563);
    std::string s;
    // Week times seconds per week plus seconds of the week, 945817945 in all, which fits 32 bits.
    // The hour ends at second 519145 of the week, short of a rollover at 604800.
    const uint32_t start = 1563u * 604800u + 515545u;
    for (uint32_t t = 0; t < 3600; ++t) {
      if (t % 60 == 0) {
        s += record(100, start + t, std::string(64, '\x20'), 0);
      }
      if (t % 120 == 30) {
        s += record(300, start + t, std::string(72, '\x31'), 0);
      }
      const int n = 9 + static_cast<int>(rng() % 4);
      std::string body;
      for (int i = 0; i < n; ++i) {
        unsigned char b[21] = {};
        // Steps of three modulo 32 keep the numbers distinct for up to twelve satellites: 1, 4 and
        // so on to 31, then 2.
        b[0] = static_cast<unsigned char>(1 + (i * 3) % 32);
        b[2] = static_cast<unsigned char>(t);
        putBits(b + 3, 0, 1, 1);
        // Bits 4 to 39 end with b[7], so b[8] stays free for its own value; the sum is below 2^36.
        putBits(b + 3, 4, 36, 20000000000ull + rng() % 5000000000ull);
        b[8] = static_cast<unsigned char>(30 + rng() % 25);
        // Each block fills 40 bits, bytes 9 to 13 and 15 to 19, which leaves bytes 14 and 20 to be
        // set on their own.
        for (int block : {9, 15}) {
          putBits(b + block, 0, 1, rng() & 1);
          putBits(b + block, 1, 17, rng() % 20000);
          putBits(b + block, 18, 1, rng() & 1);
          putBits(b + block, 19, 21, rng() % 2000000);
        }
        b[14] = static_cast<unsigned char>(20 + rng() % 25);
        b[20] = static_cast<unsigned char>(30 + rng() % 25);
        body.append(reinterpret_cast<const char*>(b), sizeof b);
      }
      s += record(200, start + t, body, n);
    }
    return s;
  }();
  return bytes;
}

const std::string& rtcm2Stream() {
  static const std::string bytes = [] {
    QFile f(KTE_TEST_DATA_DIR "/testglo.rtcm2");
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
  }();
  return bytes;
}

// One decoder serves all iterations, so what it holds at the end of the stream carries over into
// the next pass. The list is emptied after each read, so that its records are not counted again.
template <class Decoder>
void decodeInChunks(benchmark::State& state, const std::string& source) {
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  std::string bytes = source;
  Decoder decoder;
  std::size_t records = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      decoder.Decode(bytes.data() + at, static_cast<int>(std::min(chunk, bytes.size() - at)));
      records += static_cast<std::size_t>(decoder.obsList.size());
      decoder.obsList.clear();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["records"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}

void BM_KteRtigs(benchmark::State& state) { decodeInChunks<RTIGSDecoder>(state, stream()); }
// Reads of 64 bytes are shorter than any observation record here (201 to 264 bytes), so each of
// those arrives in several pieces.
BENCHMARK(BM_KteRtigs)->Arg(1460)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_KteRtcm2Yardstick(benchmark::State& state) { decodeInChunks<RTCM2Decoder>(state, rtcm2Stream()); }
BENCHMARK(BM_KteRtcm2Yardstick)->Arg(1460)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kteRateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("RTIGS stream: %zu bytes for one hour of one station\n", stream().size());
  // The name must include the argument, as the library appends it to the registered name;
  // otherwise no peer rate is found and the ratios are left out.
  reporter.printRatios("BM_KteRtcm2Yardstick/1460", "KTE RTCM 2 (1460-byte reads)");
  benchmark::Shutdown();
  return 0;
}
