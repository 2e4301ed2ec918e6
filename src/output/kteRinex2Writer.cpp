#include "kteRinex2Writer.h"

#include <algorithm>

#include "kteRinexFields.h"

namespace {

// Fixed-point in width columns; a value too large for them (never a real observable) would push
// every later column out of place and is written as missing.
void appendValue(QByteArray& out, double v, int width) {
  if (!(v > -1e10 && v < 1e10)) {
    v = 0.0;
  }
  kteRinexFields::appendFixed(out, v, width, 3);
}

// RINEX has one column for the signal strength; a wider value would push every later column
// out of place, so anything beyond the scale is written as its nearest end.
char strength(int snr) { return char('0' + std::clamp(snr, 0, 9)); }

char lli(bool lostLock) { return lostLock ? '1' : ' '; }

}  // namespace

bool kteRinex2Writer::writable(const Observation& obs) {
  return obs.satSys == 'G' || obs.satSys == 'R' || obs.satSys == 'E' || obs.satSys == 'S';
}

void kteRinex2Writer::appendEpochRecord(QByteArray& out, const QDateTime& epoch, double fractionOfSecond,
                                        const std::vector<const Observation*>& obs) {
  const QDate d = epoch.date();
  const QTime t = epoch.time();
  // Each satellite takes two lines of 80 and 46 columns.
  out.reserve(out.size() + 80 + qsizetype(obs.size()) * 130);
  for (const int field : {d.year() % 100, d.month(), d.day(), t.hour(), t.minute()}) {
    out.append(' ');
    kteRinexFields::appendInt(out, field, 2, true);
  }
  out.append(' ');
  kteRinexFields::appendFixed(out, t.second() + fractionOfSecond, 10, 7);
  out.append("  0");
  kteRinexFields::appendInt(out, int(obs.size()), 3);
  for (size_t i = 0; i < obs.size(); ++i) {
    if (i > 0 && i % 12 == 0) {
      out.append('\n');
      out.append(32, ' ');
    }
    out.append(obs[i]->satSys);
    kteRinexFields::appendInt(out, obs[i]->satNum % 100, 2);
  }
  out.append('\n');
  for (const Observation* o : obs) {
    appendValue(out, o->C1, 14);
    out.append("  ");
    appendValue(out, o->C2, 14);
    out.append("  ");
    appendValue(out, o->P1, 14);
    out.append("  ");
    appendValue(out, o->P2, 14);
    out.append("  ");
    appendValue(out, o->L1, 14);
    out.append(lli(o->lostLock1));
    out.append(strength(o->SNR1));
    out.append('\n');
    appendValue(out, o->L2, 14);
    out.append(lli(o->lostLock2));
    out.append(strength(o->SNR2));
    appendValue(out, o->S1, 14);
    appendValue(out, o->S2, 16);
    out.append('\n');
  }
}
