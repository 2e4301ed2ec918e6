#ifndef KTERINEXNAVOUTPUT_H
#define KTERINEXNAVOUTPUT_H

#include <QStringList>
#include <memory>
#include <vector>

#include "kteEphemerisOutput.h"
#include "kteOptions.h"
#include "kteRinexNavFile.h"

// The merged navigation file of every stream (rnxNavMerged), in the RINEX directory beside the
// stations' files, on their periods: BRDC00XXX_S_YYYYDDDHHMM_PPU_MN.rnx with rnxVersion 3.04,
// brdcDDDh.yyN and brdcDDDh.yyG with 2.11; each set once whichever streams carried it.
class kteRinexNavOutput : public kteEphemerisOutput {
 public:
  explicit kteRinexNavOutput(const kteOptions& options);

  void newEphemeris(const kteEphemeris& eph) override;
  void stop(bool handOver) override;

  QStringList currentFileNames() const;

 private:
  std::vector<std::unique_ptr<kteRinexNavFile>> files;
};

#endif
