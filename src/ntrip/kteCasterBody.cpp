/*
 * Undoes the framing of an answer's body: with left at 10, a 15-byte piece adds 10 bytes, sets
 * left to 0 and drops 5.
 */
#include "kteCasterBody.h"

#include <algorithm>

#include "kteCasterAnswer.h"

void kteCasterBody::frame(const kteCasterAnswer& answer) {
  chunked = answer.chunked;
  left = chunked ? -1 : answer.contentLength;
}

void kteCasterBody::take(QByteArray& in, QByteArray& body) {
  if (chunked) {
    dechunk.feed(in, body);
  } else if (left >= 0) {
    const qsizetype n = qsizetype(std::min<qint64>(left, in.size()));
    body += in.left(n);
    left -= n;
  } else {
    body += in;
  }
  in.clear();
}
