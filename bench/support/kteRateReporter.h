#ifndef KTERATEREPORTER_H
#define KTERATEREPORTER_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Shows what the console reporter shows and keeps each benchmark's bytes (and items) per second,
// so that a run can end with its figures as ratios against the peer measured in the same run.
class kteRateReporter : public benchmark::ConsoleReporter {
 public:
  explicit kteRateReporter(OutputOptions options = OO_Defaults) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions, the median (reported after the single runs) stands for the benchmark.
      if (run.run_type != Run::RT_Iteration && run.aggregate_name != "median") {
        continue;
      }
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) {
        byName[run.run_name.str()] = it->second.value;
      }
      const auto items = run.counters.find("items_per_second");
      if (items != run.counters.end()) {
        itemsByName[run.run_name.str()] = items->second.value;
      }
    }
  }

  double rate(const std::string& name) const {
    const auto it = byName.find(name);
    return it == byName.end() ? 0 : it->second;
  }
  const std::map<std::string, double>& rates() const { return byName; }
  // Seconds per item of a benchmark that counts items (SetItemsProcessed); 0 if it has none.
  double secondsPerItem(const std::string& name) const {
    const auto it = itemsByName.find(name);
    return it == itemsByName.end() || it->second <= 0 ? 0 : 1.0 / it->second;
  }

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
  std::map<std::string, double> itemsByName;
};

#endif
