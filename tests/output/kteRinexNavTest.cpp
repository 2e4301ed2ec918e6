// The navigation file's fields where the recordings do not reach: D19.12 numbers at their
// rounding edges, the header lines of each kind of file, the accuracy and fit tables.
#include <gtest/gtest.h>

#include "kteRinexNav.h"

namespace {

TEST(RinexNavNumber, D19_12) {
  struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "  .000000000000D+00"},
      {-0.0, "  .000000000000D+00"},
      {1.0, "  .100000000000D+01"},
      {-2.00101174414e-4, " -.200101174414D-03"},
      {527160.0, "  .527160000000D+06"},
      // Rounding to twelve digits carries into the exponent.
      {0.99999999999995, "  .100000000000D+01"},
      {-9.9999999999996e-10, " -.100000000000D-08"},
      {-1e-30, " -.100000000000D-29"},
      // Beyond two exponent digits the field cannot hold it: zero, without a sign.
      {-1e-120, "  .000000000000D+00"},
  };
  for (const auto& c : cases) {
    QByteArray out;
    kteRinexNav::appendNumber(out, c.value);
    EXPECT_EQ(out, QByteArray(c.text)) << c.value;
    EXPECT_EQ(out.size(), 19);
  }
}

TEST(RinexNavHeader, EachKind) {
  struct {
    kteRinexNav::Kind kind;
    const char* first;
  } cases[] = {
      {kteRinexNav::mixed304, "     3.04           N: GNSS NAV DATA    M: Mixed            RINEX VERSION / TYPE"},
      {kteRinexNav::gps211, "     2.11           N: GPS NAV DATA                         RINEX VERSION / TYPE"},
      {kteRinexNav::glonass211, "     2.11           GLONASS NAV DATA                        RINEX VERSION / TYPE"},
  };
  for (const auto& c : cases) {
    const QByteArray text =
        kteRinexNav::header({c.kind, "KTE 1.0", "operator", "20110115 022600 UTC", {"from WTZR0"}, 15});
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_EQ(lines.size(), 6);  // the last one empty, after the final newline
    EXPECT_EQ(lines[0], c.first);
    EXPECT_EQ(lines[1], "KTE 1.0             operator            20110115 022600 UTC PGM / RUN BY / DATE ");
    EXPECT_EQ(lines[2], "from WTZR0                                                  COMMENT             ");
    EXPECT_EQ(lines[3], "    15                                                      LEAP SECONDS        ");
    EXPECT_EQ(lines[4], "                                                            END OF HEADER       ");
  }
  // Leap seconds unknown: no line.
  EXPECT_FALSE(kteRinexNav::header({kteRinexNav::mixed304, "", "", "", {}, -1}).contains("LEAP SECONDS"));
}

TEST(RinexNavTables, AccuracyAndFit) {
  // URA: 2^(1 + N/2) to one decimal up to 6, then 2^(N - 2).
  const double ura[] = {2.0,  2.8,   4.0,   5.7,   8.0,    11.3,   16.0,   32.0,
                        64.0, 128.0, 256.0, 512.0, 1024.0, 2048.0, 4096.0, 8192.0};
  for (int n = 0; n < 16; ++n) {
    EXPECT_EQ(kteRinexNav::uraMetres(n), ura[n]) << n;
  }
  // SISA: 1 cm steps to 0.49 m, 2 cm to 0.98, 4 cm to 1.96, 16 cm to 6 m; 255 no prediction.
  EXPECT_DOUBLE_EQ(kteRinexNav::sisaMetres(49), 0.49);
  EXPECT_DOUBLE_EQ(kteRinexNav::sisaMetres(50), 0.50);
  EXPECT_DOUBLE_EQ(kteRinexNav::sisaMetres(75), 1.0);
  EXPECT_DOUBLE_EQ(kteRinexNav::sisaMetres(107), 3.12);
  EXPECT_DOUBLE_EQ(kteRinexNav::sisaMetres(125), 6.0);
  EXPECT_EQ(kteRinexNav::sisaMetres(255), -1.0);
  // GPS fit: 4 h for flag 0; for flag 1 by IODC.
  EXPECT_EQ(kteRinexNav::gpsFitHours(0, 245), 4.0);
  EXPECT_EQ(kteRinexNav::gpsFitHours(1, 5), 6.0);
  EXPECT_EQ(kteRinexNav::gpsFitHours(1, 245), 8.0);
  EXPECT_EQ(kteRinexNav::gpsFitHours(1, 496), 14.0);
  EXPECT_EQ(kteRinexNav::gpsFitHours(1, 1022), 26.0);
  EXPECT_EQ(kteRinexNav::gpsFitHours(1, 757), 98.0);
}

TEST(RinexNavRecord, KindsTakeTheirSystems) {
  kteEphemeris glonass;
  glonass.system = 'R';
  kteEphemeris galileo;
  galileo.system = 'E';
  EXPECT_TRUE(kteRinexNav::record(kteRinexNav::gps211, glonass).isEmpty());
  EXPECT_FALSE(kteRinexNav::record(kteRinexNav::glonass211, glonass).isEmpty());
  EXPECT_TRUE(kteRinexNav::record(kteRinexNav::gps211, galileo).isEmpty());
  EXPECT_TRUE(kteRinexNav::record(kteRinexNav::glonass211, galileo).isEmpty());
  EXPECT_FALSE(kteRinexNav::record(kteRinexNav::mixed304, galileo).isEmpty());
}

}  // namespace
