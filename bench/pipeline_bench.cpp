// The pipeline's start-up work against the number of entries: its constructor (every entry read,
// its station ID and status made) at 1,000 and 5,000 entries, against the floor of reading each
// entry's address once, and the station IDs found one entry at a time, as they once were. Linear
// start-up shows as the same time per entry at both sizes.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <string>

#include "kteMountPoint.h"
#include "kteOptions.h"
#include "ktePipeline.h"

namespace {

// Entries over ten casters, every mountpoint name twice, as a network with mirrored casters has.
QStringList entries(int n) {
  QStringList list;
  list.reserve(n);
  for (int i = 0; i < n; ++i) {
    list << QString("//user:pass@caster%1.invalid:2101/M%2 RTCM_3.2 50.09 8.66 no")
                .arg(i % 10)
                .arg(i / 2, 5, 10, QChar('0'));
  }
  return list;
}

void setPerEntry(benchmark::State& state, int n) {
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["n"] = n;
}

void BM_PipelineConstructor(benchmark::State& state) {
  kteOptions options;
  options.mountPoints = entries(int(state.range(0)));
  for (auto _ : state) {
    ktePipeline pipeline(options);
    benchmark::DoNotOptimize(pipeline.streamCount());
  }
  setPerEntry(state, int(state.range(0)));
}

// The least the constructor must do: split every entry and read its address once.
void BM_FloorReadEachEntryOnce(benchmark::State& state) {
  const QStringList list = entries(int(state.range(0)));
  for (auto _ : state) {
    int valid = 0;
    for (const QString& entry : list) {
      valid += kteMountPoint::streamUrl(kteMountPoint::splitEntry(entry).value(0)).isValid() ? 1 : 0;
    }
    benchmark::DoNotOptimize(valid);
  }
  setPerEntry(state, int(state.range(0)));
}

void BM_StationIdsAllAtOnce(benchmark::State& state) {
  const QStringList list = entries(int(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kteMountPoint::stationIds(list).size());
  }
  setPerEntry(state, int(state.range(0)));
}

// How the IDs were found before: each entry reading every entry before it.
void BM_StationIdsOneAtATime(benchmark::State& state) {
  const QStringList list = entries(int(state.range(0)));
  for (auto _ : state) {
    qsizetype total = 0;
    for (int i = 0; i < list.size(); ++i) {
      total += kteMountPoint::stationId(list, i).size();
    }
    benchmark::DoNotOptimize(total);
  }
  setPerEntry(state, int(state.range(0)));
}

BENCHMARK(BM_PipelineConstructor)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorReadEachEntryOnce)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StationIdsAllAtOnce)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StationIdsOneAtATime)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Prints, per benchmark, the time per entry at 5,000 entries over that at 1,000 (1 is linear),
// and the constructor's time against the floor's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      const std::string family = name.substr(0, name.find('/'));
      const double perEntry = run.GetAdjustedRealTime() / run.counters.at("n");
      (name.find("/1000") != std::string::npos ? small : large)[family] = perEntry;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [family, perEntry] : large) {
      if (small.count(family) != 0) {
        std::printf("%s: per entry at 5,000 / at 1,000 = %.2f\n", family.c_str(), perEntry / small[family]);
      }
    }
    const char* ctor = "BM_PipelineConstructor";
    const char* floor = "BM_FloorReadEachEntryOnce";
    if (large.count(ctor) != 0 && large.count(floor) != 0) {
      std::printf("constructor at 5,000 entries: %.1fx the floor\n", large[ctor] / large[floor]);
    }
  }

 private:
  std::map<std::string, double> small, large;
};

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
