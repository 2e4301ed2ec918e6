#ifndef KTECASTERBODY_H
#define KTECASTERBODY_H

#include <QByteArray>

#include "kteChunkedDecoder.h"

struct kteCasterAnswer;

// The body of a caster's answer as its header framed it: chunked (NTRIP 2.0), of a known length,
// or until the connection ends. Both readers of casters (kteCasterConnection, kteCasterSession)
// pass the bytes after the header through one of these.
class kteCasterBody {
 public:
  // The framing the answer's header names.
  void frame(const kteCasterAnswer& answer);
  // Moves the bytes of in into body, the transfer encoding undone; in is empty after it.
  void take(QByteArray& in, QByteArray& body);
  // Its zero chunk or its length was reached: no more body can come.
  bool ended() const { return dechunk.done() || left == 0; }
  // ended(), or the chunked framing broke.
  bool over() const { return ended() || dechunk.broken(); }
  const kteChunkedDecoder& decoder() const { return dechunk; }

 private:
  bool chunked = false;
  qint64 left = -1;  // bytes of a body of known length still to come; -1 unknown
  kteChunkedDecoder dechunk;
};

#endif
