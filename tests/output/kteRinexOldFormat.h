/*
 * Builds the text of one epoch from a list of observations, in namespace v2 for RINEX 2 with eight
 * fixed values per satellite and in v3 for RINEX 3 with the columns the header lists for each
 * system. Small helpers make one field each, and the epoch functions join them, so the columns are
 * right only while each field keeps its width. Nothing is kept between calls; v3 adds to the
 * caller's set what the header has no place for.
 */
#ifndef KTERINEXOLDFORMAT_H
#define KTERINEXOLDFORMAT_H

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <map>
#include <vector>

#include "Observation.h"
#include "kteRinex3Writer.h"

// The epoch records as they were formatted before the field writer, one formatted string per
// field: the reference the files' bytes must keep.
namespace reference {

inline QByteArray bytesOf(const QString& s) { return s.toLatin1(); }

namespace v2 {
// Written as a negated range so that NaN, which fails both comparisons, also becomes 0.000. At
// 1e10 the number would need 15 characters and overrun a 14-column field.
inline QByteArray value(double v, int width) {
  if (!(v > -1e10 && v < 1e10)) {
    v = 0.0;
  }
  return bytesOf(QString::asprintf("%*.3f", width, v));
}
inline char strength(int snr) { return char('0' + std::clamp(snr, 0, 9)); }
inline char lli(bool lostLock) { return lostLock ? '1' : ' '; }

// The epoch line up to the satellite list is 32 characters: 16 for date and time, 10 for the
// seconds, 6 for flag and count.
inline QByteArray epochRecord(const QDateTime& epoch, double fractionOfSecond,
                              const std::vector<const Observation*>& obs) {
  QByteArray out = epoch.toString(QStringLiteral(" yy MM dd hh mm ")).toLatin1();
  out += bytesOf(QString::asprintf("%10.7f", epoch.time().second() + fractionOfSecond));
  out += bytesOf(QString::asprintf("  0%3d", int(obs.size())));
  for (size_t i = 0; i < obs.size(); ++i) {
    // The break comes before the 13th satellite, not after the 12th, so exactly 12 leave no empty
    // continuation line. The 32 blanks put the next satellites under the first ones.
    if (i > 0 && i % 12 == 0) {
      out += '\n' + QByteArray(32, ' ');
    }
    out += obs[i]->satSys + bytesOf(QString::asprintf("%2d", obs[i]->satNum % 100));
  }
  out += '\n';
  for (const Observation* o : obs) {
    // Five fields of 16 columns fill the first line; L2, S1 and S2 follow on the second. S2 is 16
    // wide to take in the two blanks that belong after S1.
    out += value(o->C1, 14) + "  " + value(o->C2, 14) + "  " + value(o->P1, 14) + "  " + value(o->P2, 14) + "  " +
           value(o->L1, 14) + lli(o->lostLock1) + strength(o->SNR1) + '\n';
    out += value(o->L2, 14) + lli(o->lostLock2) + strength(o->SNR2) + value(o->S1, 14) + value(o->S2, 16) + '\n';
  }
  return out;
}
}  // namespace v2

namespace v3 {
inline QByteArray value(double v) {
  // Zero stands for a value that is absent and leaves the field blank, unlike in v2, where it
  // prints as 0.000.
  if (v == 0.0 || !(v > -1e10 && v < 1e10)) {
    return QByteArray(14, ' ');
  }
  return bytesOf(QString::asprintf("%14.3f", v));
}
inline char strength(double cnr) {
  if (cnr <= 0.0) return ' ';
  return char('0' + std::clamp(int(cnr / 6.0), 1, 9));
}

// The satellite lines are made first because the epoch line states their count, and satellites
// without any value are left out of it. Entries in missing look like "R" for a whole system or "G
// C1C" for one type.
inline QByteArray epochRecord(const QDateTime& epoch, double fractionOfSecond,
                              const std::vector<const Observation*>& obs,
                              const std::map<char, QStringList>& headerTypes, QSet<QString>& missing) {
  QByteArray lines;
  int count = 0;
  for (const Observation* o : obs) {
    const auto types = headerTypes.find(o->satSys);
    if (types == headerTypes.end()) {
      missing.insert(QString(QLatin1Char(o->satSys)));
      continue;
    }
    const QStringList& t = types->second;
    std::vector<QByteArray> fields(size_t(t.size()), QByteArray(16, ' '));
    bool any = false;
    for (const kteSignal& s : kteRinex3Writer::signalsOf(*o)) {
      const QString code = QString::fromLatin1(s.code, 2);
      // Bit 1 is lost lock and bit 2 a half cycle, so both together give 3; 0 is written as a
      // blank.
      const char flag = char('0' + (s.lostLock ? 1 : 0) + (s.halfCycle ? 2 : 0));
      const struct {
        char type;
        double v;
      } values[] = {{'C', s.pseudorange}, {'L', s.phase}, {'D', s.doppler}, {'S', s.cnr}};
      for (const auto& [type, v] : values) {
        if (v == 0.0) continue;
        // The place in the header's list is the column, whatever order the signals come in.
        const qsizetype i = t.indexOf(QLatin1Char(type) + code);
        if (i < 0) {
          missing.insert(QString(QLatin1Char(o->satSys)) + QLatin1Char(' ') + QLatin1Char(type) + code);
          continue;
        }
        QByteArray f = value(v);
        // A value out of range came back blank; skipping it keeps it from counting as a reason to
        // write the satellite.
        if (f.trimmed().isEmpty()) continue;
        if (type == 'L') {
          f += flag == '0' ? ' ' : flag;
          f += strength(s.cnr);
        } else {
          f += "  ";
        }
        fields[size_t(i)] = f;
        any = true;
      }
    }
    if (!any) {
      continue;
    }
    QByteArray satLine = o->satSys + bytesOf(QString::asprintf("%02d", o->satNum));
    for (const QByteArray& f : fields) satLine += f;
    while (satLine.endsWith(' ')) satLine.chop(1);
    lines += satLine + '\n';
    ++count;
  }
  if (count == 0) {
    return QByteArray();
  }
  const QTime t = epoch.time();
  QByteArray out =
      bytesOf(QString::asprintf("> %04d %02d %02d %02d %02d%11.7f  0%3d\n", epoch.date().year(), epoch.date().month(),
                                epoch.date().day(), t.hour(), t.minute(), t.second() + fractionOfSecond, count));
  return out + lines;
}
}  // namespace v3

}  // namespace reference

#endif
