// MSM streams decoded by KTE and by Debian's rtklib `convbin -v 3.04`, run at test time on the same
// bytes: every signal of every record must equal the independent decoding. The streams are the
// recorded javad stream re-encoded by rtklib's str2str as MSM4, MSM5 and MSM7
// (scripts/make-msm-fixtures.sh), and a stream of all five systems, more than 50 satellites an
// epoch, written by the project's own MSM encoder.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

#include "RTCM3Decoder.h"
#include "kteClock.h"
#include "kteGpsTime.h"
#include "kteRtcm3Encoder.h"
#include "kteRtcm3MsmEncoder.h"
#include "kteTestEnv.h"

namespace {

using Msm = kteRtcm3MsmEncoder;

// One satellite of an epoch of the reference's RINEX 3 file: per signal (two-character code) the
// values by observation type letter (C, L, D, S) and the phase's loss-of-lock indicator.
struct RefSignal {
  QMap<char, double> values;
  int lli = 0;
};
struct RefSatellite {
  char system;
  int number;
  QMap<QString, RefSignal> signals_;
};
struct RefEpoch {
  qint64 key;  // GPS ms since 1980-01-06
  QVector<RefSatellite> satellites;
};

// A deliberately small reader of the RINEX 3 observation files convbin writes.
QVector<RefEpoch> readRinex3(const QString& path, char beidouBand) {
  QVector<RefEpoch> epochs;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
    ADD_FAILURE() << "no reference file " << path.toStdString();
    return epochs;
  }
  const QStringList lines = QString::fromLatin1(f.readAll()).split('\n');
  QMap<char, QStringList> types;
  char continuing = 0;
  int i = 0;
  for (; i < lines.size(); ++i) {
    const QString& line = lines[i];
    const QString label = line.mid(60).trimmed();
    if (label == "SYS / # / OBS TYPES") {
      const char system = line[0].toLatin1();
      if (system != ' ') {
        continuing = system;
      }
      for (const QString& t : line.mid(7, 53).split(' ', Qt::SkipEmptyParts)) {
        types[continuing].append(t);
      }
    } else if (label == "END OF HEADER") {
      ++i;
      break;
    }
  }
  const QDate gpsStart(1980, 1, 6);
  RefEpoch* epoch = nullptr;
  for (; i < lines.size(); ++i) {
    const QString& line = lines[i];
    if (line.startsWith('>')) {
      const QDate date(line.mid(2, 4).toInt(), line.mid(7, 2).toInt(), line.mid(10, 2).toInt());
      const qint64 ms = gpsStart.daysTo(date) * 86400000LL +
                        (line.mid(13, 2).toInt() * 3600 + line.mid(16, 2).toInt() * 60) * 1000LL +
                        std::llround(line.mid(18, 11).toDouble() * 1000);
      EXPECT_EQ(line.mid(31, 1).toInt(), 0) << line.toStdString();
      epochs.append(RefEpoch{ms, {}});
      epoch = &epochs.last();
      continue;
    }
    if (line.size() < 3 || epoch == nullptr) {
      continue;
    }
    RefSatellite sat;
    sat.system = line[0].toLatin1();
    sat.number = line.mid(1, 2).toInt();
    const QStringList& t = types[sat.system];
    for (int k = 0; k < t.size(); ++k) {
      const QString field = line.mid(3 + 16 * k, 14).trimmed();
      if (field.isEmpty()) {
        continue;
      }
      QString code = t[k].mid(1, 2);
      if (sat.system == 'C' && code[0] == '1') {
        code[0] = QLatin1Char(beidouBand);  // B1I: "1I" in older files, "2I" from RINEX 3.03 on
      }
      RefSignal& s = sat.signals_[code];
      s.values[t[k][0].toLatin1()] = field.toDouble();
      if (t[k][0] == 'L') {
        s.lli = line.mid(3 + 16 * k + 14, 1).trimmed().toInt();
      }
    }
    epoch->satellites.append(sat);
  }
  return epochs;
}

