// RTIGS decoding of any bytes, cut into reads of any size: no crash, no undefined behaviour.
#include <QDateTime>
#include <cstdint>
#include <vector>

#include "RTIGSDecoder.h"
#include "kteClock.h"
#include "kteFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kteClock::setFixed(QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC));
  RTIGSDecoder decoder;
  kteFuzzInput input(data, size);
  while (!input.empty()) {
    std::vector<char> chunk = input.chunk();
    decoder.Decode(chunk.data(), int(chunk.size()));
    decoder.obsList.clear();
  }
  return 0;
}
