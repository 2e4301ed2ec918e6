// RTCM 2 decoding of any bytes, cut into reads of any size: no crash, no undefined behaviour, and
// the bytes kept between reads stay bounded (one packet at most), whatever the bytes.
#include <QDateTime>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "RTCM2Decoder.h"
#include "kteClock.h"
#include "kteFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kteClock::setFixed(QDateTime(QDate(2009, 12, 25), QTime(23, 14, 0), Qt::UTC));
  RTCM2Decoder decoder;
  kteFuzzInput input(data, size);
  while (!input.empty()) {
    std::vector<char> chunk = input.chunk();
    decoder.Decode(chunk.data(), int(chunk.size()));
    // Two header words and 31 data words of five bytes, less the one byte still missing.
    if (decoder.bufferedBytes() > 5 * 33 - 1) {
      std::abort();
    }
    decoder.obsList.clear();
  }
  return 0;
}
