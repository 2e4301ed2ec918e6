/*
 * Strips chunk framing with a state machine whose state, partial line and remaining count outlive
 * each feed() call. feed() copies data in runs but walks the framing byte by byte, and
 * takeSizeLine() turns a finished size line into the next state. Broken and done are final, so
 * each body needs a fresh decoder.
 */
#include "kteChunkedDecoder.h"

#include <algorithm>

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}
// More digits than this would overflow the size; no real chunk comes near it.
constexpr int maxSizeDigits = 15;
}  // namespace

bool kteChunkedDecoder::fail(const char* why) {
  state = State::broken;
  problem = why;
  return false;
}

// The line (without its line end) is "hex [blanks] [; extension]".
bool kteChunkedDecoder::takeSizeLine() {
  qint64 size = 0;
  int digits = 0;
  qsizetype i = 0;
  for (; i < line.size(); ++i) {
    const int v = hexValue(line[i]);
    if (v < 0) {
      break;
    }
    // Leading zeros count too. Fifteen digits give at most 2^60 - 1, which fits qint64.
    if (++digits > maxSizeDigits) {
      return fail("chunk size too large");
    }
    // "1a" gives 1, then 1 * 16 + 10 = 26.
    size = size * 16 + v;
  }
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
    ++i;
  }
  if (digits == 0 || (i < line.size() && line[i] != ';')) {
    return fail("chunk size line is no number");
  }
  // Trailer lines collect in the same buffer, so it must start empty.
  line.clear();
  if (size == 0) {
    state = State::trailer;
  } else {
    remaining = size;
    state = State::data;
  }
  return true;
}

bool kteChunkedDecoder::feed(const char* data, qsizetype size, QByteArray& out) {
  qsizetype pos = 0;
  while (pos < size) {
    switch (state) {
      case State::broken:
        return false;
      case State::done:
        return true;  // whatever follows the body is not ours
      case State::data: {
        // With 26 bytes remaining and 10 at hand, 10 are copied and 16 stay due for the next call.
        const qsizetype n = qsizetype(std::min<qint64>(remaining, size - pos));
        out.append(data + pos, n);
        pos += n;
        remaining -= n;
        if (remaining == 0) {
          state = State::dataEnd;
        }
        break;
      }
      case State::dataEnd: {
        // CR LF after the data; a bare LF is taken as well.
        const char c = data[pos++];
        if (c == '\r') {
          break;
        }
        if (c != '\n') {
          return fail("chunk data not followed by its line end");
        }
        state = State::size;
        break;
      }
      case State::size:
      case State::trailer: {
        const char c = data[pos++];
        // Counted across lines, since each line is cleared and endless short ones would pass the
        // line limit.
        if (state == State::trailer && ++trailerBytes > maxTrailerBytes) {
          return fail("trailer too long");
        }
        if (c != '\n') {
          if (line.size() >= maxSizeLineBytes) {
            return fail(state == State::size ? "chunk size line too long" : "trailer line too long");
          }
          line.append(c);
          break;
        }
        // The CR was stored like any other byte, so a CR LF split between reads is still
        // recognised.
        if (line.endsWith('\r')) {
          line.chop(1);
        }
        if (state == State::size) {
          if (!takeSizeLine()) {
            return false;
          }
        } else if (line.isEmpty()) {
          state = State::done;
        } else {
          line.clear();  // a trailer header: not needed
        }
        break;
      }
    }
  }
  // Empty input skips the loop, yet a broken decoder still answers false.
  return state != State::broken;
}
