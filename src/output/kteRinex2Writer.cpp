#include "kteRinex2Writer.h"

#include <QString>
#include <algorithm>

namespace {

QByteArray bytesOf(const QString& s) { return s.toLatin1(); }

// Fixed-point in width columns; a value too large for them (never a real observable) would push
// every later column out of place and is written as missing.
QByteArray value(double v, int width) {
  if (!(v > -1e10 && v < 1e10)) {
    v = 0.0;
  }
  return bytesOf(QString::asprintf("%*.3f", width, v));
}

// RINEX has one column for the signal strength; a wider value would push every later column
// out of place, so anything beyond the scale is written as its nearest end.
char strength(int snr) { return char('0' + std::clamp(snr, 0, 9)); }

char lli(bool lostLock) { return lostLock ? '1' : ' '; }

}  // namespace

bool kteRinex2Writer::writable(const Observation& obs) {
  return obs.satSys == 'G' || obs.satSys == 'R' || obs.satSys == 'E' || obs.satSys == 'S';
}

QByteArray kteRinex2Writer::epochRecord(const QDateTime& epoch, double fractionOfSecond,
                                        const std::vector<const Observation*>& obs) {
  QByteArray out = epoch.toString(QStringLiteral(" yy MM dd hh mm ")).toLatin1();
  out += bytesOf(QString::asprintf("%10.7f", epoch.time().second() + fractionOfSecond));
  out += bytesOf(QString::asprintf("  0%3d", int(obs.size())));
  for (size_t i = 0; i < obs.size(); ++i) {
    if (i > 0 && i % 12 == 0) {
      out += '\n' + QByteArray(32, ' ');
    }
    out += obs[i]->satSys + bytesOf(QString::asprintf("%2d", obs[i]->satNum % 100));
  }
  out += '\n';
  for (const Observation* o : obs) {
    out += value(o->C1, 14) + "  " + value(o->C2, 14) + "  " + value(o->P1, 14) + "  " + value(o->P2, 14) + "  " +
           value(o->L1, 14) + lli(o->lostLock1) + strength(o->SNR1) + '\n';
    out += value(o->L2, 14) + lli(o->lostLock2) + strength(o->SNR2) + value(o->S1, 14) + value(o->S2, 16) + '\n';
  }
  return out;
}
