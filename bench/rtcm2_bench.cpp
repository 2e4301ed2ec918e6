// RTCM 2 decoding throughput: KTE's decoder against RTKLIB's input_rtcm2 on the same recorded
// GPS+GLONASS stream, in one run; prints both rates and their ratio.
#include <benchmark/benchmark.h>

#include <QFile>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "RTCM2Decoder.h"
#include "kteRateReporter.h"
#include "rtklibPeer.h"

namespace {

// The recording is read once, on the first call, and every later call returns the same string, so
// file access stays out of later passes. If the file can't be opened, the string stays empty and
// the KTE loop decodes nothing.
const std::string& stream() {
  static const std::string bytes = [] {
    QFile f(KTE_TEST_DATA_DIR "/testglo.rtcm2");
    if (!f.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "cannot read testglo.rtcm2\n");
      return std::string();
    }
    return f.readAll().toStdString();
  }();
  return bytes;
}

// Reads as they come from a socket: at most one TCP segment at a time.
void BM_KteRtcm2(benchmark::State& state) {
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  // A copy of its own, because the shared string is const and data() here has to give a writable
  // pointer.
  std::string bytes = stream();
  RTCM2Decoder decoder;
  std::size_t records = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      // The last read takes what is left: 3000 bytes in chunks of 1460 go in as 1460, 1460 and 80.
      const std::size_t n = std::min(chunk, bytes.size() - at);
      decoder.Decode(bytes.data() + at, static_cast<int>(n));
      records += static_cast<std::size_t>(decoder.obsList.size());
      // Emptied after each read, so that no record is counted twice and the list doesn't grow over
      // the passes.
      decoder.obsList.clear();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  // kIsRate divides the total by the elapsed time, giving records per second.
  state.counters["records"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}
// With an argument of 1, Decode is called once per byte, which shows the cost per call.
BENCHMARK(BM_KteRtcm2)->Arg(1460)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RtklibRtcm2(benchmark::State& state) {
  const std::string& bytes = stream();
  rtklibPeer peer;
  std::size_t epochs = 0;
  for (auto _ : state) {
    epochs +=
        static_cast<std::size_t>(peer.inputRtcm2(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["epochs"] = benchmark::Counter(static_cast<double>(epochs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RtklibRtcm2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kteRateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Must follow the run, which supplies the rates; the name has to match the registered benchmark.
  reporter.printRatios("BM_RtklibRtcm2", "RTKLIB input_rtcm2");
  benchmark::Shutdown();
  return 0;
}
