// A real RTCM 2 recording decoded by KTE, against the independent decoding of the same file by
// Debian's rtklib (convbin), run here into a temporary directory.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "RTCM2Decoder.h"
#include "kteClock.h"
#include "kteRtcm2Encoder.h"
#include "kteTestEnv.h"

namespace {

// One satellite's observables at one epoch of a RINEX 2.11 observation file, by name.
struct RinexObs {
  int week = 0;
  double seconds = 0.0;
  char sys = 'G';
  int prn = 0;
  std::map<std::string, double> values;  // absent when blank
  double get(const std::string& type) const {
    const auto it = values.find(type);
    return it == values.end() ? 0.0 : it->second;
  }
};

struct Rinex {
  std::vector<std::string> types;
  std::vector<RinexObs> obs;  // in file order
};

double field(const std::string& line, std::size_t from, std::size_t width, bool& blank) {
  const std::string text = line.size() > from ? line.substr(from, width) : std::string();
  blank = text.find_first_not_of(' ') == std::string::npos;
  return blank ? 0.0 : std::stod(text);
}

// Reads the parts of a RINEX 2.11 observation file that matter here; fails the test on anything
// it cannot read.
Rinex readRinex(const QString& path) {
  Rinex r;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "cannot open " << path.toStdString();
    return r;
  }
  std::vector<std::string> lines;
  while (!f.atEnd()) {
    std::string l = f.readLine().toStdString();
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) {
      l.pop_back();
    }
    lines.push_back(l);
  }
  std::size_t i = 0;
  int nTypes = -1;
  for (; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    const std::string label = l.size() > 60 ? l.substr(60) : "";
    if (label.rfind("# / TYPES OF OBSERV", 0) == 0) {
      if (nTypes < 0) {
        nTypes = std::stoi(l.substr(0, 6));
      }
      for (std::size_t c = 6; c + 6 <= 60 && static_cast<int>(r.types.size()) < nTypes; c += 6) {
        const std::string t = l.substr(c + 4, 2);
        if (t != "  ") {
          r.types.push_back(t);
        }
      }
    }
    if (label.rfind("END OF HEADER", 0) == 0) {
      ++i;
      break;
    }
  }
  const std::size_t linesPerSat = (r.types.size() + 4) / 5;
  while (i < lines.size()) {
    const std::string& e = lines[i++];
    if (e.size() < 32) {
      ADD_FAILURE() << "short epoch line: " << e;
      return r;
    }
    const int yy = std::stoi(e.substr(1, 2));
    const QDate date(yy < 80 ? 2000 + yy : 1900 + yy, std::stoi(e.substr(4, 2)), std::stoi(e.substr(7, 2)));
    const double secOfDay =
        std::stoi(e.substr(10, 2)) * 3600.0 + std::stoi(e.substr(13, 2)) * 60.0 + std::stod(e.substr(15, 11));
    const qint64 days = QDate(1980, 1, 6).daysTo(date);
    const int week = static_cast<int>(days / 7);
    const double seconds = static_cast<double>(days % 7) * 86400.0 + secOfDay;
    const int flag = std::stoi(e.substr(28, 1));
    const int nSat = std::stoi(e.substr(29, 3));
    std::string sats = e.substr(32);
    while (static_cast<int>(sats.size()) < 3 * nSat && i < lines.size()) {
      sats += lines[i++].substr(32);
    }
    if (flag > 1) {
      i += static_cast<std::size_t>(nSat);  // event records carry header lines, not observations
      continue;
    }
    for (int s = 0; s < nSat; ++s) {
      RinexObs o;
      o.week = week;
      o.seconds = seconds;
      o.sys = sats[static_cast<std::size_t>(3 * s)] == ' ' ? 'G' : sats[static_cast<std::size_t>(3 * s)];
      o.prn = std::stoi(sats.substr(static_cast<std::size_t>(3 * s + 1), 2));
      for (std::size_t k = 0; k < r.types.size(); ++k) {
        const std::string& l = lines[i + k / 5];
        bool blank = false;
        const double v = field(l, 16 * (k % 5), 14, blank);
        if (!blank) {
          o.values[r.types[k]] = v;
        }
      }
      i += linesPerSat;
      r.obs.push_back(o);
    }
  }
  return r;
}

std::vector<Observation> decodeWithKte(const QByteArray& stream, const std::vector<int>& chunks) {
  RTCM2Decoder decoder;
  std::vector<Observation> out;
  QByteArray bytes = stream;
  int at = 0;
  std::size_t c = 0;
  while (at < bytes.size()) {
    const int n = chunks.empty() ? static_cast<int>(bytes.size())
                                 : std::min<int>(chunks[c++ % chunks.size()], static_cast<int>(bytes.size()) - at);
    decoder.Decode(bytes.data() + at, n);
    at += n;
    for (Observation& o : decoder.obsList) {
      out.push_back(o);
    }
    decoder.obsList.clear();
  }
  return out;
}

