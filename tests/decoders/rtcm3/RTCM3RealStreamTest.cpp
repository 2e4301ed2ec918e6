// Recorded streams of two receivers, decoded by KTE and by Debian's rtklib `convbin`, run at test
// time: every record must match the independent decoding, loss-of-lock flags included.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <cmath>
#include <cstring>
#include <random>

#include "RTCM3Decoder.h"
#include "kteClock.h"
#include "kteTestEnv.h"

namespace {

// A recorded stream with what each decoder needs to date it. RTCM 3 observation messages give only
// a time of week or of day, so KTE takes the rest from clock and convbin from refDate and refTime.
// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct Fixture {
  const char* name;
  const char* file;
  QDateTime clock;      // when the stream was recorded (UTC)
  const char* refDate;  // convbin's -tr: date and time as two arguments
  const char* refTime;
};

// GoogleTest finds this overload by the parameter's type; without it, failure reports would show
// the struct's raw bytes.
void PrintTo(const Fixture& fx, std::ostream* os) { *os << fx.name; }

const Fixture javad{"javad", "javad.rtcm3", QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC), "2011/01/15",
                    "02:26:00"};
const Fixture oemv{"oemv", "oemv.rtcm3", QDateTime(QDate(2009, 12, 18), QTime(23, 7, 20), Qt::UTC), "2009/12/18",
                   "23:00:00"};
// The same stream with the clock at the start of its day, 23 h before it, as a conversion given
// only the recording's date starts: its GLONASS epochs still meet their GPS epochs.
const Fixture oemvDayStart{"oemvClockAtTheStartOfTheDay", "oemv.rtcm3",
                           QDateTime(QDate(2009, 12, 18), QTime(0, 0), Qt::UTC), "2009/12/18", "23:00:00"};

// Uses ADD_FAILURE because the fatal macros return void and cannot stand in a function with a
// result. The test goes on with no bytes and stops at its own checks on the record count.
QByteArray readFixture(const char* name) {
  QFile f(kteTestEnv::dataFile(name));
  if (!f.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "cannot read fixture " << name;
    return {};
  }
  return f.readAll();
}

// KTE's records of a whole stream fed in chunks of the given sizes (cycled), clock at the fixture.
QList<Observation> decode(const Fixture& fx, const std::vector<int>& chunkSizes) {
  // The clock stays at the recording's time: epochs are placed in the week and day nearest to it.
  kteClock::setFixed(fx.clock);
  QByteArray bytes = readFixture(fx.file);
  RTCM3Decoder decoder;
  QList<Observation> records;
  int at = 0;
  // The list must not be empty and its sizes must be positive: a size of 0 would never advance.
  // With {4096}, a file of 10000 bytes is fed as 4096, 4096 and 1808.
  for (size_t k = 0; at < bytes.size(); ++k) {
    const int n = std::min<int>(chunkSizes[k % chunkSizes.size()], bytes.size() - at);
    decoder.Decode(bytes.data() + at, n);
    at += n;
    for (Observation& obs : decoder.obsList) {
      records.append(obs);
    }
    // Emptied after each chunk so that the next pass appends new records only.
    decoder.obsList.clear();
  }
  kteClock::reset();
  return records;
}

// One satellite of an epoch in the reference's RINEX 2.11 file.
struct RefSatellite {
  char system;
  int number;
  QMap<QString, double> values;  // by observable name; blank fields are 0
  QMap<QString, int> lli;        // loss-of-lock indicators by observable name; blank is 0
};
// Whole weeks and milliseconds, so that epochs can be matched by exact comparison.
struct RefEpoch {
  int week;
  qint64 msOfWeek;
  QVector<RefSatellite> satellites;
};

