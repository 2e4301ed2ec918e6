/*
 * Fixes the two encodings of an observation, the text line and the 120-byte binary record, down to
 * the single byte. Hand-written lines and offsets come first, for one ordinary record and for
 * awkward ones. The text writer is then compared with a slower reference line built from Qt's own
 * number formatting, over chosen edge values and 200,000 random ones. The tests work on an
 * Observation filled in by the test itself, so no stream or file is needed.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtEndian>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>
#include <vector>

#include "kteSyncFormat.h"

namespace {

Observation exampleRecord() {
  Observation obs;
  std::strcpy(obs.stationId, "ABCD0");
  obs.satSys = 'G';
  obs.satNum = 5;
  obs.gpsWeek = 1434;
  obs.gpsSeconds = 345600;
  obs.C1 = 21000123.456;
  obs.C2 = 0;
  obs.P1 = 21000124.789;
  obs.P2 = 21000130.001;
  obs.L1 = 110356789.123;
  obs.L2 = 85992345.678;
  obs.S1 = 45.25;
  obs.S2 = 38.5;
  obs.SNR1 = 7;
  obs.SNR2 = 6;
  return obs;
}

QByteArray asciiLine(const Observation& obs) {
  QByteArray line;
  kteSyncFormat::appendAsciiLine(obs, line);
  return line;
}

TEST(SyncAscii, RecordLineCharacterForCharacter) {
  const QByteArray expected =
      "ABCD0 G05 1434 345600.0000000   21000123.456          0.000   21000124.789   21000130.001  110356789.123 "
      "  85992345.678         45.250         38.500 7 6";
  // Counts the expected text itself, as a guard against a slip in the literal: 29 characters up to
  // the seconds, eight values of a blank and 14 characters each make 120, and " 7 6" adds 4.
  ASSERT_EQ(expected.size(), 153);
  EXPECT_EQ(asciiLine(exampleRecord()), expected + "\n");
}

TEST(SyncAscii, WidthsPaddingAndValuesLongerThanTheirField) {
  Observation obs = exampleRecord();
  obs.satSys = 'R';
  obs.satNum = 12;
  obs.gpsWeek = 987;
  obs.gpsSeconds = 12.5;     // below 100000: blanks on the left up to 14
  obs.C1 = -1.0625;          // rounds to 3 decimals
  obs.C2 = 123456789012.25;  // 16 characters: written in full, never cut
  obs.S2 = -0.0;             // no minus sign on a zero
  obs.SNR1 = -1;
  obs.SNR2 = 12345;
  const QByteArray line = asciiLine(obs);
  // -1.0625 lies exactly between -1.062 and -1.063 and is written as -1.063: ties go away from
  // zero, not to the even digit. The 16-character value pushes the rest of the line to the right,
  // so readers should split at blanks and not count columns.
  EXPECT_TRUE(line.startsWith("ABCD0 R12  987     12.5000000         -1.063 123456789012.250   21000124.789"))
      << line.constData();
  EXPECT_TRUE(line.endsWith("         45.250          0.000 -1 12345\n")) << line.constData();
}

// Where each field of the 120-byte record lies and how it is encoded.
qint32 intAt(const char* record, int offset) { return qFromLittleEndian<qint32>(record + offset); }
// Reads the eight bytes as a little-endian integer first and then copies the bits into a double,
// so the check works on a host of either byte order and at any alignment.
double realAt(const char* record, int offset) {
  const quint64 bits = qFromLittleEndian<quint64>(record + offset);
  double value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

TEST(SyncBinary, FieldsAtTheirOffsetsLittleEndianPaddingZero) {
  Observation obs;
  // Four different bytes, so a wrong byte order cannot go unnoticed.
  obs.flags = 0x01020304;
  std::memset(obs.stationId, 'x', sizeof(obs.stationId));  // garbage after the terminator must not leak
  // Copies the terminator as well; the bytes after it stay 'x' and must come out as zeros.
  std::memcpy(obs.stationId, "WTZR0\0", 6);
  obs.satSys = 'R';
  obs.satNum = -7;
  obs.slot = 0x0a0b0c0d;
  obs.gpsWeek = 1434;
  obs.gpsSeconds = 345600.125;
  // Listed in the order in which the record stores them; the loop over offsets below depends on
  // the two arrays matching.
  const double reals[] = {21000123.456, -2.5, 21000124.789, 21000130.001, 110356789.123, 85992345.678, 45.25, 38.5};
  double* fields[] = {&obs.C1, &obs.C2, &obs.P1, &obs.P2, &obs.L1, &obs.L2, &obs.S1, &obs.S2};
  for (int i = 0; i < 8; ++i) {
    *fields[i] = reals[i];
  }
  obs.SNR1 = 9;
  obs.SNR2 = 0x7fffffff;

  char record[kteSyncFormat::recordSize];
  // Prefilled with a value that is not zero, so a byte the writer leaves out, such as the padding
  // at 26 and 27, is found.
  std::memset(record, 0x55, sizeof(record));
  kteSyncFormat::writeBinaryRecord(obs, record);

  EXPECT_EQ(QByteArray(record, 4), QByteArray("\x04\x03\x02\x01", 4));
  EXPECT_EQ(QByteArray(record + 4, 21), QByteArray("WTZR0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 21));
  EXPECT_EQ(record[25], 'R');
  EXPECT_EQ(record[26], 0);
  EXPECT_EQ(record[27], 0);
  EXPECT_EQ(intAt(record, 28), -7);
  // The same field as raw bytes: -7 is 0xfffffff9 in two's complement, lowest byte first.
  EXPECT_EQ(QByteArray(record + 28, 4), QByteArray("\xf9\xff\xff\xff", 4));
  EXPECT_EQ(intAt(record, 32), 0x0a0b0c0d);
  EXPECT_EQ(intAt(record, 36), 1434);
  EXPECT_EQ(realAt(record, 40), 345600.125);
  // 345600.125 = 0x41151800_80000000
  EXPECT_EQ(QByteArray(record + 40, 8), QByteArray("\x00\x00\x00\x80\x00\x18\x15\x41", 8));
  // The eight reals start at 48 and take 8 bytes each; the last is at 104 and ends at 112, where
  // SNR1 follows.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(realAt(record, 48 + 8 * i), reals[i]) << "real field " << i;
  }
  EXPECT_EQ(intAt(record, 112), 9);
  EXPECT_EQ(intAt(record, 116), 0x7fffffff);
}

// An identifier of 20 characters fills bytes 4 to 23, and byte 24 remains for the terminator.
// satSys is not set here, so the 'G' at byte 25 is the default of a new Observation.
TEST(SyncBinary, FullLengthStationIdKeepsByte24Zero) {
  Observation obs;
  std::memset(obs.stationId, 'S', 20);
  obs.stationId[20] = 0;
  char record[kteSyncFormat::recordSize];
  kteSyncFormat::writeBinaryRecord(obs, record);
  EXPECT_EQ(QByteArray(record + 4, 20), QByteArray(20, 'S'));
  EXPECT_EQ(record[24], 0);
  EXPECT_EQ(record[25], 'G');

  QByteArray block;
  kteSyncFormat::appendBinaryObs(obs, block);
  // In a block, a record is preceded by the letter B: 1 + 120 = 121 bytes.
  ASSERT_EQ(block.size(), 121);
  EXPECT_EQ(block[0], 'B');
  EXPECT_EQ(block.mid(1), QByteArray(record, kteSyncFormat::recordSize));
}

}  // namespace

namespace {

// The ASCII line as it was written before the fixed-point fields were written from the double's
// bits: every field through the toolkit's own number formatting. The reference the line of
// today must match byte for byte, for every value.
QByteArray referencePadded(const QByteArray& text, int width, char pad = ' ') {
  // Pads on the left only and never cuts: a text that is already as wide as the field, or wider,
  // is returned whole.
  return text.size() < width ? QByteArray(width - text.size(), pad) + text : text;
}

QByteArray referenceLine(const Observation& obs) {
  // The length is bounded by 20, so an identifier without a terminator within its first 20
  // characters is not read any further.
  QByteArray line(obs.stationId, qsizetype(strnlen(obs.stationId, 20)));
  line += ' ';
  line += obs.satSys;
  line += referencePadded(QByteArray::number(obs.satNum), 2, '0') + ' ';
  line += referencePadded(QByteArray::number(obs.gpsWeek), 4) + ' ';
  line += referencePadded(QByteArray::number(obs.gpsSeconds, 'f', 7), 14);
  for (double value : {obs.C1, obs.C2, obs.P1, obs.P2, obs.L1, obs.L2, obs.S1, obs.S2}) {
    line += ' ' + referencePadded(QByteArray::number(value, 'f', 3), 14);
  }
  line += ' ' + QByteArray::number(obs.SNR1) + ' ' + QByteArray::number(obs.SNR2) + '\n';
  return line;
}

double fromBits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// Values where a fixed-point writer goes wrong: exact ties at 3 and 7 decimals and their
// neighbours, carries into the whole part, negative values that round to zero, -0, subnormals,
// the edge of the fast range, huge values and the non-finite ones.
std::vector<double> edgeValues() {
  // 0.0625 is an exact tie at 3 decimals and 0.00390625 one at 7, while 0.0005 has no exact double
  // and lies slightly to one side. From 4503599627370496, which is 2^52, doubles have no fraction
  // left.
  std::vector<double> values = {0.0,
                                -0.0,
                                0.0005,
                                -0.0005,
                                0.0625,
                                -0.0625,
                                0.00390625,
                                1.00048828125,
                                0.9995,
                                0.99950000000000006,
                                9.9999999,
                                99999.99999995,
                                -0.0001,
                                -0.00049999999999999996,
                                5e-324,
                                -5e-324,
                                2.2250738585072014e-308,
                                1e-20,
                                4503599627370495.5,
                                4503599627370496.0,
                                9007199254740991.0,
                                9007199254740992.0,
                                9007199254740993.0,
                                -9007199254740992.0,
                                1e20,
                                -1e22,
                                1e300,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::lowest(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN(),
                                604799.9999999,
                                604799.99999995,
                                345600.00000005};
  // Every tie k + 1/2^n at and around the decimals' resolution, with its two neighbours.
  for (int n = 1; n <= 30; ++n) {
    for (double whole : {0.0, 1.0, 12345.0, 20000000.0, 110356789.0}) {
      // For n = 4 and whole = 0 this is 0.0625, a tie at 3 decimals; for n = 8 it is a tie at 7.
      // The neighbours on either side must round down and up. For large whole parts and large n
      // the sum itself is rounded, and the value is then just one more ordinary case.
      const double tie = whole + std::ldexp(1.0, -n);
      for (double v : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e300)}) {
        values.push_back(v);
        values.push_back(-v);
      }
    }
  }
  return values;
}

}  // namespace

TEST(SyncAscii, FixedPointFieldsMatchTheToolkitsFormattingForEveryValue) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 random(20240518);
  std::vector<double> values = edgeValues();
  std::uniform_real_distribution<double> pseudorange(-1e9, 1e9);
  std::uniform_real_distribution<double> week(0.0, 604800.0);
  std::uniform_int_distribution<int> millis(0, 604799999);
  for (int i = 0; i < 40000; ++i) {
    // Random bits also produce infinities and NaNs, so the writer's handling of them is compared
    // again and again.
    values.push_back(fromBits(random()));                             // any bit pattern: every exponent
    values.push_back(pseudorange(random));                            // the observables' range
    values.push_back(week(random));                                   // seconds of week
    values.push_back(millis(random) / 1000.0);                        // RTCM 3 epochs, decimal ms
    values.push_back(std::round(pseudorange(random) * 1000) / 1000);  // already 3 decimals
  }

  Observation obs = exampleRecord();
  int mismatches = 0;
  // Stops after five mismatches: a systematic error would otherwise print many thousands of lines.
  for (size_t i = 0; i < values.size() && mismatches < 5; ++i) {
    // Each value in a 3-decimal field and as the 7-decimal seconds of week.
    obs.C2 = values[i];
    // The negated value tests the other sign of each number in the same pass.
    obs.L1 = -values[i];
    obs.gpsSeconds = values[i];
    const QByteArray expected = referenceLine(obs);
    const QByteArray line = asciiLine(obs);
    if (line != expected) {
      ++mismatches;
      // 17 significant digits identify a double uniquely, and the hexadecimal form shows its bits,
      // so the value can be copied into the edge list.
      ADD_FAILURE() << "value " << std::setprecision(17) << values[i] << " (" << std::hexfloat << values[i]
                    << std::defaultfloat << ")\n  got      " << line.constData() << "  expected "
                    << expected.constData();
    }
  }
  EXPECT_EQ(mismatches, 0);
}
