#ifndef KTERATEREPORTER_H
#define KTERATEREPORTER_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Shows what the console reporter shows and keeps each benchmark's bytes per second, so that a
// run can end with its figures as ratios against the peer measured in the same run.
class kteRateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions, the median (reported after the single runs) stands for the benchmark.
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end() && (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")) {
        byName[run.run_name.str()] = it->second.value;
      }
    }
  }

  double rate(const std::string& name) const {
    const auto it = byName.find(name);
    return it == byName.end() ? 0 : it->second;
  }
  const std::map<std::string, double>& rates() const { return byName; }

  // One line per benchmark: MB/s and, for all but the peer itself, the ratio to the peer.
  void printRatios(const std::string& peer, const char* peerLabel) const {
    const double peerRate = rate(peer);
    for (const auto& [name, value] : byName) {
      std::printf("%-28s %8.2f MB/s", name.c_str(), value / 1e6);
      if (peerRate > 0 && name != peer) {
        std::printf("   %.2f x %s", value / peerRate, peerLabel);
      }
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, double> byName;
};

#endif
