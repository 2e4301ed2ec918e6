/*
 * Scans a byte stream for RTCM 3 frames with a matching CRC and builds new streams from them. The
 * list from frames() drives the other three methods, which copy pieces out of the input by offset.
 * Two of them also carry over the bytes between frames, while only() leaves those out. Edits
 * overwrite bits in place with setBits(), so a frame keeps its length, and seal() must follow
 * them.
 */
#include "kteRtcm3Cut.h"

#include "kteRtcm3Encoder.h"

namespace {

// Bit 0 is the top bit of b[0] and the first bit read ends up most significant, so from 14 with
// count 10 takes the low two bits of byte 1 and all of byte 2.
uint64_t bitsAt(const QByteArray& b, int from, int count) {
  uint64_t v = 0;
  for (int i = from; i < from + count; ++i) {
    v = (v << 1) | ((static_cast<unsigned char>(b[i / 8]) >> (7 - i % 8)) & 1u);
  }
  return v;
}

void setBits(QByteArray& b, int from, int count, uint64_t value) {
  for (int i = 0; i < count; ++i) {
    const int bit = from + i;
    const unsigned char mask = static_cast<unsigned char>(0x80 >> (bit % 8));
    const bool on = (value >> (count - 1 - i)) & 1u;
    b[bit / 8] = static_cast<char>(on ? (b[bit / 8] | mask) : (b[bit / 8] & ~mask));
  }
}

bool gpsObservation(int type) { return type == 1002 || type == 1004 || (type >= 1071 && type <= 1077); }

// The frame's CRC over preamble, length and payload, written anew.
void seal(QByteArray& frame) {
  const uint32_t crc = kteRtcm3Encoder::crc24(frame.left(frame.size() - 3));
  for (int i = 0; i < 3; ++i) {
    frame[frame.size() - 3 + i] = static_cast<char>((crc >> (16 - 8 * i)) & 0xff);
  }
}

}  // namespace

QList<kteRtcm3Cut::Frame> kteRtcm3Cut::frames(const QByteArray& stream) {
  QList<Frame> out;
  double firstMs = -1;
  double second = -1;
  for (int i = 0; i + 6 <= stream.size();) {
    if (static_cast<unsigned char>(stream[i]) != 0xd3) {
      ++i;
      continue;
    }
    const int length = int(bitsAt(stream, 8 * i + 14, 10));
    if (i + 6 + length > stream.size()) break;
    const QByteArray frame = stream.mid(i, 6 + length);
    // The preamble value can also turn up inside other data, so a wrong CRC skips just this byte
    // and the search goes on within the supposed frame.
    if (kteRtcm3Encoder::crc24(frame.left(3 + length)) != bitsAt(frame, 8 * (3 + length), 24)) {
      ++i;
      continue;
    }
    Frame f;
    f.type = length >= 2 ? int(bitsAt(frame, 24, 12)) : 0;
    if (gpsObservation(f.type)) {
      // After the 24 bits of frame header come message number and station ID, 12 bits each, which
      // puts the 30-bit epoch time at bit 48.
      const double ms = double(bitsAt(frame, 24 + 24, 30));
      if (firstMs < 0) firstMs = ms;
      second = (ms - firstMs) / 1000.0;
    }
    f.second = second;
    f.start = i;
    f.length = 6 + length;
    out << f;
    i += f.length;
  }
  return out;
}

QByteArray kteRtcm3Cut::without(const QByteArray& stream, const std::function<bool(int, double)>& drop) {
  QByteArray out;
  int kept = 0;
  for (const Frame& f : frames(stream)) {
    out += stream.mid(kept, f.start - kept);  // whatever lies between frames
    if (!drop(f.type, f.second)) out += stream.mid(f.start, f.length);
    kept = f.start + f.length;
  }
  // Bytes after the last whole frame, a cut-off one included, are kept too.
  return out + stream.mid(kept);
}

QByteArray kteRtcm3Cut::only(const QByteArray& stream, const QList<int>& types) {
  QByteArray out;
  for (const Frame& f : frames(stream)) {
    if (!types.contains(f.type)) continue;
    QByteArray frame = stream.mid(f.start, f.length);
    // The synchronous (multiple-message) bit after the epoch time: 27 bits of GLONASS time of
    // day in 1009-1012, 30 bits in all others.
    const int flag = 24 + 24 + (f.type >= 1009 && f.type <= 1012 ? 27 : 30);
    if (bitsAt(frame, flag, 1) != 0) {
      setBits(frame, flag, 1, 0);
      seal(frame);
    }
    out += frame;
  }
  return out;
}

QByteArray kteRtcm3Cut::withoutGlonassChannels(const QByteArray& stream, double until) {
  QByteArray out;
  int kept = 0;
  for (const Frame& f : frames(stream)) {
    out += stream.mid(kept, f.start - kept);
    QByteArray frame = stream.mid(f.start, f.length);
    // Frames before the first GPS observation have second -1, so a positive `until` covers them as
    // well.
    if ((f.type == 1085 || f.type == 1087) && f.second < until) {
      // Header of 169 bits from the message number on, then the cell mask, the rough ranges
      // (8 bits each) and the extended information (4 bits each).
      const int payload = 24;
      const int satellites = __builtin_popcountll(bitsAt(frame, payload + 73, 64));
      const int signalCount = __builtin_popcount(uint32_t(bitsAt(frame, payload + 137, 32)));
      // With 5 satellites and 2 signals the extended information starts at bit 24 + 169 + 10 + 40
      // = 243.
      const int extended = payload + 169 + satellites * signalCount + satellites * 8;
      for (int s = 0; s < satellites; ++s) setBits(frame, extended + 4 * s, 4, 15);
      seal(frame);
    }
    out += frame;
    kept = f.start + f.length;
  }
  return out + stream.mid(kept);
}
