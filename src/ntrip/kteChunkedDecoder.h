#ifndef KTECHUNKEDDECODER_H
#define KTECHUNKEDDECODER_H

#include <QByteArray>

// Undoes HTTP/1.1 chunked transfer encoding, the form of NTRIP 2.0 answers, as bytes arrive:
//   chunk = size-in-hex [";" extension] CRLF data CRLF;  the chunk of size 0, optional trailer
//   lines and an empty line end the body.
// Data passes through as soon as it arrives, a chunk need not be complete; any piece of the
// framing (a size line, its CR LF) may be split across reads. Only the size line and the trailer
// are held, each bounded, so a hostile caster cannot grow the decoder's memory.
class kteChunkedDecoder {
 public:
  // Appends the payload found in data to out. False once the framing is broken (see error()).
  bool feed(const char* data, qsizetype size, QByteArray& out);
  bool feed(const QByteArray& data, QByteArray& out) { return feed(data.constData(), data.size(), out); }

  // The chunk of size 0 and the trailer have come: the body is complete.
  bool done() const { return state == State::done; }
  bool broken() const { return state == State::broken; }
  // What broke the framing, for the log (our text only; no caster bytes).
  QByteArray error() const { return problem; }

  static constexpr int maxSizeLineBytes = 1024;
  static constexpr int maxTrailerBytes = 8192;

 private:
  enum class State { size, data, dataEnd, trailer, done, broken };
  bool fail(const char* why);
  bool takeSizeLine();

  State state = State::size;
  QByteArray line;       // the size line or trailer line so far
  qint64 remaining = 0;  // data bytes of the current chunk still to come
  int trailerBytes = 0;
  QByteArray problem;
};

#endif
