// Decoding speed of RTCM 3 broadcast ephemerides (1019, 1020, 1044 of the recordings): the
// ephemeris frames of each recording on their own, as an ephemeris-only stream sends them, through
// KTE's RTCM3Decoder (framing, decoding, checks, once-per-set) and through the message decoder
// alone, against RTKLIB's input_rtcm3 on the same bytes in the same run, reported as a ratio.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "RTCM3Decoder.h"
#include "RTCM3Ephemeris.h"
#include "kteClock.h"
#include "kteGpsTime.h"
#include "kteRateReporter.h"
#include "rtklibPeer.h"

namespace {

struct Stream {
  const char* file;
  QDateTime recorded;  // UTC, within the recording
};
const Stream streams[] = {
    {"javad-eph.rtcm3", QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC)},
    {"ubx-eph.rtcm3", QDateTime(QDate(2008, 5, 26), QTime(6, 1, 0), Qt::UTC)},
};
constexpr int streamCount = sizeof streams / sizeof streams[0];

struct Frames {
  QByteArray bytes;                     // the ephemeris frames, one after the other
  std::vector<std::pair<int, int>> at;  // offset and length of each
};

// The recordings are clean sequences of frames: walked by their length fields.
const Frames& framesOf(int stream) {
  static std::map<int, Frames> cache;
  auto it = cache.find(stream);
  if (it == cache.end()) {
    QFile f(QStringLiteral(KTE_TEST_DATA_DIR) + "/" + streams[stream].file);
    if (!f.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "cannot read %s\n", streams[stream].file);
      std::exit(1);
    }
    const QByteArray all = f.readAll();
    Frames frames;
    for (int at = 0; at + 6 <= all.size();) {
      const auto* p = reinterpret_cast<const unsigned char*>(all.constData() + at);
      const int length = ((p[1] & 0x03) << 8 | p[2]) + 6;
      const int type = (p[3] << 4) | (p[4] >> 4);
      if (p[0] != 0xD3 || at + length > all.size()) {
        std::fprintf(stderr, "%s: no frame at byte %d\n", streams[stream].file, at);
        std::exit(1);
      }
      if (RTCM3Ephemeris::isEphemeris(type)) {
        frames.at.emplace_back(frames.bytes.size(), length);
        frames.bytes.append(all.constData() + at, length);
      }
      at += length;
    }
    it = cache.emplace(stream, frames).first;
  }
  return it->second;
}

// As the stream thread will drive it: reads of 1460 bytes, the sets taken after each.
void kteEphemerisStream(benchmark::State& state) {
  const int stream = static_cast<int>(state.range(0));
  QByteArray data = framesOf(stream).bytes;
  kteClock::setFixed(streams[stream].recorded);
  RTCM3Decoder decoder;
  std::vector<kteEphemeris> sets;
  long long handed = 0;
  for (auto _ : state) {
    for (int at = 0; at < data.size(); at += 1460) {
      decoder.Decode(data.data() + at, std::min(1460, static_cast<int>(data.size()) - at));
      decoder.takeEphemerides(sets);
      handed += static_cast<long long>(sets.size());
      sets.clear();
    }
  }
  kteClock::reset();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * framesOf(stream).at.size());
  state.SetLabel(streams[stream].file);
  state.counters["sets handed out"] = static_cast<double>(handed);
}

// The message decoder alone, frame by frame.
void kteEphemerisDecode(benchmark::State& state) {
  const int stream = static_cast<int>(state.range(0));
  const Frames& frames = framesOf(stream);
  int week = 0;
  double seconds = 0;
  kteGpsTime::fromUtc(streams[stream].recorded, week, seconds);
  const RTCM3Ephemeris::StreamTime now{int64_t{week} * 604800000 + static_cast<int64_t>(seconds * 1000),
                                       streams[stream].recorded.toMSecsSinceEpoch()};
  const auto* bytes = reinterpret_cast<const unsigned char*>(frames.bytes.constData());
  kteEphemeris eph;
  QByteArray why;
  long long decoded = 0;
  for (auto _ : state) {
    for (const auto& [offset, length] : frames.at) {
      decoded += RTCM3Ephemeris::decode(bytes + offset, length, now, eph, why) == RTCM3Ephemeris::decoded;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frames.bytes.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames.at.size());
  state.SetLabel(streams[stream].file);
  state.counters["decoded/frames"] =
      static_cast<double>(decoded) / static_cast<double>(state.iterations() * frames.at.size());
}

// The peer, byte by byte as its interface demands.
void rtklibEphemeris(benchmark::State& state) {
  const int stream = static_cast<int>(state.range(0));
  const Frames& frames = framesOf(stream);
  rtklibPeer peer;
  for (auto _ : state) {
    peer.inputRtcm3(reinterpret_cast<const unsigned char*>(frames.bytes.constData()), frames.bytes.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frames.bytes.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames.at.size());
  state.SetLabel(streams[stream].file);
}

BENCHMARK(kteEphemerisStream)->ArgName("stream")->Arg(0)->Arg(1);
BENCHMARK(kteEphemerisDecode)->ArgName("stream")->Arg(0)->Arg(1);
BENCHMARK(rtklibEphemeris)->ArgName("stream")->Arg(0)->Arg(1);

class RatioReporter : public kteRateReporter {
 public:
  void Finalize() override {
    kteRateReporter::Finalize();
    std::printf("\nRTCM 3 ephemeris frames, MB/s (1 MB = 10^6 bytes)\n");
    for (int s = 0; s < streamCount; ++s) {
      const std::string arg = "/stream:" + std::to_string(s);
      const double stream = rate("kteEphemerisStream" + arg);
      const double decode = rate("kteEphemerisDecode" + arg);
      const double peer = rate("rtklibEphemeris" + arg);
      if (stream > 0 && peer > 0) {
        std::printf("%-16s KTE decoder %8.1f   message decoding alone %8.1f   RTKLIB %8.1f   ratio KTE/RTKLIB %.2f\n",
                    streams[s].file, stream / 1e6, decode / 1e6, peer / 1e6, stream / peer);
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
