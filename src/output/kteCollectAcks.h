#ifndef KTECOLLECTACKS_H
#define KTECOLLECTACKS_H

#include <functional>

#include "kteEpochOutput.h"

// The collector's last synchronised output: it writes nothing, but tells the collector the newest
// epoch the outputs before it have just written, so that the collector acknowledges the broker's
// messages only once their records are in the files. Its records are the records' epoch keys
// (kteEpochKeyMs, 8 bytes each).
class kteCollectAcks : public kteEpochOutput {
 public:
  using Written = std::function<void(qint64 newestKeyMs)>;
  explicit kteCollectAcks(Written written) : written(std::move(written)) {}

  bool isOn() const override { return true; }
  void formatRecord(const Observation& obs, Records& records) override;
  void writeEpoch(Records& records) override;

 private:
  Written written;
};

#endif