class RTCM2Reference : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hour of the recording, as the stream thread's clock would read it.
    kteClock::setFixed(QDateTime(QDate(2009, 12, 25), QTime(23, 14, 0), Qt::UTC));
    QFile f(kteTestEnv::dataFile("testglo.rtcm2"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    stream = f.readAll();
  }
  void TearDown() override { kteClock::reset(); }

  QByteArray stream;
};

Rinex convbinReference(const QString& file = kteTestEnv::dataFile("testglo.rtcm2")) {
  QTemporaryDir dir;
  if (!dir.isValid()) {
    ADD_FAILURE() << "no temporary directory";
    return {};
  }
  const QString ref = dir.filePath("ref.obs");
  QProcess convbin;
  // -tr takes the date and the time as two arguments.
  convbin.start("/usr/bin/convbin",
                {"-r", "rtcm2", "-tr", "2009/12/25", "23:00:00", "-v", "2.11", "-os", "-o", ref, file});
  if (!convbin.waitForFinished(60000) || convbin.exitStatus() != QProcess::NormalExit || convbin.exitCode() != 0) {
    ADD_FAILURE() << "convbin failed: " << convbin.readAllStandardError().toStdString();
    return {};
  }
  return readRinex(ref);
}

constexpr double twoTo23 = 8388608.0;

// How far a KTE phase is from the reference's once whole multiples of 2^23 cycles are set aside:
// the reference writes the phase as received, within the span the message can carry.
double phaseResidual(double kte, double reference) {
  const double d = kte - reference;
  return d - twoTo23 * std::round(d / twoTo23);
}

// The reference's value for a KTE range: by the observable's name, 0 when the reference has none.
double rangeOf(const RinexObs& o, const std::string& name) { return o.get(name); }

void expectSameObservables(const Observation& k, const RinexObs& o, const std::vector<std::string>& types) {
  const std::string where = std::string(1, k.satSys) + std::to_string(k.satNum) + " at " + std::to_string(k.gpsSeconds);
  // The recording carries no P code on L1; a reference with C2 rather than P2 names the same range.
  EXPECT_NEAR(k.C1, rangeOf(o, "C1"), 0.001) << where;
  EXPECT_NEAR(k.P1, rangeOf(o, "P1"), 0.001) << where;
  const bool hasP2 = std::find(types.begin(), types.end(), "P2") != types.end();
  EXPECT_NEAR(k.P2, rangeOf(o, hasP2 ? "P2" : "C2"), 0.001) << where;
  EXPECT_EQ(k.L1 == 0.0, o.get("L1") == 0.0) << where;
  EXPECT_EQ(k.L2 == 0.0, o.get("L2") == 0.0) << where;
  // Printed with three decimals; KTE's phase comes in 1/256 cycle.
  EXPECT_NEAR(phaseResidual(k.L1, o.get("L1")), 0.0, 0.0006) << where;
  EXPECT_NEAR(phaseResidual(k.L2, o.get("L2")), 0.0, 0.0006) << where;
  EXPECT_EQ(k.C2, 0.0);
  EXPECT_EQ(k.S1, 0.0);
  EXPECT_EQ(k.SNR1, 0);
}

TEST_F(RTCM2Reference, DecodesTheRecordingAsTheIndependentReferenceDoes) {
  const Rinex ref = convbinReference();
  ASSERT_FALSE(ref.obs.empty());
  ASSERT_NE(std::find(ref.types.begin(), ref.types.end(), "C1"), ref.types.end());
  const std::vector<Observation> kte = decodeWithKte(stream, {});

  // GPS: the same epochs with the same satellites, in the same order.
  std::vector<const RinexObs*> refGps;
  std::map<int, std::vector<const RinexObs*>> refGlonass;
  for (const RinexObs& o : ref.obs) {
    if (o.sys == 'G') {
      refGps.push_back(&o);
    } else if (o.sys == 'R') {
      refGlonass[o.prn].push_back(&o);
    }
  }
  std::vector<const Observation*> kteGps;
  std::map<int, std::vector<const Observation*>> kteGlonass;
  for (const Observation& k : kte) {
    (k.satSys == 'G' ? kteGps : kteGlonass[k.satNum]).push_back(&k);
  }
  ASSERT_GT(refGps.size(), 1500u);
  ASSERT_EQ(kteGps.size(), refGps.size());
  std::set<double> epochs;
  for (std::size_t i = 0; i < kteGps.size(); ++i) {
    const Observation& k = *kteGps[i];
    const RinexObs& o = *refGps[i];
    ASSERT_EQ(k.satNum, o.prn) << i;
    ASSERT_EQ(k.gpsWeek, o.week) << i;
    ASSERT_NEAR(k.gpsSeconds, o.seconds, 1e-6) << i;
    expectSameObservables(k, o, ref.types);
    epochs.insert(k.gpsSeconds);
  }
  EXPECT_GT(epochs.size(), 180u);

  // GLONASS: the reference converts GLONASS time, so its records are matched by satellite and
  // order, at one shift of whole seconds for the whole file. KTE learns that the stream carries
  // GLONASS only from its first GLONASS message, so the first epoch lacks GLONASS.
  ASSERT_EQ(kteGlonass.size(), refGlonass.size());
  ASSERT_GE(kteGlonass.size(), 5u);
  std::set<long> shifts;
  std::size_t matched = 0;
  for (const auto& [prn, list] : kteGlonass) {
    const std::vector<const RinexObs*>& refList = refGlonass[prn];
    ASSERT_GE(refList.size(), list.size()) << prn;
    ASSERT_LE(refList.size() - list.size(), 1u) << prn;
    const std::size_t skip = refList.size() - list.size();  // the reference's record of the first epoch
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Observation& k = *list[i];
      const RinexObs& o = *refList[i + skip];
      shifts.insert(std::lround(o.seconds - k.gpsSeconds));
      expectSameObservables(k, o, ref.types);
      ++matched;
    }
  }
  EXPECT_EQ(shifts.size(), 1u);
  EXPECT_GT(matched, 900u);
}

