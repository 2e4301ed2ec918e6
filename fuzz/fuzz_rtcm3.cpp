// RTCM 3 decoding of any bytes, cut into reads of any size: no crash, no undefined behaviour, and
// every record it makes is one the synchroniser can take.
#include <QDateTime>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "RTCM3Decoder.h"
#include "kteClock.h"
#include "kteFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The recordings' date, so that runs repeat.
  kteClock::setFixed(QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC));
  RTCM3Decoder decoder;
  kteFuzzInput input(data, size);
  while (!input.empty()) {
    std::vector<char> chunk = input.chunk();
    decoder.Decode(chunk.data(), int(chunk.size()));
    for (const Observation& obs : decoder.obsList) {
      if (obs.satSys != 'G' && obs.satSys != 'R') {
        std::abort();
      }
    }
    decoder.obsList.clear();
  }
  return 0;
}
