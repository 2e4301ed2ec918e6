// Broadcast ephemerides of real recordings, decoded by the RTCM 3 decoder and written by the
// navigation record writer, against Debian's rtklib convbin decoding the same bytes: the same
// sets, each once, at the same times, every value equal to the printed digit.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <map>
#include <vector>

#include "RTCM3Decoder.h"
#include "kteClock.h"
#include "kteGpsTime.h"
#include "kteNavCompare.h"
#include "kteRinexNav.h"
#include "kteRtcm3Encoder.h"
#include "kteRtcm3EphemerisEncoder.h"
#include "kteTestEnv.h"

namespace {

struct Case {
  const char* name;
  const char* fixture;
  const char* date;  // convbin's -tr, and the clock the decoder runs at
  const char* time;
  kteRinexNav::Kind kind;
  int sets;  // sets in the file, as convbin counts them
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class NavAgainstConvbin : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override { kteClock::reset(); }
  QTemporaryDir dir;
};

// Decodes a recording's bytes at the clock of convbin's -tr (GPS time), writes the sets, and
// compares them with convbin's navigation file of the same bytes.
void expectAsConvbin(const Case& c, const QString& file, const QString& workDir) {
  QFile input(file);
  ASSERT_TRUE(input.open(QIODevice::ReadOnly));
  QByteArray bytes = input.readAll();

  // The clock at convbin's reference time; the stream's own epochs carry the time on from there.
  const QDateTime gps(QDate::fromString(c.date, "yyyy/MM/dd"), QTime::fromString(c.time, "hh:mm:ss"), Qt::UTC);
  kteClock::setFixed(gps.addSecs(-kteGpsTime::gpsMinusUtc(gps)));
  RTCM3Decoder decoder;
  // Fed in uneven pieces, as a socket delivers them.
  std::vector<kteEphemeris> sets;
  for (int at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 7 % 1500 + 1) {
    decoder.Decode(bytes.data() + at, std::min(piece, static_cast<int>(bytes.size()) - at));
    ASSERT_TRUE(decoder.takeEphemerides(sets));
  }
  for (const kteEphemeris& eph : sets) {
    ASSERT_GE(eph.frame.size(), 6);
    EXPECT_EQ(static_cast<unsigned char>(eph.frame[0]), 0xD3);
    EXPECT_NE(bytes.indexOf(eph.frame), -1) << "the frame is not the one received";
  }

  QByteArray ours = kteRinexNav::header({c.kind, "KTE", "", "", {}, -1});
  for (const kteEphemeris& eph : sets) {
    ours += kteRinexNav::record(c.kind, eph);
  }
  const QString reference = kteNavCompare::convbinNav(file, c.date, c.time, c.kind, workDir);
  ASSERT_FALSE(reference.isEmpty()) << "convbin wrote no navigation file";
  QFile ref(reference);
  ASSERT_TRUE(ref.open(QIODevice::ReadOnly));
  kteNavCompare::expectSameSets(ours, ref.readAll(), c.kind, c.sets);
}

TEST_P(NavAgainstConvbin, SameSetsSameValues) {
  ASSERT_TRUE(dir.isValid());
  expectAsConvbin(GetParam(), kteTestEnv::dataFile(GetParam().fixture), dir.path());
}

// Galileo and BeiDou, for which no recording is at hand: frames built from the field reference,
// each sent twice, with a GPS set beside them.
TEST(NavAgainstConvbinEncoded, GalileoBeidouAndGps) {
  using Enc = kteRtcm3EphemerisEncoder;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  dir.setAutoRemove(!qEnvironmentVariableIsSet("KTE_KEEP"));
  const int week = 2200;              // GPS week; the stream's time is Wednesday 03:25:45
  const int toe = 3 * 86400 + 14400;  // Wednesday 04:00
  QByteArray stream;
  for (int repeat = 0; repeat < 2; ++repeat) {
    stream += kteRtcm3Encoder::frame(Enc::payload(1046, Enc::galileo(true, 11, week - 1024, toe)));
    stream += kteRtcm3Encoder::frame(Enc::payload(1045, Enc::galileo(false, 12, week - 1024, toe)));
    stream += kteRtcm3Encoder::frame(Enc::payload(1042, Enc::beidou(7, week - 1356, toe)));
    stream += kteRtcm3Encoder::frame(Enc::payload(1019, Enc::gps(5, week % 1024, toe)));
  }
  QFile file(dir.path() + "/encoded.rtcm3");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(stream);
  file.close();
  expectAsConvbin({"encoded", "", "2022/03/09", "03:25:45", kteRinexNav::mixed304, 4}, file.fileName(), dir.path());
  kteClock::reset();
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, NavAgainstConvbin,
    ::testing::Values(Case{"javad_304", "javad-eph.rtcm3", "2011/01/15", "02:26:00", kteRinexNav::mixed304, 40},
                      Case{"javad_211_gps", "javad-eph.rtcm3", "2011/01/15", "02:26:00", kteRinexNav::gps211, 32},
                      Case{"javad_211_glonass", "javad-eph.rtcm3", "2011/01/15", "02:26:00", kteRinexNav::glonass211,
                           7},
                      Case{"ubx_304", "ubx-eph.rtcm3", "2008/05/26", "05:59:00", kteRinexNav::mixed304, 18},
                      Case{"ubx_211_gps", "ubx-eph.rtcm3", "2008/05/26", "05:59:00", kteRinexNav::gps211, 18}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
