#include <gtest/gtest.h>

#include <QByteArray>
#include <QtEndian>
#include <cstring>

#include "kteSyncFormat.h"

namespace {

Observation exampleRecord() {
  Observation obs;
  std::strcpy(obs.StatID, "ABCD0");
  obs.satSys = 'G';
  obs.satNum = 5;
  obs.GPSWeek = 1434;
  obs.GPSWeeks = 345600;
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
  ASSERT_EQ(expected.size(), 153);
  EXPECT_EQ(asciiLine(exampleRecord()), expected + "\n");
}

TEST(SyncAscii, WidthsPaddingAndValuesLongerThanTheirField) {
  Observation obs = exampleRecord();
  obs.satSys = 'R';
  obs.satNum = 12;
  obs.GPSWeek = 987;
  obs.GPSWeeks = 12.5;       // below 100000: blanks on the left up to 14
  obs.C1 = -1.0625;          // rounds to 3 decimals
  obs.C2 = 123456789012.25;  // 16 characters: written in full, never cut
  obs.S2 = -0.0;             // no minus sign on a zero
  obs.SNR1 = -1;
  obs.SNR2 = 12345;
  const QByteArray line = asciiLine(obs);
  EXPECT_TRUE(line.startsWith("ABCD0 R12  987     12.5000000         -1.063 123456789012.250   21000124.789"))
      << line.constData();
  EXPECT_TRUE(line.endsWith("         45.250          0.000 -1 12345\n")) << line.constData();
}

// Where each field of the 120-byte record lies and how it is encoded.
qint32 intAt(const char* record, int offset) { return qFromLittleEndian<qint32>(record + offset); }
double realAt(const char* record, int offset) {
  const quint64 bits = qFromLittleEndian<quint64>(record + offset);
  double value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

TEST(SyncBinary, FieldsAtTheirOffsetsLittleEndianPaddingZero) {
  Observation obs;
  obs.flags = 0x01020304;
  std::memset(obs.StatID, 'x', sizeof(obs.StatID));  // garbage after the terminator must not leak
  std::memcpy(obs.StatID, "WTZR0\0", 6);
  obs.satSys = 'R';
  obs.satNum = -7;
  obs.slot = 0x0a0b0c0d;
  obs.GPSWeek = 1434;
  obs.GPSWeeks = 345600.125;
  const double reals[] = {21000123.456, -2.5, 21000124.789, 21000130.001, 110356789.123, 85992345.678, 45.25, 38.5};
  double* fields[] = {&obs.C1, &obs.C2, &obs.P1, &obs.P2, &obs.L1, &obs.L2, &obs.S1, &obs.S2};
  for (int i = 0; i < 8; ++i) {
    *fields[i] = reals[i];
  }
  obs.SNR1 = 9;
  obs.SNR2 = 0x7fffffff;

  char record[kteSyncFormat::recordSize];
  std::memset(record, 0x55, sizeof(record));
  kteSyncFormat::writeBinaryRecord(obs, record);

  EXPECT_EQ(QByteArray(record, 4), QByteArray("\x04\x03\x02\x01", 4));
  EXPECT_EQ(QByteArray(record + 4, 21), QByteArray("WTZR0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 21));
  EXPECT_EQ(record[25], 'R');
  EXPECT_EQ(record[26], 0);
  EXPECT_EQ(record[27], 0);
  EXPECT_EQ(intAt(record, 28), -7);
  EXPECT_EQ(QByteArray(record + 28, 4), QByteArray("\xf9\xff\xff\xff", 4));
  EXPECT_EQ(intAt(record, 32), 0x0a0b0c0d);
  EXPECT_EQ(intAt(record, 36), 1434);
  EXPECT_EQ(realAt(record, 40), 345600.125);
  // 345600.125 = 0x41151800_80000000
  EXPECT_EQ(QByteArray(record + 40, 8), QByteArray("\x00\x00\x00\x80\x00\x18\x15\x41", 8));
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(realAt(record, 48 + 8 * i), reals[i]) << "real field " << i;
  }
  EXPECT_EQ(intAt(record, 112), 9);
  EXPECT_EQ(intAt(record, 116), 0x7fffffff);
}

TEST(SyncBinary, FullLengthStationIdKeepsByte24Zero) {
  Observation obs;
  std::memset(obs.StatID, 'S', 20);
  obs.StatID[20] = 0;
  char record[kteSyncFormat::recordSize];
  kteSyncFormat::writeBinaryRecord(obs, record);
  EXPECT_EQ(QByteArray(record + 4, 20), QByteArray(20, 'S'));
  EXPECT_EQ(record[24], 0);
  EXPECT_EQ(record[25], 'G');

  QByteArray block;
  kteSyncFormat::appendBinaryObs(obs, block);
  ASSERT_EQ(block.size(), 121);
  EXPECT_EQ(block[0], 'B');
  EXPECT_EQ(block.mid(1), QByteArray(record, kteSyncFormat::recordSize));
}

}  // namespace
