// A client's request to the status endpoint, of any bytes, as they come in reads: no crash, no
// undefined behaviour, and once the server has judged a request (a whole head, or one too long)
// the bytes that follow never change what it answers; a head still incomplete is within bounds.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "kteFuzzInput.h"
#include "kteStatusServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Request = kteStatusServer::Request;
  QByteArray bytes;
  bool judged = false;
  Request first = Request::incomplete;
  kteFuzzInput input(data, size);
  while (!input.empty()) {
    const std::vector<char> chunk = input.chunk();
    bytes.append(chunk.data(), qsizetype(chunk.size()));
    // The server peeks at no more than this much of what the client sent.
    const QByteArray peeked = bytes.left(kteStatusServer::maxRequestBytes + 1);
    qsizetype headBytes = -1;
    const Request request = kteStatusServer::readRequest(peeked, headBytes);
    if (request == Request::incomplete) {
      if (judged || peeked.size() > kteStatusServer::maxRequestBytes) {
        std::abort();
      }
      continue;
    }
    if (request == Request::tooLong ? peeked.size() <= kteStatusServer::maxRequestBytes
                                    : headBytes < 0 || headBytes >= peeked.size()) {
      std::abort();
    }
    if (judged && request != first) {
      std::abort();
    }
    judged = true;
    first = request;
  }
  return 0;
}
