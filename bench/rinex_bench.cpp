// Formatting one RINEX epoch record: the field writer against the formatting it replaced (a
// formatted string per field, kept in tests/output as the reference of the files' bytes), on the
// same records in the same run. An epoch of the load benchmark's streams (10 GPS satellites of
// an RTCM 3 1004 message) for RINEX 2.11 and 3.04, and one of a multi-system MSM stream (40
// satellites, four signals each) for 3.04.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "kteOptions.h"
#include "kteRinex.h"
#include "kteRinex2Writer.h"
#include "kteRinex3Writer.h"
#include "kteRinexCounters.h"
#include "kteRinexFilePool.h"
#include "kteRinexOldFormat.h"

namespace {

const QDateTime epoch(QDate(2026, 12, 21), QTime(15, 30, 7), Qt::UTC);

std::vector<Observation> legacyEpoch() {
  std::vector<Observation> obs(10);
  for (int i = 0; i < 10; ++i) {
    Observation& o = obs[size_t(i)];
    o.satSys = 'G';
    o.satNum = 2 + 3 * i;
    o.C1 = 20000000.0 + 1000.123 * i;
    o.P2 = o.C1 + 3.25;
    o.L1 = 105000000.0 + 7.777 * i;
    o.L2 = 82000000.0 + 3.333 * i;
    o.S1 = 45.25;
    o.S2 = 38.5;
    o.SNR1 = 7;
    o.SNR2 = 6;
  }
  return obs;
}

std::vector<Observation> msmEpoch() {
  std::vector<Observation> obs(40);
  const char systems[] = "GREC";
  const char* codes[4][4] = {
      {"1C", "1W", "2W", "5Q"}, {"1C", "1P", "2C", "2P"}, {"1C", "5Q", "7Q", "8Q"}, {"2I", "6I", "7I", "5P"}};
  for (int i = 0; i < 40; ++i) {
    Observation& o = obs[size_t(i)];
    o.satSys = systems[i / 10];
    o.satNum = 1 + i % 10 * 3;
    for (int k = 0; k < 4; ++k) {
      kteSignal s;
      s.code[0] = codes[i / 10][k][0];
      s.code[1] = codes[i / 10][k][1];
      s.pseudorange = 21000000.0 + 777.321 * i + k;
      s.phase = 110000000.0 + 55.555 * i + 3.1 * k;
      s.doppler = -1234.567 + i;
      s.cnr = 40.0 + k;
      o.received.push_back(s);
    }
  }
  return obs;
}

std::map<char, QStringList> headerTypes(const std::vector<Observation>& obs) {
  std::map<char, QStringList> types;
  for (const Observation& o : obs) {
    kteRinex3Writer::merge(types[o.satSys], kteRinex3Writer::typesOf(kteRinex3Writer::signalsOf(o)));
  }
  return types;
}

std::vector<const Observation*> pointers(const std::vector<Observation>& obs) {
  std::vector<const Observation*> p;
  for (const Observation& o : obs) p.push_back(&o);
  return p;
}

void BM_Rinex2Epoch(benchmark::State& state) {
  const std::vector<Observation> obs = legacyEpoch();
  const std::vector<const Observation*> p = pointers(obs);
  QByteArray out;
  for (auto _ : state) {
    out.resize(0);
    kteRinex2Writer::appendEpochRecord(out, epoch, 0.0, p);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_Rinex2EpochOld(benchmark::State& state) {
  const std::vector<Observation> obs = legacyEpoch();
  const std::vector<const Observation*> p = pointers(obs);
  for (auto _ : state) {
    QByteArray out = reference::v2::epochRecord(epoch, 0.0, p);
    benchmark::DoNotOptimize(out.data());
  }
}

template <std::vector<Observation> (*make)()>
void BM_Rinex3Epoch(benchmark::State& state) {
  const std::vector<Observation> obs = make();
  const std::vector<const Observation*> p = pointers(obs);
  const std::map<char, QStringList> types = headerTypes(obs);
  QByteArray out;
  for (auto _ : state) {
    QSet<QString> missing;
    out.resize(0);
    kteRinex3Writer::appendEpochRecord(out, epoch, 0.0, p, types, missing);
    benchmark::DoNotOptimize(out.data());
  }
}

template <std::vector<Observation> (*make)()>
void BM_Rinex3EpochOld(benchmark::State& state) {
  const std::vector<Observation> obs = make();
  const std::vector<const Observation*> p = pointers(obs);
  const std::map<char, QStringList> types = headerTypes(obs);
  for (auto _ : state) {
    QSet<QString> missing;
    QByteArray out = reference::v3::epochRecord(epoch, 0.0, p, types, missing);
    benchmark::DoNotOptimize(out.data());
  }
}

// A stream's RINEX writer for one stream-second of the load benchmark's streams (10 records of
// one epoch handed over as the stream thread does), files written in a temporary directory:
// copies, epoch grouping, formatting and the write, per stream-second.
void BM_RinexStreamSecond(benchmark::State& state) {
  QTemporaryDir dir;
  kteOptions options;
  options.rnxPath = dir.path();
  options.rnxIntr = QStringLiteral("1 hour");
  options.rnxVersion = state.range(0) == 3 ? QStringLiteral("3.04") : QString();
  kteRinex rinex("LOAD0", QUrl("/LOAD0"), "RTCM_3.0", "", "", "no", options);
  rinex.setPublicSkeletons(false);
  rinex.setStationInfoWait(0);
  std::vector<Observation> obs = legacyEpoch();
  const int week = 2400;
  double second = 0;
  for (auto _ : state) {
    for (Observation& o : obs) {
      o.gpsWeek = week;
      o.gpsSeconds = second;
      rinex.newRecord(o);
    }
    second += 1;
  }
}

// Eight such writers handed their stream-second in turn, without a bound on open files and with
// a bound of one file, where every epoch closes one file and opens another to append: the cost of
// the bound at its worst, per stream-second (items).
void BM_RinexStreamsBounded(benchmark::State& state) {
  QTemporaryDir dir;
  kteOptions options;
  options.rnxPath = dir.path();
  options.rnxIntr = QStringLiteral("1 hour");
  options.rnxVersion = state.range(0) == 3 ? QStringLiteral("3.04") : QString();
  kteRinexFilePool::instance().setLimit(int(state.range(1)));
  constexpr int streams = 8;
  std::vector<std::unique_ptr<kteRinex>> writers;
  for (int k = 0; k < streams; ++k) {
    const QByteArray id = "LOD" + QByteArray::number(k) + "0";
    writers.push_back(std::make_unique<kteRinex>(id, QUrl("/" + id), "RTCM_3.0", "", "", "no", options));
    writers.back()->setPublicSkeletons(false);
    writers.back()->setStationInfoWait(0);
  }
  std::vector<Observation> obs = legacyEpoch();
  const qint64 reopens = kteRinexCounters::filesReopened();
  double second = 0;
  for (auto _ : state) {
    for (const auto& rinex : writers) {
      for (Observation& o : obs) {
        o.gpsWeek = 2400;
        o.gpsSeconds = second;
        rinex->newRecord(o);
      }
    }
    second += 1;
  }
  state.SetItemsProcessed(state.iterations() * streams);
  state.counters["reopens/stream-second"] =
      double(kteRinexCounters::filesReopened() - reopens) / double(state.iterations() * streams);
  writers.clear();
  kteRinexFilePool::instance().setLimit(0);
}

BENCHMARK(BM_Rinex2EpochOld);
BENCHMARK(BM_Rinex2Epoch);
BENCHMARK(BM_Rinex3EpochOld<legacyEpoch>)->Name("BM_Rinex3EpochOld/1004x10");
BENCHMARK(BM_Rinex3Epoch<legacyEpoch>)->Name("BM_Rinex3Epoch/1004x10");
BENCHMARK(BM_Rinex3EpochOld<msmEpoch>)->Name("BM_Rinex3EpochOld/msm40");
BENCHMARK(BM_Rinex3Epoch<msmEpoch>)->Name("BM_Rinex3Epoch/msm40");
// A day of epochs at most, so that the files stay within a day's worth.
BENCHMARK(BM_RinexStreamSecond)->Arg(2)->Arg(3)->Iterations(20000);
BENCHMARK(BM_RinexStreamsBounded)->Args({2, 0})->Args({2, 1})->Args({3, 0})->Args({3, 1})->Iterations(5000);

}  // namespace

// The 3.04 writer asks its caster's source-table for the country of its name: without a caster
// that fails at once, given an application for the socket's events.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