QVector<RefEpoch> convbin(const QString& file, const char* date, const char* time, QTemporaryDir& dir) {
  const QString out = dir.filePath("ref.obs");
  QProcess p;
  p.start("convbin", {"-r", "rtcm3", "-v", "3.04", "-tr", date, time, "-os", "-od", "-o", out, file});
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) {
    ADD_FAILURE() << "convbin (Debian package rtklib) did not run: " << p.errorString().toStdString();
    return {};
  }
  return readRinex3(out, '2');
}

QList<Observation> decodeFile(const QString& file, const QDateTime& clock, QList<QByteArray>* messages = nullptr) {
  QFile f(file);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
  QByteArray bytes = f.readAll();
  kteClock::setFixed(clock);
  RTCM3Decoder decoder;
  if (messages) {
    decoder.setMessageSink([messages](const QByteArray& m) { messages->append(m); });
  }
  QList<Observation> records;
  for (int at = 0; at < bytes.size(); at += 1460) {
    decoder.Decode(bytes.data() + at, std::min<int>(1460, bytes.size() - at));
    for (Observation& o : decoder.obsList) {
      records.append(o);
    }
    decoder.obsList.clear();
  }
  kteClock::reset();
  return records;
}

// What a comparison covered.
struct Compared {
  int records = 0, signalCount = 0, phases = 0, dopplers = 0, lostLocks = 0, halfCycles = 0;
  QMap<char, int> bySystem;
};

// Every record against the reference, signal by signal: ranges to 1 mm, phases to 0.001 cycle
// modulo the whole 1500-cycle steps by which the reference keeps phases continuous, CNR to the
// reference's quarter dB-Hz, Dopplers to the reference's single precision, LLI bits 0 and 1.
Compared compare(const QList<Observation>& records, const QVector<RefEpoch>& reference) {
  Compared done;
  QMap<qint64, QMap<QPair<char, int>, Observation>> ours;
  for (const Observation& o : records) {
    const qint64 key = o.gpsWeek * 604800000LL + std::llround(o.gpsSeconds * 1000);
    EXPECT_FALSE(ours[key].contains({o.satSys, o.satNum})) << "satellite twice in an epoch";
    ours[key].insert({o.satSys, o.satNum}, o);
  }
  QMap<qint64, int> refSatellites;
  for (const RefEpoch& e : reference) {
    refSatellites[e.key] += e.satellites.size();  // the reference may write one epoch in parts
  }
  EXPECT_EQ(ours.keys(), refSatellites.keys()) << "epochs";
  for (auto it = refSatellites.begin(); it != refSatellites.end(); ++it) {
    EXPECT_EQ(ours.value(it.key()).size(), it.value()) << "satellites of epoch " << it.key();
  }
  for (const RefEpoch& e : reference) {
    for (const RefSatellite& rs : e.satellites) {
      const std::string where = std::to_string(e.key) + " " + rs.system + std::to_string(rs.number);
      const QMap<QPair<char, int>, Observation>& epoch = ours[e.key];
      const auto mine = epoch.constFind({rs.system, rs.number});
      if (mine == epoch.constEnd()) {
        ADD_FAILURE() << where << ": no record";
        continue;
      }
      const Observation& o = *mine;
      ++done.records;
      ++done.bySystem[o.satSys];
      int carried = 0;
      for (const kteSignal& s : o.received) {
        carried += s.pseudorange != 0 || s.phase != 0 || s.cnr != 0 || s.doppler != 0;
      }
      EXPECT_EQ(carried, rs.signals_.size()) << where << ": signals";
      for (auto sig = rs.signals_.begin(); sig != rs.signals_.end(); ++sig) {
        const std::string at = where + " " + sig.key().toStdString();
        const kteSignal* s = nullptr;
        for (const kteSignal& candidate : o.received) {
          if (sig.key() == QLatin1String(candidate.code)) {
            s = &candidate;
          }
        }
        if (s == nullptr) {
          ADD_FAILURE() << at << ": not received";
          continue;
        }
        ++done.signalCount;
        const RefSignal& r = sig.value();
        EXPECT_NEAR(s->pseudorange, r.values.value('C'), 0.001 + 1e-7) << at;
        EXPECT_EQ(s->phase == 0.0, !r.values.contains('L')) << at;
        if (r.values.contains('L')) {
          double d = s->phase - r.values.value('L');
          d -= 1500.0 * std::round(d / 1500.0);
          EXPECT_LE(std::fabs(d), 0.001 + 1e-7) << at << " phase " << s->phase << " vs " << r.values.value('L');
          // The reference adds 3 to the lost-lock bit for a half-cycle ambiguity: 3 is a
          // half-cycle alone, 4 a half-cycle and lost lock (5 with its first-epoch bit on top).
          const bool refHalfCycle = r.lli >= 3;
          const bool refLostLock = r.lli == 1 || r.lli >= 4;
          EXPECT_EQ(s->lostLock, refLostLock) << at << " LLI " << r.lli;
          EXPECT_EQ(s->halfCycle, refHalfCycle) << at << " LLI " << r.lli;
          ++done.phases;
          done.lostLocks += s->lostLock;
          done.halfCycles += s->halfCycle;
        }
        EXPECT_NEAR(s->cnr, r.values.value('S'), 0.125 + 1e-9) << at;
        if (r.values.contains('D')) {
          EXPECT_NEAR(s->doppler, r.values.value('D'), 0.001 + 1e-6 * std::fabs(s->doppler)) << at;
          ++done.dopplers;
        } else {
          EXPECT_EQ(s->doppler, 0.0) << at;
        }
      }
    }
  }
  return done;
}