// A deliberately small reader of the RINEX 2.11 observation files convbin writes.
QVector<RefEpoch> readRinex(const QString& path) {
  QVector<RefEpoch> epochs;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
    ADD_FAILURE() << "no reference file " << path.toStdString();
    return epochs;
  }
  QStringList lines = QString::fromLatin1(f.readAll()).split('\n');
  QStringList types;
  int typeCount = 0;
  int i = 0;
  for (; i < lines.size(); ++i) {
    const QString& line = lines[i];
    const QString label = line.mid(60).trimmed();
    if (label == "# / TYPES OF OBSERV") {
      // Only the first of these header lines carries the count; continuation lines leave it blank
      // and add up to nine more names, so 12 types come as 9 and 3.
      if (typeCount == 0) {
        typeCount = line.left(6).trimmed().toInt();
      }
      for (int k = 0; k < 9 && types.size() < typeCount; ++k) {
        types.append(line.mid(6 + 6 * k, 6).trimmed());
      }
    } else if (label == "END OF HEADER") {
      // The break skips the loop's own increment, so this step leaves i on the first epoch line.
      ++i;
      break;
    }
  }
  EXPECT_EQ(types.size(), typeCount);
  EXPECT_GT(typeCount, 0);
  // Rounds up, as a line holds five observables: 8 types take 2 lines, 10 also 2, and 11 take 3.
  const int linesPerSatellite = (typeCount + 4) / 5;
  const QDate gpsStart(1980, 1, 6);
  while (i < lines.size()) {
    const QString head = lines[i++];
    if (head.trimmed().isEmpty()) {
      continue;
    }
    // Two-digit years from 80 on belong to the 1900s, the others to the 2000s: 11 is 2011.
    int year = head.mid(1, 2).toInt();
    year += year < 80 ? 2000 : 1900;
    const QDate date(year, head.mid(4, 2).toInt(), head.mid(7, 2).toInt());
    const int hour = head.mid(10, 2).toInt(), minute = head.mid(13, 2).toInt();
    const double second = head.mid(15, 11).toDouble();
    const int flag = head.mid(28, 1).toInt();
    const int count = head.mid(29, 3).toInt();
    // Satellite lines are read after every epoch line, which suits flag 0; flags above 1 announce
    // other kinds of lines.
    EXPECT_EQ(flag, 0) << head.toStdString();
    RefEpoch epoch;
    const qint64 days = gpsStart.daysTo(date);
    epoch.week = static_cast<int>(days / 7);
    // The file's times are GPS time, so no leap seconds are added. 2011-01-15 is day 11332, which
    // is week 1618 and day 6; at 02:27:00 that gives 527220000 ms.
    epoch.msOfWeek = (days % 7) * 86400000LL + (hour * 3600 + minute * 60) * 1000LL + std::llround(second * 1000);
    QString satList = head.mid(32, 36);
    // A line names at most 12 satellites in 36 columns. With 14 satellites the first line gives 12
    // and a continuation line the other 2. The end of the file also ends the loop.
    while (satList.size() / 3 < count && i < lines.size()) {
      satList += lines[i++].mid(32, 36);
    }
    for (int s = 0; s < count; ++s) {
      RefSatellite sat;
      const QString id = satList.mid(3 * s, 3);
      // RINEX 2 allows a blank system letter, which means GPS.
      sat.system = id[0] == ' ' ? 'G' : id[0].toLatin1();
      sat.number = id.mid(1).trimmed().toInt();
      for (int l = 0; l < linesPerSatellite && i < lines.size(); ++l) {
        const QString data = lines[i++];
        for (int k = 0; k < 5 && 5 * l + k < typeCount; ++k) {
          // Each observable takes 16 columns: 14 for the value, one for the loss-of-lock digit and
          // one for a signal strength digit that is not read. A blank field, or one past the end
          // of a shortened line, converts to 0.
          sat.values[types[5 * l + k]] = data.mid(16 * k, 14).trimmed().toDouble();
          sat.lli[types[5 * l + k]] = data.mid(16 * k + 14, 1).trimmed().toInt();
        }
      }
      epoch.satellites.append(sat);
    }
    epochs.append(epoch);
  }
  return epochs;
}

