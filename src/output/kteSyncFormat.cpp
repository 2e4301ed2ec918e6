#include "kteSyncFormat.h"

#include <QtEndian>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Binary record layout: offset of each field.
constexpr int offFlags = 0;
constexpr int offStatID = 4;
constexpr int statIDSize = 21;  // at most 20 characters, byte 24 always zero
constexpr int offSatSys = 25;
// 26, 27: padding, zero
constexpr int offSatNum = 28;
constexpr int offSlot = 32;
constexpr int offGpsWeek = 36;
constexpr int offGpsSeconds = 40;
constexpr int offC1 = 48;
constexpr int offC2 = 56;
constexpr int offP1 = 64;
constexpr int offP2 = 72;
constexpr int offL1 = 80;
constexpr int offL2 = 88;
constexpr int offS1 = 96;
constexpr int offS2 = 104;
constexpr int offSNR1 = 112;
constexpr int offSNR2 = 116;

void putInt(char* out, int offset, qint32 value) { qToLittleEndian<qint32>(value, out + offset); }

void putReal(char* out, int offset, double value) {
  // IEEE 754 binary64, little-endian, whatever the host's byte order.
  std::uint64_t bits;
  static_assert(sizeof(bits) == sizeof(value), "binary64 expected");
  std::memcpy(&bits, &value, sizeof(bits));
  qToLittleEndian<quint64>(bits, out + offset);
}

// The text of a line is put together in a buffer on the stack and appended at once. The longest
// field the toolkit writes is the largest double with 7 decimals: 309 digits, a sign, the point
// and the decimals.
constexpr int maxFixedChars = 320;
constexpr int maxIntChars = 20;
constexpr int maxLineChars =
    20 + 2 + maxIntChars + 1 + maxIntChars + 9 * (1 + maxFixedChars) + 2 * (1 + maxIntChars) + 1;

// Right-aligned in width, padded with pad; a longer value is written in full.
char* writePadded(char* at, const char* text, int length, int width, char pad = ' ') {
  if (length < width) {
    std::memset(at, pad, size_t(width - length));
    at += width - length;
  }
  std::memcpy(at, text, size_t(length));
  return at + length;
}

char* writeInt(char* at, qint64 value, int width = 0, char pad = ' ') {
  char buffer[maxIntChars + 4];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return writePadded(at, buffer, int(result.ptr - buffer), width, pad);
}

// Fixed-point with the given decimals (at most 7, which maxFixedChars holds), as the toolkit's text streams write it:
// the exact binary value rounded, ties away from zero, a minus sign on a negative value even when it rounds to zero,
// none on -0, "nan", "inf", "-inf"; independent of the process locale, as the file must be. Written from the double's
// own bits with integer arithmetic, so that rounding is exact without a conversion through text; values of 2^53 and
// beyond (no observable is that large) and non-finite ones go through the toolkit, which writes them the same way.
char* writeFixed(char* at, double value, int decimals, int width) {
  constexpr double fastLimit = 9007199254740992.0;  // 2^53
  if (!(std::fabs(value) < fastLimit) || decimals < 0 || decimals > 7) {
    const QByteArray text = QByteArray::number(value, 'f', decimals);
    // Never longer than maxFixedChars at 7 decimals; the bound keeps the buffer safe regardless.
    return writePadded(at, text.constData(), int(std::min<qsizetype>(text.size(), maxFixedChars)), width);
  }
  static constexpr std::uint64_t powers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
  const std::uint64_t scale = powers[decimals];
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  const bool negative = value < 0.0;
  const int biased = int((bits >> 52) & 0x7ff);
  std::uint64_t mantissa = bits & ((std::uint64_t(1) << 52) - 1);
  int exponent;  // value = mantissa * 2^exponent
  if (biased == 0) {
    exponent = -1074;  // subnormal (or zero)
  } else {
    mantissa |= std::uint64_t(1) << 52;
    exponent = biased - 1075;
  }
  std::uint64_t whole = 0;
  std::uint64_t fraction = 0;  // the decimals as an integer below scale
  if (exponent >= 0) {
    whole = mantissa << exponent;  // below 2^53, so it fits
  } else {
    const int shift = -exponent;
    std::uint64_t fractionBits = mantissa;
    if (shift < 64) {
      whole = mantissa >> shift;
      fractionBits = mantissa & ((std::uint64_t(1) << shift) - 1);
    }
    // fractionBits * scale < 2^83: beyond a shift of 100 the value rounds to zero.
    if (shift <= 100) {
      const unsigned __int128 scaled = static_cast<unsigned __int128>(fractionBits) * scale;
      fraction = std::uint64_t(scaled >> shift);
      const unsigned __int128 rest = scaled - (static_cast<unsigned __int128>(fraction) << shift);
      const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
      if (rest >= half) {
        if (++fraction == scale) {
          fraction = 0;
          ++whole;
        }
      }
    }
  }
  char buffer[40];
  char* end = buffer;
  if (negative) {
    *end++ = '-';
  }
  end = std::to_chars(end, buffer + 24, whole).ptr;
  if (decimals > 0) {
    *end++ = '.';
    for (int i = decimals - 1; i >= 0; --i) {
      end[i] = char('0' + fraction % 10);
      fraction /= 10;
    }
    end += decimals;
  }
  return writePadded(at, buffer, int(end - buffer), width);
}

}  // namespace

