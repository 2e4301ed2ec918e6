#include "kteRinexNav.h"

#include <QDateTime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "kteGpsTime.h"

namespace {

constexpr int64_t msPerWeek = int64_t{kteGpsTime::secondsPerWeek} * 1000;
// 1980-01-06 00:00 UTC, the start of GPS time and of its weeks, in ms since 1970-01-01.
constexpr int64_t gpsStartUtcMs = 315964800000LL;
constexpr int beidouWeekZero = 1356;  // GPS week in which BeiDou week 0 began
constexpr double beidouBehindGps = 14.0;

int64_t gpsMs(int week, double seconds) { return int64_t{week} * msPerWeek + std::llround(seconds * 1000.0); }

QByteArray padded(const QString& text, int width) { return text.left(width).leftJustified(width).toLatin1(); }

QByteArray headerLine(const QByteArray& content, const char* label) {
  return content.leftJustified(60, ' ', true) + QByteArray(label).leftJustified(20, ' ', true) + '\n';
}

// The calendar fields of an instant whose fields read in the time system wanted.
struct Calendar {
  int year, month, day, hour, minute;
  double second;
};

Calendar calendarOf(const QDateTime& t) {
  return {t.date().year(), t.date().month(),  t.date().day(),
          t.time().hour(), t.time().minute(), t.time().second() + t.time().msec() / 1000.0};
}

// The reference time of a record in the time system its file uses.
Calendar recordTime(const kteEphemeris& eph) {
  switch (eph.system) {
    case 'R':  // UTC
      return calendarOf(kteGpsTime::toUtc(eph.tocWeek, eph.tocSeconds));
    case 'C': {  // BeiDou time: GPS time - 14 s, read as a calendar of the same origin shifted
      const int64_t t = gpsMs(eph.tocWeek, eph.tocSeconds) - std::llround(beidouBehindGps * 1000);
      return calendarOf(kteGpsTime::toDateTime(static_cast<int>(t / msPerWeek), (t % msPerWeek) / 1000.0));
    }
    default:  // GPS time (Galileo system time keeps step with it)
      return calendarOf(kteGpsTime::toDateTime(eph.tocWeek, eph.tocSeconds));
  }
}

void appendTwoDigits(QByteArray& out, int v) {
  out += ' ';
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

// "G01 2011 01 14 22 00 00" (3.04) or " 1 11  1 14 22  0  0.0" (2.11).
void appendEpoch(QByteArray& out, bool version3, const kteEphemeris& eph) {
  const Calendar c = recordTime(eph);
  char text[32];
  if (version3) {
    std::snprintf(text, sizeof text, "%c%02d %04d", eph.system, eph.prn % 100, c.year);
    out += text;
    for (int v : {c.month, c.day, c.hour, c.minute, static_cast<int>(c.second)}) {
      appendTwoDigits(out, v);
    }
  } else {
    // Year I2.2, the other fields I2, as the 2.11 format has them.
    std::snprintf(text, sizeof text, "%2d %02d%3d%3d%3d%3d%5.1f", eph.prn % 100, c.year % 100, c.month, c.day, c.hour,
                  c.minute, c.second);
    out += text;
  }
}

// One "broadcast orbit" line: its indent and up to four numbers.
void appendLine(QByteArray& out, bool version3, std::initializer_list<double> values) {
  out += version3 ? "    " : "   ";
  for (double v : values) {
    kteRinexNav::appendNumber(out, v);
  }
  out += '\n';
}

// Seconds of the week of `week` at GPS time t, which may run below 0 or past a week when t lies
// in the week beside it (RINEX wants the transmission time to go with the toe's week).
double secondsOfWeek(int64_t t, int week) { return static_cast<double>(t - int64_t{week} * msPerWeek) / 1000.0; }

void keplerian(QByteArray& out, bool v3, const kteEphemeris& e, double issue) {
  appendLine(out, v3, {issue, e.crs, e.deltaN, e.m0});
  appendLine(out, v3, {e.cuc, e.e, e.cus, e.sqrtA});
}

QByteArray gpsLike(bool v3, const kteEphemeris& e) {
  QByteArray out;
  appendEpoch(out, v3, e);
  kteRinexNav::appendNumber(out, e.af0);
  kteRinexNav::appendNumber(out, e.af1);
  kteRinexNav::appendNumber(out, e.af2);
  out += '\n';
  const int64_t received = gpsMs(e.receivedWeek, e.receivedSeconds);
  if (e.system == 'C') {
    // BeiDou time throughout: the toe and the transmission time of the BeiDou week.
    const int64_t toe = gpsMs(e.toeWeek, e.toeSeconds) - std::llround(beidouBehindGps * 1000);
    const int bdtWeek = static_cast<int>(toe / msPerWeek) - beidouWeekZero;
    const int toeGpsWeek = bdtWeek + beidouWeekZero;
    keplerian(out, v3, e, e.iode);
    appendLine(out, v3, {secondsOfWeek(toe, toeGpsWeek), e.cic, e.omega0, e.cis});
    appendLine(out, v3, {e.i0, e.crc, e.omega, e.omegaDot});
    appendLine(out, v3, {e.idot, 0.0, static_cast<double>(bdtWeek), 0.0});
    appendLine(out, v3,
               {kteRinexNav::uraMetres(e.accuracy), static_cast<double>(e.health), e.groupDelay[0], e.groupDelay[1]});
    appendLine(
        out, v3,
        {secondsOfWeek(received - std::llround(beidouBehindGps * 1000), toeGpsWeek), static_cast<double>(e.iodc)});
    return out;
  }
  keplerian(out, v3, e, e.iode);
  appendLine(out, v3, {e.toeSeconds, e.cic, e.omega0, e.cis});
  appendLine(out, v3, {e.i0, e.crc, e.omega, e.omegaDot});
  if (e.system == 'E') {
    appendLine(out, v3, {e.idot, static_cast<double>(e.dataSources), static_cast<double>(e.toeWeek), 0.0});
    appendLine(out, v3,
               {kteRinexNav::sisaMetres(e.accuracy), static_cast<double>(e.health), e.groupDelay[0], e.groupDelay[1]});
    appendLine(out, v3, {secondsOfWeek(received, e.toeWeek), 0.0});
    return out;
  }
  // GPS and QZSS. QZSS sends no L2 P flag: RINEX sets it to 1, as QZSS has no L2 P.
  const double l2p = e.system == 'J' ? 1.0 : e.l2pFlag;
  appendLine(out, v3, {e.idot, static_cast<double>(e.codesOnL2), static_cast<double>(e.toeWeek), l2p});
  appendLine(out, v3,
             {kteRinexNav::uraMetres(e.accuracy), static_cast<double>(e.health), e.groupDelay[0],
              static_cast<double>(e.iodc)});
  const double fit = e.system == 'J' ? e.fitFlag : kteRinexNav::gpsFitHours(e.fitFlag, e.iodc);
  appendLine(out, v3, {secondsOfWeek(received, e.toeWeek), fit});
  return out;
}

QByteArray glonass(bool v3, const kteEphemeris& e) {
  QByteArray out;
  appendEpoch(out, v3, e);
  // The frame time tk in seconds of the UTC week.
  const int64_t frameUtc = kteGpsTime::toUtc(e.receivedWeek, e.receivedSeconds).toMSecsSinceEpoch() - gpsStartUtcMs;
  const double frameSeconds = static_cast<double>(((frameUtc % msPerWeek) + msPerWeek) % msPerWeek) / 1000.0;
  kteRinexNav::appendNumber(out, -e.tauN);
  kteRinexNav::appendNumber(out, e.gammaN);
  kteRinexNav::appendNumber(out, frameSeconds);
  out += '\n';
  appendLine(out, v3, {e.position[0], e.velocity[0], e.acceleration[0], static_cast<double>(e.health)});
  appendLine(out, v3, {e.position[1], e.velocity[1], e.acceleration[1], static_cast<double>(e.frequencyChannel)});
  appendLine(out, v3, {e.position[2], e.velocity[2], e.acceleration[2], static_cast<double>(e.age)});
  return out;
}

}  // namespace

void kteRinexNav::appendNumber(QByteArray& out, double v) {
  // printf's "%.11E" rounds to the 12 significant digits the field has; the mantissa 0.ddd
  // is then that one's digits with the exponent one higher.
  char text[32];
  int exponent = 0;
  char digits[13] = "000000000000";
  if (v != 0.0 && std::isfinite(v)) {
    std::snprintf(text, sizeof text, "%.11E", std::fabs(v));
    digits[0] = text[0];
    for (int i = 0; i < 11; ++i) {
      digits[i + 1] = text[2 + i];
    }
    exponent = std::atoi(text + 14) + 1;
    if (exponent > 99 || exponent < -99) {  // beyond the field; no navigation value comes near
      exponent = 0;
      std::snprintf(digits, sizeof digits, "000000000000");
    }
  }
  const bool negative = v < 0.0 && std::string_view(digits) != "000000000000";
  std::snprintf(text, sizeof text, " %c.%sD%c%02d", negative ? '-' : ' ', digits, exponent < 0 ? '-' : '+',
                std::abs(exponent));
  out += text;
}

double kteRinexNav::uraMetres(int index) {
  // N = 0..6: 2^(1 + N/2) rounded to one decimal; N = 7..15: 2^(N - 2).
  static constexpr double nominal[16] = {2.0,  2.8,  4.0,   5.7,   8.0,   11.3,  16.0,  32.0,
                                         64.0, 128., 256.0, 512.0, 1024., 2048., 4096., 8192.};
  return index >= 0 && index < 16 ? nominal[index] : 0.0;
}

double kteRinexNav::sisaMetres(int index) {
  if (index < 0) {
    return -1.0;
  }
  if (index < 50) {
    return index * 0.01;
  }
  if (index < 75) {
    return 0.5 + (index - 50) * 0.02;
  }
  if (index < 100) {
    return 1.0 + (index - 75) * 0.04;
  }
  if (index < 126) {
    return 2.0 + (index - 100) * 0.16;
  }
  return -1.0;
}

double kteRinexNav::gpsFitHours(int fitFlag, int iodc) {
  if (fitFlag == 0) {
    return 4.0;
  }
  // The longer intervals by IODC, for sets uploaded less often.
  if (iodc >= 240 && iodc <= 247) return 8.0;
  if ((iodc >= 248 && iodc <= 255) || iodc == 496) return 14.0;
  if ((iodc >= 497 && iodc <= 503) || (iodc >= 1021 && iodc <= 1023)) return 26.0;
  if (iodc >= 504 && iodc <= 510) return 50.0;
  if (iodc == 511 || (iodc >= 752 && iodc <= 756)) return 74.0;
  if (iodc == 757) return 98.0;
  return 6.0;
}

bool kteRinexNav::takes(Kind kind, const kteEphemeris& eph) {
  switch (kind) {
    case mixed304:
      return eph.system == 'G' || eph.system == 'R' || eph.system == 'E' || eph.system == 'J' || eph.system == 'C';
    case gps211:
      return eph.system == 'G';
    case glonass211:
      return eph.system == 'R';
  }
  return false;
}

QByteArray kteRinexNav::record(Kind kind, const kteEphemeris& eph) {
  if (!takes(kind, eph)) {
    return {};
  }
  const bool v3 = kind == mixed304;
  return eph.system == 'R' ? glonass(v3, eph) : gpsLike(v3, eph);
}

QByteArray kteRinexNav::header(const Header& h) {
  QByteArray out;
  switch (h.kind) {
    case mixed304:
      out += headerLine("     3.04           N: GNSS NAV DATA    M: Mixed", "RINEX VERSION / TYPE");
      break;
    case gps211:
      out += headerLine("     2.11           N: GPS NAV DATA", "RINEX VERSION / TYPE");
      break;
    case glonass211:
      out += headerLine("     2.11           GLONASS NAV DATA", "RINEX VERSION / TYPE");
      break;
  }
  out += headerLine(padded(h.programField, 20) + padded(h.runByField, 20) + padded(h.creationDate, 20),
                    "PGM / RUN BY / DATE");
  for (const QString& comment : h.comments) {
    out += headerLine(padded(comment, 60), "COMMENT");
  }
  if (h.leapSeconds >= 0) {
    char text[16];
    std::snprintf(text, sizeof text, "%6d", h.leapSeconds);
    out += headerLine(text, "LEAP SECONDS");
  }
  out += headerLine("", "END OF HEADER");
  return out;
}