// Reads the output before returning, because the temporary directory is deleted with dir. The
// options must fit readRinex: it knows only the 2.11 layout, and -os adds the S1 and S2 columns. A
// convbin that cannot start or takes over a minute gives an empty result.
QVector<RefEpoch> referenceDecoding(const Fixture& fx) {
  QTemporaryDir dir;
  const QString out = dir.filePath("ref.obs");
  QProcess convbin;
  convbin.start("convbin", {"-r", "rtcm3", "-tr", fx.refDate, fx.refTime, "-v", "2.11", "-os", "-o", out,
                            kteTestEnv::dataFile(fx.file)});
  if (!convbin.waitForFinished(60000) || convbin.exitStatus() != QProcess::NormalExit) {
    ADD_FAILURE() << "convbin (Debian package rtklib) did not run: " << convbin.errorString().toStdString();
    return {};
  }
  return readRinex(out);
}

// The name must be one of the eight keys: for another, value() returns a null member pointer,
// which must not be dereferenced.
double field(const Observation& o, const QString& name) {
  static const QMap<QString, double Observation::*> fields = {
      {"C1", &Observation::C1}, {"C2", &Observation::C2}, {"P1", &Observation::P1}, {"P2", &Observation::P2},
      {"L1", &Observation::L1}, {"L2", &Observation::L2}, {"S1", &Observation::S1}, {"S2", &Observation::S2}};
  return o.*fields.value(name);
}

// Doubles are compared exactly, since the same bytes must give the same results however they are
// cut. A field added to the record is covered only once it is listed here.
bool sameRecord(const Observation& a, const Observation& b) {
  return a.flags == b.flags && std::strcmp(a.stationId, b.stationId) == 0 && a.satSys == b.satSys &&
         a.satNum == b.satNum && a.slot == b.slot && a.gpsWeek == b.gpsWeek && a.gpsSeconds == b.gpsSeconds &&
         a.C1 == b.C1 && a.C2 == b.C2 && a.P1 == b.P1 && a.P2 == b.P2 && a.L1 == b.L1 && a.L2 == b.L2 && a.S1 == b.S1 &&
         a.S2 == b.S2 && a.SNR1 == b.SNR1 && a.SNR2 == b.SNR2 && a.lostLock1 == b.lostLock1 &&
         a.lostLock2 == b.lostLock2 && a.frequencyChannel == b.frequencyChannel;
}

class RealStream : public ::testing::TestWithParam<Fixture> {};