void kteSyncFormat::writeBinaryRecord(const Observation& obs, char* out) {
  std::memset(out, 0, recordSize);
  putInt(out, offFlags, obs.flags);
  std::memcpy(out + offStatID, obs.stationId, strnlen(obs.stationId, statIDSize - 1));
  out[offSatSys] = obs.satSys;
  putInt(out, offSatNum, obs.satNum);
  putInt(out, offSlot, obs.slot);
  putInt(out, offGpsWeek, obs.gpsWeek);
  putReal(out, offGpsSeconds, obs.gpsSeconds);
  putReal(out, offC1, obs.C1);
  putReal(out, offC2, obs.C2);
  putReal(out, offP1, obs.P1);
  putReal(out, offP2, obs.P2);
  putReal(out, offL1, obs.L1);
  putReal(out, offL2, obs.L2);
  putReal(out, offS1, obs.S1);
  putReal(out, offS2, obs.S2);
  putInt(out, offSNR1, obs.SNR1);
  putInt(out, offSNR2, obs.SNR2);
}

void kteSyncFormat::appendBinaryObs(const Observation& obs, QByteArray& block) {
  const qsizetype at = block.size();
  block.resize(at + 1 + recordSize);
  block[at] = begObs;
  writeBinaryRecord(obs, block.data() + at + 1);
}

void kteSyncFormat::appendAsciiLine(const Observation& obs, QByteArray& line) {
  char text[maxLineChars];
  char* at = text;
  const size_t idLength = strnlen(obs.stationId, statIDSize - 1);
  std::memcpy(at, obs.stationId, idLength);
  at += idLength;
  *at++ = ' ';
  *at++ = obs.satSys;
  at = writeInt(at, obs.satNum, 2, '0');
  *at++ = ' ';
  at = writeInt(at, obs.gpsWeek, 4);
  *at++ = ' ';
  at = writeFixed(at, obs.gpsSeconds, 7, 14);
  for (double value : {obs.C1, obs.C2, obs.P1, obs.P2, obs.L1, obs.L2, obs.S1, obs.S2}) {
    *at++ = ' ';
    at = writeFixed(at, value, 3, 14);
  }
  *at++ = ' ';
  at = writeInt(at, obs.SNR1);
  *at++ = ' ';
  at = writeInt(at, obs.SNR2);
  *at++ = '\n';
  // Grown by half at least when full: a buffer that holds a whole epoch of lines is not
  // reallocated for every line.
  const qsizetype length = at - text;
  if (line.capacity() - line.size() < length) {
    line.reserve(line.size() + std::max(length, line.size() / 2));
  }
  line.append(text, length);
}
