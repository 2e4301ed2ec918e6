// An NTRIP 2.0 caster's chunked body of any bytes: no crash, no undefined behaviour, and the same
// payload, the same end and the same error however the bytes are cut into reads, since a caster's
// framing may be split anywhere. The payload is never longer than the bytes that came.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kteChunkedDecoder.h"
#include "kteFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  // The reads: the length byte of kteFuzzInput says where each ends; the whole read at once is
  // the same bytes without those length bytes.
  kteChunkedDecoder pieces;
  QByteArray piecesOut, bytes;
  kteFuzzInput input(data, size);
  while (!input.empty()) {
    const std::vector<char> chunk = input.chunk();
    bytes.append(chunk.data(), qsizetype(chunk.size()));
    if (pieces.feed(chunk.data(), qsizetype(chunk.size()), piecesOut) == pieces.broken()) {
      std::abort();
    }
  }
  kteChunkedDecoder whole;
  QByteArray wholeOut;
  whole.feed(bytes, wholeOut);
  if (wholeOut != piecesOut || whole.done() != pieces.done() || whole.broken() != pieces.broken() ||
      whole.error() != pieces.error()) {
    std::abort();
  }
  if (wholeOut.size() > bytes.size() || (whole.done() && whole.broken())) {
    std::abort();
  }
  // One byte at a time, the smallest reads of all.
  kteChunkedDecoder single;
  QByteArray singleOut;
  for (char c : bytes) {
    single.feed(&c, 1, singleOut);
  }
  if (singleOut != wholeOut || single.done() != whole.done() || single.broken() != whole.broken()) {
    std::abort();
  }
  return 0;
}