TEST_P(RealStream, EveryRecordEqualsTheReferenceDecoding) {
  const Fixture& fx = GetParam();
  const QVector<RefEpoch> reference = referenceDecoding(fx);
  ASSERT_FALSE(reference.isEmpty());
  const QList<Observation> records = decode(fx, {4096});

  // Our records, epoch by epoch in stream order.
  QVector<QPair<qint64, QList<Observation>>> ours;
  for (const Observation& o : records) {
    // Rounding to whole milliseconds makes the key an exact integer. Only neighbouring records are
    // joined, so a GLONASS epoch placed on the wrong day becomes an epoch of its own and upsets
    // the count below.
    const qint64 key = o.gpsWeek * 604800000LL + std::llround(o.gpsSeconds * 1000);
    if (ours.isEmpty() || ours.last().first != key) {
      ours.append(qMakePair(key, QList<Observation>()));
    }
    ours.last().second.append(o);
  }

  // Fatal, because the loop indexes both lists with the same e.
  ASSERT_EQ(ours.size(), reference.size()) << "epochs";
  int compared = 0, glonass = 0, sbas = 0, lostLocks = 0;
  const QStringList names = {"C1", "P1", "C2", "P2", "L1", "L2", "S1", "S2"};
  for (int e = 0; e < reference.size(); ++e) {
    const RefEpoch& ref = reference[e];
    const qint64 refKey = ref.week * 604800000LL + ref.msOfWeek;
    ASSERT_EQ(ours[e].first, refKey) << "epoch " << e;
    QMap<QPair<char, int>, Observation> mine;
    for (const Observation& o : ours[e].second) {
      EXPECT_FALSE(mine.contains({o.satSys, o.satNum})) << "satellite twice in epoch " << e;
      mine.insert({o.satSys, o.satNum}, o);
    }
    int expectedCount = 0;
    for (const RefSatellite& rs : ref.satellites) {
      sbas += rs.system == 'S';
      ++expectedCount;
      const auto it = mine.find({rs.system, rs.number});
      if (it == mine.end()) {
        ADD_FAILURE() << "epoch " << e << ": no record for " << rs.system << rs.number;
        continue;
      }
      const Observation& o = *it;
      glonass += o.satSys == 'R';
      for (const QString& name : names) {
        const double value = field(o, name);
        const std::string where =
            "epoch " + std::to_string(e) + " " + rs.system + std::to_string(rs.number) + " " + name.toStdString();
        // The type list holds for the whole file, so a name is missing for all satellites or for
        // none.
        if (!rs.values.contains(name)) {
          EXPECT_EQ(value, 0.0) << where << ": the reference has no such observable";
          continue;
        }
        const double refValue = rs.values.value(name);
        if (name.startsWith('L')) {
          // Zero means no phase. This has to come before the 1500-cycle reduction, which would let
          // 0 against 3000 pass as equal.
          ASSERT_EQ(value == 0.0, refValue == 0.0) << where << " " << value << " vs " << refValue;
          double d = value - refValue;
          // For example, a difference of 3000.0004 loses two steps and leaves 0.0004, within the
          // tolerance.
          d -= 1500.0 * std::round(d / 1500.0);  // the reference keeps phases continuous in 1500-cycle steps
          EXPECT_LE(std::fabs(d), 0.001 + 1e-6) << where << " " << value << " vs " << refValue;
          // The reference writes a flag beside an empty phase too (SBAS L2); KTE carries such a
          // flag to the next phase.
          const bool lost = name == "L1" ? o.lostLock1 : o.lostLock2;
          if (refValue != 0.0) {
            // Bit 0 of the indicator is loss of lock; the other bits are ignored, so 1 and 3 count
            // as lost and 2 does not.
            EXPECT_EQ(lost, (rs.lli.value(name) & 1) != 0) << where << " LLI " << rs.lli.value(name);
            lostLocks += lost;
          }
        } else if (name.startsWith('S')) {
          EXPECT_EQ(value, refValue) << where;
        } else {
          EXPECT_NEAR(value, refValue, 0.001 + 1e-6) << where;
        }
      }
      ++compared;
    }
    // The loop above walks the reference's satellites only; this count finds records that KTE has
    // in excess.
    EXPECT_EQ(ours[e].second.size(), expectedCount) << "records in epoch " << e;
  }
  // These totals keep the test from passing when nothing of a kind was compared. SBAS is only
  // recorded, not required.
  EXPECT_GT(compared, 0);
  EXPECT_GT(glonass, 0) << "the fixture's GLONASS satellites were compared";
  EXPECT_GT(lostLocks, 0) << "loss-of-lock flags were compared";
  RecordProperty("records", compared);
  RecordProperty("sbas", sbas);
}

// Needs no convbin: KTE's own decoding in chunks of 1 MiB is the yardstick.
TEST_P(RealStream, ChunkSizesDoNotChangeTheRecords) {
  const Fixture& fx = GetParam();
  const QList<Observation> whole = decode(fx, {1 << 20});
  ASSERT_FALSE(whole.isEmpty());
  // The fixed seed repeats the same sizes on each run, so a failure can be reproduced.
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> size(1, 1500);
  std::vector<int> randomSizes(997);
  for (int& s : randomSizes) {
    s = size(random);
  }
  // Single bytes put a call boundary at every position of a frame; the random sizes mix cut frames
  // with several frames in one call.
  for (const std::vector<int>& chunks : {std::vector<int>{1}, randomSizes}) {
    const QList<Observation> parts = decode(fx, chunks);
    ASSERT_EQ(parts.size(), whole.size()) << "first chunk size " << chunks[0];
    for (int i = 0; i < whole.size(); ++i) {
      ASSERT_TRUE(sameRecord(parts[i], whole[i])) << "record " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealStream, ::testing::Values(javad, oemv, oemvDayStart),
                         [](const ::testing::TestParamInfo<Fixture>& info) { return info.param.name; });

}  // namespace
