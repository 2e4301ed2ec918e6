/*
 * Turns observation records into RINEX 3 epoch text whose columns follow the header's type lists.
 * signalsOf reduces a record to its signals, typesOf and merge grow a system's sorted type list
 * from them, and knowsTypes tells beforehand whether there is anything to add. appendEpochRecord
 * then puts each value in the column given by its type's index in the list, so the lists passed to
 * it must be those the header was written with. Throughout, a value of 0.0 means that there is no
 * value.
 */
#include "kteRinex3Writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "kteRinexFields.h"

namespace {

kteSignal signal(const char* code) {
  kteSignal s;
  s.code[0] = code[0];
  s.code[1] = code[1];
  return s;
}

// The signals a record's eight fields stand for (see the class comment).
std::vector<kteSignal> derived(const Observation& obs) {
  // SBAS in 1002/1004 is written like GPS: its C/A code and L1 phase.
  const bool gps = obs.satSys == 'G' || obs.satSys == 'S';
  // For other systems the eight fields stand for no signals, so such a record gets a satellite
  // line only from signals it received.
  if (!gps && obs.satSys != 'R') {
    return {};
  }
  kteSignal c1 = signal("1C"), p1 = signal(gps ? "1W" : "1P");
  kteSignal c2 = signal(gps ? "2X" : "2C"), p2 = signal(gps ? "2W" : "2P");
  c1.pseudorange = obs.C1;
  p1.pseudorange = obs.P1;
  c2.pseudorange = obs.C2;
  p2.pseudorange = obs.P2;
  // With neither code present the phase still needs a signal to go with: L1 then falls to 1C, L2
  // to the P code. A GPS record with L2 set but C2 and P2 both 0.0 gives the type L2W.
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
    // A lost-lock flag alone does not keep a signal; it needs a code, phase or strength.
    if (s->pseudorange != 0.0 || s->phase != 0.0 || s->cnr != 0.0) {
      out.push_back(*s);
    }
  }
  return out;
}

// RINEX's order of attributes within a band, as its tables list them.
int attributeRank(QChar a) {
  static const QString order = QStringLiteral("CSLXPWYMNDIQABZE");
  // Letters outside the list sort after those in it, by character code: E has rank 15, while K
  // gets 16 + 75 = 91.
  const qsizetype i = order.indexOf(a);
  return i < 0 ? int(order.size()) + a.unicode() : int(i);
}

int typeRank(QChar t) {
  static const QString order = QStringLiteral("CLDS");
  return int(order.indexOf(t));
}

// Strict ordering for the sort in merge; both strings need at least three characters. It gives
// C1C, L1C, S1C, C1W, C2W: the band decides first, the attribute next, the kind of value last.
bool before(const QString& a, const QString& b) {
  if (a[1] != b[1]) return a[1] < b[1];
  if (a[2] != b[2]) return attributeRank(a[2]) < attributeRank(b[2]);
  return typeRank(a[0]) < typeRank(b[0]);
}

bool validCode(const char* code) {
  // The tests run left to right, so a code that ends early fails before the bytes behind its end
  // are read.
  return code[0] >= '1' && code[0] <= '9' && ((code[1] >= 'A' && code[1] <= 'Z')) && code[2] == '\0';
}

// RINEX 3's signal strength indicator: C/N0 in steps of 6 dB-Hz, 1 to 9.
char strength(double cnr) {
  if (cnr <= 0.0) return ' ';
  // The division is cut, not rounded: 45 dB-Hz gives 7.5 and so 7. The clamp lifts 3 dB-Hz from 0
  // to 1 and holds 60 dB-Hz at 9, which keeps the field one column wide.
  return char('0' + std::clamp(int(cnr / 6.0), 1, 9));
}

}  // namespace

bool kteRinex3Writer::writable(const Observation& obs) {
  // The satellite number has two columns in the line, hence 1 to 99.
  return QByteArrayLiteral("GRECJSI").contains(obs.satSys) && obs.satNum > 0 && obs.satNum < 100;
}

