// A client's request to the status endpoint, of any bytes, as they come in reads: no crash, no
// undefined behaviour, and once the server has judged a request (a whole head, one too long or
// one without a request line) the bytes that follow never change what it answers; a head still
// incomplete is within bounds.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "kteFuzzInput.h"
#include "kteStatusRequest.h"
#include "kteStatusServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Result = kteStatusRequest::Result;
  constexpr qsizetype limit = kteStatusServer::maxRequestBytes;
  QByteArray bytes;
  bool judged = false;
  kteStatusRequest first;
  kteFuzzInput input(data, size);
  while (!input.empty()) {
    const std::vector<char> chunk = input.chunk();
    bytes.append(chunk.data(), qsizetype(chunk.size()));
    // The server peeks at no more than this much of what the client sent.
    const QByteArray peeked = bytes.left(limit + 1);
    const kteStatusRequest request = kteStatusRequest::parse(peeked, limit);
    if (request.result == Result::incomplete) {
      if (judged || peeked.size() > limit) {
        std::abort();
      }
      continue;
    }
    if (request.result == Result::tooLong && peeked.size() <= limit) {
      std::abort();
    }
    if (request.result == Result::complete && (request.headBytes <= 0 || request.headBytes > peeked.size())) {
      std::abort();
    }
    if (judged && (request.result != first.result || request.method != first.method || request.path != first.path ||
                   request.query != first.query)) {
      std::abort();
    }
    judged = true;
    first = request;
  }
  return 0;
}