TEST_F(RTCM2Reference, ChunkingDoesNotChangeTheRecords) {
  const std::vector<Observation> whole = decodeWithKte(stream, {});
  std::mt19937 rng(2009);
  std::vector<int> random;
  for (int i = 0; i < 500; ++i) {
    random.push_back(1 + static_cast<int>(rng() % 700));
  }
  for (const std::vector<int>& chunks : {std::vector<int>{1}, random, std::vector<int>{4}, std::vector<int>{1460}}) {
    const std::vector<Observation> other = decodeWithKte(stream, chunks);
    ASSERT_EQ(other.size(), whole.size()) << chunks.size();
    for (std::size_t i = 0; i < whole.size(); ++i) {
      const Observation& a = whole[i];
      const Observation& b = other[i];
      ASSERT_TRUE(a.satSys == b.satSys && a.satNum == b.satNum && a.gpsWeek == b.gpsWeek &&
                  a.gpsSeconds == b.gpsSeconds && a.C1 == b.C1 && a.P1 == b.P1 && a.P2 == b.P2 && a.L1 == b.L1 &&
                  a.L2 == b.L2)
          << i;
    }
  }
}

// Ten GPS epochs and, after the fifth, one GLONASS phase message of no epoch: the reference
// decodes all ten, and so must KTE (one such message once made every later epoch wait for all
// four GLONASS kinds). The messages mark the last of each epoch, as the reference reads epochs.
TEST_F(RTCM2Reference, OneGlonassMessageHoldsUpNoGpsEpoch) {
  kteRtcm2Encoder tx;
  auto message = [&tx](int type, int zCount, bool l2, bool glonass, bool lastOfEpoch) {
    kteRtcm2Encoder::BitWriter w;
    w.put(l2 ? 1 : 0, 1);
    w.put(0, 3);
    w.put(0, 20);  // time of measurement
    for (int id : {4, 9}) {
      w.put(lastOfEpoch ? 0 : 1, 1);  // more messages follow for this epoch
      w.put(l2 ? 1 : 0, 1);           // P code on L2
      w.put(glonass ? 1 : 0, 1);
      w.put(static_cast<uint64_t>(id), 5);
      w.put(0, 8);
      const uint64_t value = type == 19 ? 1000000000u + 5000000u * id + (l2 ? 50 : 0) : 2560000u * id;
      w.put(value, 32);
    }
    tx.message(type, 7, zCount, w.words());
  };
  for (int epoch = 0; epoch < 10; ++epoch) {
    const int zCount = 1000 + 5 * epoch;  // 3 s apart
    message(19, zCount, false, false, false);
    message(19, zCount, true, false, false);
    message(18, zCount, false, false, false);
    message(18, zCount, true, false, true);
    if (epoch == 4) {
      message(18, zCount, false, true, false);
    }
  }
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile file(dir.filePath("glonass-once.rtcm2"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(tx.bytes.data(), static_cast<qint64>(tx.bytes.size()));
  file.close();

  std::set<double> reference;
  for (const RinexObs& o : convbinReference(file.fileName()).obs) {
    if (o.sys == 'G') {
      reference.insert(o.seconds);
    }
  }
  ASSERT_EQ(reference.size(), 10u);
  std::set<double> kte;
  for (const Observation& o : decodeWithKte(QByteArray(tx.bytes.data(), int(tx.bytes.size())), {})) {
    kte.insert(o.gpsSeconds);
  }
  EXPECT_EQ(kte, reference);
}

}  // namespace