struct Fixture {
  const char* file;
  int kind;
};
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.file; }

class PeerEncodedMsm : public ::testing::TestWithParam<Fixture> {};

TEST_P(PeerEncodedMsm, EveryRecordEqualsTheReferenceDecodingSignalBySignal) {
  QTemporaryDir dir;
  const QString file = kteTestEnv::dataFile(GetParam().file);
  const QVector<RefEpoch> reference = convbin(file, "2011/01/15", "02:26:00", dir);
  ASSERT_FALSE(reference.isEmpty());
  QList<QByteArray> messages;
  const QList<Observation> records =
      decodeFile(file, QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC), &messages);
  const Compared done = compare(records, reference);
  EXPECT_GT(done.bySystem.value('G'), 1000);
  EXPECT_GT(done.bySystem.value('R'), 500);
  EXPECT_GT(done.lostLocks, 0);  // the first epoch of each satellite
  if (GetParam().kind == 4) {
    // MSM4 carries no GLONASS channel and the stream has no ephemeris: ranges, no phases.
    EXPECT_EQ(done.phases, 2 * done.bySystem.value('G'));
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const QByteArray& m) { return m.startsWith("GLONASS phases stay empty"); }),
              1);
  } else {
    EXPECT_EQ(done.phases, done.signalCount);
  }
  RecordProperty("signals", done.signalCount);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PeerEncodedMsm,
                         ::testing::Values(Fixture{"javad-msm4.rtcm3", 4}, Fixture{"javad-msm5.rtcm3", 5},
                                           Fixture{"javad-msm7.rtcm3", 7}),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                           return "msm" + std::to_string(info.param.kind);
                         });

// A stream of all five systems, 20 epochs at 1 Hz, as a receiver of today sends it: MSM7 of GPS,
// MSM5 of GLONASS (with the channels), MSM7 of Galileo, MSM4 of QZSS and MSM6 of BeiDou, whose 25
// satellites of three signals (75 cells) take two messages; 62 satellites an epoch.
struct SystemPlan {
  int type;
  int satellites;
  std::vector<int> signalIds;
  double baseRange;
};
const SystemPlan plans[] = {
    {1077, 12, {2, 10, 16, 22}, 20.1e6},  // GPS 1C 2W 2L 5I
    {1085, 8, {2, 3, 8, 9}, 19.3e6},      // GLONASS 1C 1P 2C 2P
    {1097, 10, {2, 14, 23}, 23.2e6},      // Galileo 1C 7I 5Q
    {1114, 7, {2, 16, 23}, 32.5e6},       // QZSS 1C 2L 5Q
    {1126, 25, {2, 8, 14}, 21.7e6},       // BeiDou 2I 6I 7I
};
constexpr int glonassChannels[8] = {-7, -4, -1, 0, 1, 3, 5, 6};

