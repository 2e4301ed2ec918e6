#include "kteRinexFields.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

void appendRightAligned(QByteArray& out, const char* text, int length, int width, char pad) {
  if (length < width) {
    out.append(qsizetype(width - length), pad);
  }
  out.append(text, length);
}

// The observables' case, three decimals and below 1e10, without std::to_chars: the integer part
// is exact, and so is the fraction (v less its integer part); the fraction in thousandths is one
// rounding away from exact, so its nearest integer is the right one unless it lies within that
// rounding of a half, which is left to the exact way. False then.
bool appendThousandths(QByteArray& out, double v, int width) {
  const double magnitude = std::fabs(v);
  if (!(magnitude < 1e10)) {
    return false;
  }
  double whole = std::floor(magnitude);
  const double thousandths = (magnitude - whole) * 1000.0;
  const double rounded = std::floor(thousandths + 0.5);
  if (std::fabs(thousandths - std::floor(thousandths) - 0.5) < 1e-9) {
    return false;
  }
  auto units = quint64(whole);
  auto decimals = unsigned(rounded);
  if (decimals == 1000) {
    ++units;
    decimals = 0;
  }
  char text[24];
  char* p = text + sizeof text;
  for (int k = 0; k < 3; ++k) {
    *--p = char('0' + decimals % 10);
    decimals /= 10;
  }
  *--p = '.';
  do {
    *--p = char('0' + units % 10);
    units /= 10;
  } while (units != 0);
  if (v < 0) {
    *--p = '-';
  }
  appendRightAligned(out, p, int(text + sizeof text - p), width, ' ');
  return true;
}

}  // namespace

void kteRinexFields::appendFixed(QByteArray& out, double v, int width, int decimals) {
  if (v == 0.0) {
    v = 0.0;  // negative zero is written as zero
  }
  if (decimals == 3 && appendThousandths(out, v, width)) {
    return;
  }
  char text[64];
  std::to_chars_result r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) {
    // Only a value far outside what the writers pass; the columns are kept.
    appendRightAligned(out, "", 0, width, ' ');
    return;
  }
  // An exact half at the last decimal is a dyadic fraction: v * 2^(decimals + 1) is then an odd
  // integer. std::to_chars rounds it to even; the files have it rounded away from zero: its
  // digits to one decimal more (exact, ending in 5) without that 5, plus one in the last place.
  const double scaled = std::ldexp(v, decimals + 1);
  if (std::isfinite(scaled) && scaled == std::floor(scaled) && std::fmod(scaled, 2.0) != 0.0) {
    r = std::to_chars(text, text + sizeof text - 1, v, std::chars_format::fixed, decimals + 1);
    char* end = r.ptr - 1;  // drops the 5
    char* p = end - 1;
    for (; p >= text && (*p == '9' || *p == '.'); --p) {
      if (*p == '9') *p = '0';
    }
    if (p >= text && *p != '-') {
      ++*p;
    } else {
      // Carried past the first digit: one more in front (after the sign).
      char* first = p + 1;
      std::memmove(first + 1, first, size_t(end - first));
      *first = '1';
      ++end;
    }
    if (decimals == 0) --end;  // "%.0f" has no point
    r.ptr = end;
  }
  appendRightAligned(out, text, int(r.ptr - text), width, ' ');
}

void kteRinexFields::appendInt(QByteArray& out, int v, int width, bool zeroPad) {
  char text[16];
  if (zeroPad && v < 0) {
    // "%03d" of -5 is "-05": the sign counts to the width.
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, -qint64(v));
    const int digits = int(r.ptr - text);
    out.append('-');
    appendRightAligned(out, text, digits, width - 1, '0');
    return;
  }
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
  appendRightAligned(out, text, int(r.ptr - text), width, zeroPad ? '0' : ' ');
}
