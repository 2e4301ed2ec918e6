#include "kteRinex3Writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

QByteArray bytesOf(const QString& s) { return s.toLatin1(); }

kteSignal signal(const char* code) {
  kteSignal s;
  s.code[0] = code[0];
  s.code[1] = code[1];
  return s;
}

// The signals a record's eight fields stand for (see the class comment).
std::vector<kteSignal> derived(const Observation& obs) {
  const bool gps = obs.satSys == 'G';
  if (!gps && obs.satSys != 'R') {
    return {};
  }
  kteSignal c1 = signal("1C"), p1 = signal(gps ? "1W" : "1P");
  kteSignal c2 = signal(gps ? "2X" : "2C"), p2 = signal(gps ? "2W" : "2P");
  c1.pseudorange = obs.C1;
  p1.pseudorange = obs.P1;
  c2.pseudorange = obs.C2;
  p2.pseudorange = obs.P2;
  kteSignal& l1 = obs.C1 == 0.0 && obs.P1 != 0.0 ? p1 : c1;
  l1.phase = obs.L1;
  l1.cnr = obs.S1;
  l1.lostLock = obs.lostLock1;
  kteSignal& l2 = obs.P2 == 0.0 && obs.C2 != 0.0 ? c2 : p2;
  l2.phase = obs.L2;
  l2.cnr = obs.S2;
  l2.lostLock = obs.lostLock2;
  std::vector<kteSignal> out;
  for (const kteSignal* s : {&c1, &p1, &c2, &p2}) {
    if (s->pseudorange != 0.0 || s->phase != 0.0 || s->cnr != 0.0) {
      out.push_back(*s);
    }
  }
  return out;
}

// RINEX's order of attributes within a band, as its tables list them.
int attributeRank(QChar a) {
  static const QString order = QStringLiteral("CSLXPWYMNDIQABZE");
  const qsizetype i = order.indexOf(a);
  return i < 0 ? int(order.size()) + a.unicode() : int(i);
}

int typeRank(QChar t) {
  static const QString order = QStringLiteral("CLDS");
  return int(order.indexOf(t));
}

bool before(const QString& a, const QString& b) {
  if (a[1] != b[1]) return a[1] < b[1];
  if (a[2] != b[2]) return attributeRank(a[2]) < attributeRank(b[2]);
  return typeRank(a[0]) < typeRank(b[0]);
}

bool validCode(const char* code) {
  return code[0] >= '1' && code[0] <= '9' && ((code[1] >= 'A' && code[1] <= 'Z')) && code[2] == '\0';
}

// A value in 14 columns with 3 decimals; blank when absent or too large for the columns.
QByteArray value(double v) {
  if (v == 0.0 || !(v > -1e10 && v < 1e10)) {
    return QByteArray(14, ' ');
  }
  return bytesOf(QString::asprintf("%14.3f", v));
}

// RINEX 3's signal strength indicator: C/N0 in steps of 6 dB-Hz, 1 to 9.
char strength(double cnr) {
  if (cnr <= 0.0) return ' ';
  return char('0' + std::clamp(int(cnr / 6.0), 1, 9));
}

}  // namespace

bool kteRinex3Writer::writable(const Observation& obs) {
  return QByteArrayLiteral("GRECJSI").contains(obs.satSys) && obs.satNum > 0 && obs.satNum < 100;
}

std::vector<kteSignal> kteRinex3Writer::signalsOf(const Observation& obs) {
  if (obs.received.empty()) {
    return derived(obs);
  }
  std::vector<kteSignal> out;
  for (const kteSignal& s : obs.received) {
    if (validCode(s.code)) {
      out.push_back(s);
    }
  }
  return out;
}

QStringList kteRinex3Writer::typesOf(const std::vector<kteSignal>& sigs) {
  QStringList types;
  for (const kteSignal& s : sigs) {
    const QString code = QString::fromLatin1(s.code, 2);
    if (s.pseudorange != 0.0) types << QLatin1Char('C') + code;
    if (s.phase != 0.0) types << QLatin1Char('L') + code;
    if (s.doppler != 0.0) types << QLatin1Char('D') + code;
    if (s.cnr != 0.0) types << QLatin1Char('S') + code;
  }
  return types;
}

void kteRinex3Writer::merge(QStringList& known, const QStringList& types) {
  bool added = false;
  for (const QString& t : types) {
    if (!known.contains(t)) {
      known << t;
      added = true;
    }
  }
  if (added) {
    std::stable_sort(known.begin(), known.end(), before);
  }
}

QByteArray kteRinex3Writer::epochRecord(const QDateTime& epoch, double fractionOfSecond,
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
    for (const kteSignal& s : signalsOf(*o)) {
      const QString code = QString::fromLatin1(s.code, 2);
      const char flag = char('0' + (s.lostLock ? 1 : 0) + (s.halfCycle ? 2 : 0));
      const struct {
        char type;
        double v;
      } values[] = {{'C', s.pseudorange}, {'L', s.phase}, {'D', s.doppler}, {'S', s.cnr}};
      for (const auto& [type, v] : values) {
        if (v == 0.0) continue;
        const qsizetype i = t.indexOf(QLatin1Char(type) + code);
        if (i < 0) {
          missing.insert(QString(QLatin1Char(o->satSys)) + QLatin1Char(' ') + QLatin1Char(type) + code);
          continue;
        }
        QByteArray f = value(v);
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