QByteArray fiveSystemStream(uint32_t firstMsOfWeek, int epochs, int& satellitesPerEpoch) {
  QByteArray stream;
  satellitesPerEpoch = 0;
  for (const SystemPlan& p : plans) {
    satellitesPerEpoch += p.satellites;
  }
  stream += kteRtcm3Encoder::frame(kteRtcm3Encoder::stationPosition(1006, 4075580.3, 931854.0, 4801568.2, 1.5));
  for (int e = 0; e < epochs; ++e) {
    const uint32_t tow = firstMsOfWeek + 1000u * e;
    QVector<Msm::Message> messages;
    for (const SystemPlan& p : plans) {
      const int system = p.type / 10;
      Msm::Message m;
      m.type = p.type;
      m.time = system == 108 ? kteRtcm3Encoder::glonassTimeOfDay(tow, 18) : system == 112 ? tow - 14000 : tow;
      for (int s = 0; s < p.satellites; ++s) {
        Msm::Satellite sat;
        sat.id = system == 111 ? 1 + s : 1 + 2 * s % 37;  // spread over the mask
        if (system == 108) {
          sat.extended = glonassChannels[s] + 7;
        }
        const double rate = -650.0 + 97.3 * s;
        const double range = p.baseRange + 345678.912 * s + rate * e;
        for (size_t k = 0; k < p.signalIds.size(); ++k) {
          // Every fourth satellite lacks its third signal: a sparse cell mask.
          if (k == 2 && s % 4 == 3) {
            continue;
          }
          Msm::Cell c;
          c.signalId = p.signalIds[k];
          c.pseudorange = range + 1.37 * k;
          c.phaseRange = range + 120.25 + 3.5 * k - 0.02 * e;
          c.rangeRate = rate;
          c.cnr = 33.0 + s % 11 + 2.0 * k + (p.type % 10 >= 6 ? 0.25 * (e % 4) : 0);
          // Lock held from the start, lost once (lock time back to zero) at epoch 7 by satellite
          // 2; a half-cycle ambiguity on satellite 5 until epoch 3.
          const int maxLock = p.type % 10 >= 6 ? 700 : 15;
          const int held = (s == 2 && e >= 7) ? e - 7 : e + 1;
          c.lock = std::min(maxLock, held);
          c.halfCycle = s == 5 && e < 3;
          sat.cells.append(c);
        }
        m.satellites.append(sat);
      }
      // At most 64 cells a message: BeiDou's satellites go out in two.
      if (Msm::cellCount(m) > 64) {
        Msm::Message second = m;
        second.satellites = m.satellites.mid(m.satellites.size() / 2);
        m.satellites = m.satellites.mid(0, m.satellites.size() / 2);
        messages.append(m);
        messages.append(second);
      } else {
        messages.append(m);
      }
    }
    for (int i = 0; i < messages.size(); ++i) {
      messages[i].moreFollow = i + 1 < messages.size();
      stream += kteRtcm3Encoder::frame(Msm::payload(messages[i]));
    }
  }
  return stream;
}

TEST(OwnEncodedMsm, FiveSystemsAndMoreThanFiftySatellitesAnEpochEqualTheReferenceDecoding) {
  // Wednesday 2024-03-13 12:00:00 GPS time.
  int satellitesPerEpoch = 0;
  const QByteArray stream = fiveSystemStream(302400000, 20, satellitesPerEpoch);
  ASSERT_GT(satellitesPerEpoch, 50);
  QTemporaryDir dir;
  const QString file = dir.filePath("five.rtcm3");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(stream);
  }
  const QVector<RefEpoch> reference = convbin(file, "2024/03/13", "11:59:00", dir);
  ASSERT_EQ(reference.size(), 20);
  const QList<Observation> records = decodeFile(file, kteGpsTime::toUtc(2305, 302410.0));
  ASSERT_EQ(records.size(), 20 * satellitesPerEpoch);
  const Compared done = compare(records, reference);
  for (char system : {'G', 'R', 'E', 'J', 'C'}) {
    EXPECT_EQ(done.bySystem.value(system) % 20, 0) << system;
    EXPECT_GT(done.bySystem.value(system), 0) << system;
  }
  EXPECT_EQ(done.records, 20 * satellitesPerEpoch);
  EXPECT_GT(done.dopplers, 0);
  EXPECT_GT(done.halfCycles, 0);
  RecordProperty("signals", done.signalCount);
}

}  // namespace
