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
#include "kteRinexNav.h"
#include "kteRtcm3Encoder.h"
#include "kteRtcm3EphemerisEncoder.h"
#include "kteTestEnv.h"

namespace {

// One record of a navigation file: its first columns (satellite and reference time) and its
// numbers as printed.
struct NavRecord {
  QByteArray epoch;  // as its fields read: version 2 writes " 1 11  1 14", convbin " 1 11 01 14"
  std::vector<QByteArray> numbers;
};

// The records after END OF HEADER. Version 3 records start with the system letter in column 1,
// version 2 ones with the PRN in columns 1-2; the other lines continue a record behind an indent.
std::vector<NavRecord> readRecords(const QByteArray& text, bool version3) {
  std::vector<NavRecord> records;
  const int epochWidth = version3 ? 23 : 22;
  const int indent = version3 ? 4 : 3;
  bool body = false;
  for (const QByteArray& line : text.split('\n')) {
    if (!body) {
      body = line.mid(60).startsWith("END OF HEADER");
      continue;
    }
    if (line.trimmed().isEmpty()) {
      continue;
    }
    int from = indent;
    if (line.left(2).trimmed().size() > 0) {
      QByteArrayList fields = line.left(epochWidth).simplified().split(' ');
      for (QByteArray& f : fields) {
        bool number = false;
        const double v = f.toDouble(&number);
        if (number) {
          f = QByteArray::number(v);
        }
      }
      records.push_back({fields.join(' '), {}});
      from = epochWidth;
    }
    if (records.empty()) {
      ADD_FAILURE() << "continuation line before any record: " << line.constData();
      continue;
    }
    for (int at = from; at + 19 <= line.size(); at += 19) {
      records.back().numbers.push_back(line.mid(at, 19).trimmed());
    }
  }
  return records;
}

// The GPS and QZSS fit interval: the last of a record's 29 numbers (BeiDou's is the AODC).
bool fitInterval(const NavRecord& r, size_t i) { return !r.epoch.startsWith('C') && r.numbers.size() == 29 && i == 28; }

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

  const bool v3 = c.kind == kteRinexNav::mixed304;
  QByteArray ours = kteRinexNav::header({c.kind, "KTE", "", "", {}, -1});
  for (const kteEphemeris& eph : sets) {
    ours += kteRinexNav::record(c.kind, eph);
  }

  const QString reference = workDir + "/ref.nav";
  QStringList args{"-r", "rtcm3", "-tr", c.date, c.time, "-v", v3 ? "3.04" : "2.11", "-o", workDir + "/ref.obs"};
  args << (c.kind == kteRinexNav::glonass211 ? "-g" : "-n") << reference;
  if (!v3) {
    args << (c.kind == kteRinexNav::glonass211 ? "-n" : "-g") << workDir + "/other.nav";
  }
  args << file;
  QProcess convbin;
  convbin.start("convbin", args);
  ASSERT_TRUE(convbin.waitForFinished(60000)) << "convbin did not finish";
  QFile ref(reference);
  ASSERT_TRUE(ref.open(QIODevice::ReadOnly)) << "convbin wrote no navigation file";

  const std::vector<NavRecord> peer = readRecords(ref.readAll(), v3);
  const std::vector<NavRecord> mine = readRecords(ours, v3);
  ASSERT_EQ(static_cast<int>(peer.size()), c.sets);
  std::map<QByteArray, const NavRecord*> peerByEpoch;
  for (const NavRecord& r : peer) {
    ASSERT_TRUE(peerByEpoch.emplace(r.epoch, &r).second) << "convbin has two sets at " << r.epoch.constData();
  }
  std::map<QByteArray, int> seen;
  for (const NavRecord& r : mine) {
    SCOPED_TRACE(r.epoch.constData());
    ++seen[r.epoch];
    const auto it = peerByEpoch.find(r.epoch);
    if (it == peerByEpoch.end()) {
      ADD_FAILURE() << "set not in convbin's file";
      continue;
    }
    const NavRecord& p = *it->second;
    ASSERT_EQ(r.numbers.size(), p.numbers.size());
    for (size_t i = 0; i < r.numbers.size(); ++i) {
      if (c.kind == kteRinexNav::glonass211 && i == 2) {
        // RINEX 2.11 gives the frame time in seconds of the UTC week; convbin writes seconds of
        // the day. The same instant either way.
        EXPECT_EQ(std::fmod(QByteArray(r.numbers[i]).replace('D', 'E').toDouble(), 86400.0),
                  QByteArray(p.numbers[i]).replace('D', 'E').toDouble());
        continue;
      }
      if (fitInterval(r, i)) {
        // convbin writes 0 ("not known") for a set whose fit flag says "longer than nominal"; KTE
        // writes for GPS the hours the interface document assigns to the set's IODC, for QZSS
        // the flag itself, as RINEX 3.04 has it.
        EXPECT_EQ(p.numbers[i], r.numbers[i] == ".400000000000D+01" ? ".400000000000D+01" : ".000000000000D+00");
        continue;
      }
      EXPECT_EQ(r.numbers[i], p.numbers[i]) << "number " << i;
    }
  }
  for (const NavRecord& r : peer) {
    EXPECT_EQ(seen[r.epoch], 1) << r.epoch.constData();
  }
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
