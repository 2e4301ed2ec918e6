/*
 * Checks the bytes that the RINEX formatting code appends against a second answer for the same
 * input: printf-style formatting for single fields, the functions in the reference namespace for
 * whole epoch records. The record tests draw their input from RandomEpochs, first an epoch, then
 * its observations and, for version 3, the header types, and hand the same data to both sides. All
 * draws of a test come from one engine with a fixed seed, so adding, removing or reordering a draw
 * changes the cases after it. The edge values serve the field test directly and also turn up among
 * the random observations.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "kteRinex2Writer.h"
#include "kteRinex3Writer.h"
#include "kteRinexFields.h"
#include "kteRinexOldFormat.h"
#include "kteRinexTest.h"

namespace {

// Values where the two ways of formatting could part: exact halves at the last decimal (rounded
// away from zero), negative zero, negatives that round to zero, the largest values that still
// fit and those that take a column more, carries through every digit.
const double edgeValues[] = {0.0,
                             -0.0,
                             0.0625,
                             -0.0625,
                             1.0625,
                             0.1875,
                             2.4375,
                             -1234.5625,
                             0.0005,
                             0.0004999,
                             -0.0001,
                             -0.0005,
                             0.00390625,
                             0.99951171875,
                             9.9995,
                             999.9995,
                             1e-300,
                             -1e-300,
                             123456789.1235,
                             21000123.456,
                             -21000123.456,
                             999999999.999,
                             999999999.9995,
                             9999999999.999,
                             9999999999.9995,
                             -999999999.999,
                             -999999999.9995,
                             -9999999999.999,
                             -9999999999.9996,
                             59.99999995,
                             59.99999994,
                             0.00000005,
                             5e-8,
                             1e-7,
                             std::nextafter(0.0625, 0.0),
                             std::nextafter(0.0625, 1.0)};

TEST(RinexFields, FixedPointFieldsAreTheFormattedOnes) {
  std::mt19937_64 random(18);
  std::vector<double> values(std::begin(edgeValues), std::end(edgeValues));
  // These are exponents, so small and large sizes get equal weight: magnitudes run from 0.001 up
  // to 1e10.
  std::uniform_real_distribution<double> magnitude(-3.0, 10.0);
  std::uniform_int_distribution<int> sixteenths(-160000, 160000);
  for (int i = 0; i < 20000; ++i) {
    const double v = std::pow(10.0, magnitude(random)) * (random() % 2 ? 1 : -1);
    values.push_back(v);
    values.push_back(std::round(v * 1000.0) / 1000.0);  // on the third decimal
    // A sixteenth is exact in binary, and an odd count of them ends on half a thousandth: 1/16 =
    // 0.0625 is 62.5 thousandths. Even counts, such as 2/16 = 0.125, need no rounding.
    const double half = sixteenths(random) / 16.0;
    values.push_back(half);  // exact halves at three decimals, and the values either side
    values.push_back(std::nextafter(half, -1e11));
    values.push_back(std::nextafter(half, 1e11));
    // Decimal halves (x.yyy5), which no double holds exactly: a hair either side of the half.
    values.push_back(double(std::llround(v * 1000.0)) / 1000.0 + 0.0005);
    // An odd count of 1/256 ends in a 5 at the eighth decimal: 1/256 = 0.00390625.
    values.push_back(std::floor(std::abs(v)) + (random() % 256) / 256.0);  // halves at seven decimals
  }
  for (const double v : values) {
    // The width is a minimum: 9999999999.999 fills 14 columns exactly, so its negative takes 15
    // and must not lose a digit.
    for (const auto& [width, decimals] : {std::pair{14, 3}, {16, 3}, {10, 7}, {11, 7}}) {
      if (std::abs(v) >= 1e15) continue;
      // The leading x shows that the field is added behind existing content, even when it outgrows
      // its width.
      QByteArray got = "x";
      kteRinexFields::appendFixed(got, v, width, decimals);
      const QByteArray spec = "%" + QByteArray::number(width) + "." + QByteArray::number(decimals) + "f";
      const QByteArray want = "x" + QString::asprintf(spec.constData(), v).toLatin1();
      // Seventeen significant digits identify the double exactly, so a failing value can be
      // reproduced from the message.
      ASSERT_EQ(got, want) << QByteArray::number(v, 'g', 17).constData() << " in %" << width << "." << decimals << "f";
    }
  }
}

// With zero padding the sign counts towards the width and comes first: -5 in three columns is
// "-05". Values too wide, such as -100 in three columns, are written in full.
TEST(RinexFields, IntegerFieldsAreTheFormattedOnes) {
  for (const int v : {0, 1, 7, 9, 10, 42, 99, 100, 999, 1000, 2007, 12345, -1, -5, -15, -99, -100}) {
    for (const int width : {2, 3, 4}) {
      for (const bool zero : {false, true}) {
        QByteArray got;
        kteRinexFields::appendInt(got, v, width, zero);
        const QByteArray spec = QByteArray(zero ? "%0" : "%") + QByteArray::number(width) + "d";
        EXPECT_EQ(got, QString::asprintf(spec.constData(), v).toLatin1()) << v << " " << width << " " << zero;
      }
    }
  }
}

// Random epochs of random satellites: every value as a real stream has it, missing (0), edge
// values, and loss-of-lock and strength of every kind.
class RandomEpochs {
 public:
  explicit RandomEpochs(unsigned seed) : random(seed) {}

  double value() {
    switch (random() % 6) {
      case 0:
        return 0.0;
      case 1:
        return edgeValues[random() % std::size(edgeValues)];
      case 2:
        // NaN can be used here because the tests compare the resulting bytes; comparing the
        // numbers themselves would fail, as NaN never equals itself.
        return std::numeric_limits<double>::quiet_NaN();
      case 3:
        return std::uniform_real_distribution<double>(-2e10, 2e10)(random);
      default:
        return std::uniform_real_distribution<double>(1.5e7, 2.6e7)(random);
    }
  }

  QDateTime epoch(double& fraction) {
    // The span of 400000000 seconds reaches from May 2007 into January 2020, so years with and
    // without a leading zero and leap days are covered.
    const QDateTime t = QDateTime(QDate(2007, 5, 3), QTime(0, 0), Qt::UTC).addSecs(qint64(random() % 400000000));
    const int kind = int(random() % 4);
    // The fraction stays below 1, so the whole seconds in the returned time never need a carry
    // from it before formatting. The 1/256 steps again give halves at seven decimals.
    fraction = kind == 0 ? 0.0 : kind == 1 ? 0.5 : kind == 2 ? (random() % 256) / 256.0 : double(random() % 10) / 10.0;
    return t;
  }

  std::vector<Observation> observations(bool withSignals) {
    std::vector<Observation> obs(size_t(random() % 30));
    const char systems[] = "GRECJSI";
    for (Observation& o : obs) {
      // The modulo is 7 although the array has 8 elements: the last one is the terminating null.
      o.satSys = systems[random() % 7];
      // One satellite in eight gets a number from -100 to 199, the others 1 to 40. The cast
      // precedes the subtraction because the engine's results are unsigned and would wrap below
      // zero.
      o.satNum = int(random() % 8 == 0 ? int(random() % 300) - 100 : 1 + int(random() % 40));
      for (double* f : {&o.C1, &o.C2, &o.P1, &o.P2, &o.L1, &o.L2, &o.S1, &o.S2}) *f = value();
      o.SNR1 = int(random() % 60) - 10;
      o.SNR2 = int(random() % 60) - 10;
      o.lostLock1 = random() % 3 == 0;
      o.lostLock2 = random() % 3 == 0;
      if (withSignals && random() % 2) {
        const char* codes[] = {"1C", "1W", "2W", "2X", "5Q", "7I", "2L", "1P"};
        // Up to five signals are drawn independently, so one satellite can carry the same code
        // twice. Code 2L is in no list from headerTypes(), which guarantees signals without a
        // header type.
        for (int k = int(random() % 6); k > 0; --k) {
          kteSignal s;
          const char* c = codes[random() % std::size(codes)];
          s.code[0] = c[0];
          s.code[1] = c[1];
          s.pseudorange = value();
          s.phase = value();
          s.doppler = value();
          s.cnr = random() % 4 == 0 ? 0.0 : std::uniform_real_distribution<double>(-5, 70)(random);
          s.lostLock = random() % 3 == 0;
          s.halfCycle = random() % 3 == 0;
          o.received.push_back(s);
        }
      }
    }
    return obs;
  }

  // Header types per system: those the records could carry, with some left out and some systems
  // without any.
  std::map<char, QStringList> headerTypes() {
    std::map<char, QStringList> types;
    // QByteArray leaves out the terminating null that a loop over the bare literal would visit.
    // System I, which observations() does produce, is absent here, so its satellites never have
    // header types.
    for (const char sys : QByteArray("GRECJS")) {
      // A skipped system has no key in the map at all, which differs from a key with an empty
      // list.
      if (random() % 5 == 0) continue;
      QStringList list;
      for (const char* code : {"1C", "1W", "1P", "2W", "2X", "2C", "2P", "5Q", "7I"}) {
        for (const char t : QByteArray("CLDS")) {
          if (random() % 6 != 0) list << QLatin1Char(t) + QLatin1String(code);
        }
      }
      types[sys] = list;
    }
    return types;
  }

  std::mt19937_64 random;
};

// The pointers refer to the vector's own elements, so it must outlive them and not be resized
// meanwhile.
std::vector<const Observation*> pointers(const std::vector<Observation>& obs) {
  std::vector<const Observation*> p;
  for (const Observation& o : obs) p.push_back(&o);
  return p;
}

TEST(RinexFields, Rinex2EpochRecordsKeepTheirBytes) {
  RandomEpochs gen(211);
  QByteArray got;
  for (int i = 0; i < 3000; ++i) {
    double fraction = 0;
    const QDateTime epoch = gen.epoch(fraction);
    const std::vector<Observation> obs = gen.observations(false);
    // The writer appends to the buffer it is given and keeps what is there.
    got = "kept";
    kteRinex2Writer::appendEpochRecord(got, epoch, fraction, pointers(obs));
    ASSERT_EQ(got, "kept" + reference::v2::epochRecord(epoch, fraction, pointers(obs))) << "epoch " << i;
  }
}

TEST(RinexFields, Rinex3EpochRecordsKeepTheirBytesAndMissingTypes) {
  RandomEpochs gen(304);
  QByteArray got;
  int empty = 0;
  for (int i = 0; i < 3000; ++i) {
    double fraction = 0;
    const QDateTime epoch = gen.epoch(fraction);
    const std::vector<Observation> obs = gen.observations(true);
    const std::map<char, QStringList> types = gen.headerTypes();
    // Fresh sets for each epoch keep a type reported earlier from hiding one that is not reported
    // now.
    QSet<QString> missingGot, missingWant;
    got = "kept";
    kteRinex3Writer::appendEpochRecord(got, epoch, fraction, pointers(obs), types, missingGot);
    const QByteArray want = reference::v3::epochRecord(epoch, fraction, pointers(obs), types, missingWant);
    // When the reference record is empty, this also demands that the buffer is left exactly as it
    // was.
    ASSERT_EQ(got, "kept" + want) << "epoch " << i;
    ASSERT_EQ(missingGot, missingWant) << "epoch " << i;
    // Counts the empty records, so that the check after the loop can prove this case was reached.
    empty += want.isEmpty();
  }
  // Epochs with nothing to write (no satellite, or none with a type of the header) were among them.
  EXPECT_GT(empty, 0);
}

}  // namespace