std::vector<kteSignal> kteRinex3Writer::signalsOf(const Observation& obs) {
  // The eight fields count only when nothing was received. A record whose received signals all
  // have invalid codes yields an empty list, not the derived signals.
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

// Two signals with the same code give the same type twice; merge takes care of that.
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

// Applies the rule of typesOf, that only values other than 0.0 have a type, to the same four kinds
// of value. The two must change together, or new types would go unnoticed.
bool kteRinex3Writer::knowsTypes(const QStringList& known, const std::vector<kteSignal>& sigs) {
  for (const kteSignal& s : sigs) {
    const struct {
      char type;
      double v;
    } values[] = {{'C', s.pseudorange}, {'L', s.phase}, {'D', s.doppler}, {'S', s.cnr}};
    for (const auto& [type, v] : values) {
      const char code[3] = {type, s.code[0], s.code[1]};
      if (v != 0.0 && !known.contains(QLatin1String(code, 3))) {
        return false;
      }
    }
  }
  return true;
}

void kteRinex3Writer::merge(QStringList& known, const QStringList& types) {
  bool added = false;
  for (const QString& t : types) {
    // Because known grows inside the loop, this test also drops duplicates within types.
    if (!known.contains(t)) {
      known << t;
      added = true;
    }
  }
  // A new type can land in the middle of the list and shift the columns behind it, so lines
  // written with the old list no longer match the new one.
  if (added) {
    std::stable_sort(known.begin(), known.end(), before);
  }
}

void kteRinex3Writer::appendEpochRecord(QByteArray& out, const QDateTime& epoch, double fractionOfSecond,
                                        const std::vector<const Observation*>& obs,
                                        const std::map<char, QStringList>& headerTypes, QSet<QString>& missing) {
  // The header's types of a system as three bytes each, looked up once per system and epoch
  // rather than as strings for every value.
  struct Types {
    char system = 0;
    bool known = false;
    std::vector<std::array<char, 3>> codes;
  };
  std::vector<Types> tables;
  // The reference returned points into tables and holds only until the next call, which may move
  // the elements. The loop below asks once per satellite and is done with it before asking again.
  // A system absent from the header is remembered too, with known false.
  auto typesFor = [&](char system) -> const Types& {
    for (const Types& t : tables) {
      if (t.system == system) return t;
    }
    Types t;
    t.system = system;
    const auto found = headerTypes.find(system);
    if (found != headerTypes.end()) {
      t.known = true;
      for (const QString& type : found->second) {
        std::array<char, 3> code{};
        for (qsizetype k = 0; k < 3 && k < type.size(); ++k) code[size_t(k)] = type[k].toLatin1();
        t.codes.push_back(code);
      }
    }
    tables.push_back(std::move(t));
    return tables.back();
  };

  // The epoch line comes first but holds the number of satellite lines: the lines are written
  // after it, and the number put in its place at the end.
  const qsizetype start = out.size();
  const QDate d = epoch.date();
  const QTime t = epoch.time();
  out.append("> ");
  kteRinexFields::appendInt(out, d.year(), 4, true);
  for (const int field : {d.month(), d.day(), t.hour(), t.minute()}) {
    out.append(' ');
    kteRinexFields::appendInt(out, field, 2, true);
  }
  // Seconds take 10 columns at most, so the width of 11 keeps a blank before them. Only the whole
  // seconds of epoch are used; all that lies below a second must come in fractionOfSecond.
  kteRinexFields::appendFixed(out, t.second() + fractionOfSecond, 11, 7);
  out.append("  0");
  // Kept as an offset, since out may move its buffer while the satellite lines are appended.
  const qsizetype epochLineEnd = out.size();

  // Each type's field of a satellite line: 16 columns (14 of value, loss of lock, strength), or
  // 17 for a value below -1e9, which takes a fifteenth column as the lines always had it.
  struct Field {
    char text[20];
    int length;
  };
  std::vector<Field> fields;
  QByteArray value;
  int count = 0;
  for (const Observation* o : obs) {
    const Types& types = typesFor(o->satSys);
    if (!types.known) {
      missing.insert(QString(QLatin1Char(o->satSys)));
      continue;
    }
    // One blank field per header type, so a type without a value still takes its 16 columns and
    // those behind it stay in place.
    fields.assign(types.codes.size(), Field{{}, 16});
    for (Field& f : fields) std::memset(f.text, ' ', 16);
    bool any = false;
    for (const kteSignal& s : signalsOf(*o)) {
      // Bit 0 is lost lock and bit 1 is half cycle, so both together give '3'; '0' is written as a
      // blank below.
      const char flag = char('0' + (s.lostLock ? 1 : 0) + (s.halfCycle ? 2 : 0));
      const struct {
        char type;
        double v;
      } values[] = {{'C', s.pseudorange}, {'L', s.phase}, {'D', s.doppler}, {'S', s.cnr}};
      for (const auto& [type, v] : values) {
        if (v == 0.0) continue;
        const std::array<char, 3> code{type, s.code[0], s.code[1]};
        const auto i = std::find(types.codes.begin(), types.codes.end(), code);
        // This comes before the size check, so a type the header lacks is reported even when its
        // value is too large to write.
        if (i == types.codes.end()) {
          missing.insert(QString(QLatin1Char(o->satSys)) + QLatin1Char(' ') + QLatin1Char(type) +
                         QString::fromLatin1(s.code, 2));
          continue;
        }
        // A value too large for its columns is left blank.
        if (!(v > -1e10 && v < 1e10)) continue;
        value.resize(0);
        kteRinexFields::appendFixed(value, v, 14, 3);
        if (type == 'L') {
          value.append(flag == '0' ? ' ' : flag);
          value.append(strength(s.cnr));
        } else {
          value.append("  ");
        }
        // If two signals of a record share a type, the later value that can be written replaces
        // the earlier one.
        Field& f = fields[size_t(i - types.codes.begin())];
        f.length = int(std::min<qsizetype>(value.size(), qsizetype(sizeof f.text)));
        std::memcpy(f.text, value.constData(), size_t(f.length));
        any = true;
      }
    }
    // Such a satellite gets no line and must not be counted, as the epoch line's number has to
    // match the lines that follow.
    if (!any) {
      continue;
    }
    const qsizetype lineStart = out.size();
    out.append(o->satSys);
    kteRinexFields::appendInt(out, o->satNum, 2, true);
    for (const Field& f : fields) out.append(f.text, f.length);
    qsizetype end = out.size();
    while (end > lineStart && out[end - 1] == ' ') --end;
    // Blank fields at the end of the line are dropped.
    out.truncate(end);
    out.append('\n');
    ++count;
  }
  // Takes back the epoch line already written, leaving out as it was on entry.
  if (count == 0) {
    out.truncate(start);
    return;
  }
  QByteArray number;
  kteRinexFields::appendInt(number, count, 3);
  number.append('\n');
  out.insert(epochLineEnd, number);
}
