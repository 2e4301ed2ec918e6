#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "kteClock.h"
#include "kteRinexTest.h"
#include "kteTestEnv.h"

using namespace kteRinexTest;

namespace {

const QDate day(2007, 5, 3);

// The writer's header for the first epoch at 14:30:05.250 GPS time, on a computer whose local
// date is 2007-05-03, run by the user "kteuser".
class RinexHeaders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    qputenv("USER", "kteuser");
    qputenv("LC_ALL", "C");
    kteClock::setFixed(QDateTime(day, QTime(12, 0), Qt::UTC));
    setSettings(dir.path(), "15 min", 0, {"//u:p@127.0.0.1:1/WTZR0 RTCM_3.0 49.14 12.88 yes"});
  }
  void TearDown() override { kteClock::reset(); }

  QStringList header(const QByteArray& nmea, const QString& file = "WTZR123O30.07O") {
    kteRinex rnx("WTZR0", QUrl("//u:p@127.0.0.1:1/WTZR0"), "RTCM_3.0", "49.14", "12.88", nmea, kteOptions::load());
    handOver(rnx, makeObs('G', 5, day, QTime(14, 30, 5), 0.25));
    handOver(rnx, makeObs('G', 5, day, QTime(14, 30, 6)));
    return headerOf(file);
  }
  QStringList headerOf(const QString& file) const {
    QStringList lines = fileLines(path(file));
    const int end = int(lines.indexOf(QRegularExpression(".*END OF HEADER.*")));
    return end < 0 ? lines : lines.mid(0, end + 1);
  }
  void putSkeleton(const QString& fixture, const QString& name = "WTZR.SKL") {
    QFile::remove(path(name));
    ASSERT_TRUE(QFile::copy(kteTestEnv::dataFile("rinex/" + fixture), path(name)));
  }
  QString path(const QString& name) const { return dir.path() + "/" + name; }

  QTemporaryDir dir;
};

const std::string pgmLine = "KTE 1.4             kteuser             03-May-2007         PGM / RUN BY / DATE";
const std::string timeLine = "  2007    05    03    14    30   05.2500000                 TIME OF FIRST OBS";
const std::string sourceComment = "RTCM_3 127.0.0.1/WTZR0                                      COMMENT";

TEST_F(RinexHeaders, DefaultHeaderWithTheNmeaPosition) {
  EXPECT_EQ(header("yes"), fileLines(kteTestEnv::dataFile("rinex/default-nmea.hdr")));
}

TEST_F(RinexHeaders, DefaultHeaderWithoutNmeaHasNoPositionComment) {
  QStringList expected = fileLines(kteTestEnv::dataFile("rinex/default-nmea.hdr"));
  expected.removeAt(12);
  EXPECT_EQ(header("no"), expected);
}

TEST_F(RinexHeaders, PersonalSkeletonKeepsItsLinesAndGetsTheWritersPlaceholders) {
  putSkeleton("WTZR.SKL");
  const QStringList skeleton = fileLines(path("WTZR.SKL"));
  const QStringList written = header("yes");
  // Its own lines in order; the writer's lines where the placeholders stood; no NMEA comment.
  QStringList expected;
  for (const QString& line : skeleton) {
    if (line == "PGM / RUN BY / DATE") {
      expected << QString::fromStdString(pgmLine);
    } else if (line.contains("# / TYPES OF OBSERV")) {
      expected << "     8    C1    C2    P1    P2    L1    L2    S1    S2      # / TYPES OF OBSERV";
    } else if (line == "TIME OF FIRST OBS") {
      expected << QString::fromStdString(timeLine) << QString::fromStdString(sourceComment);
    } else {
      expected << line;
    }
  }
  EXPECT_EQ(written, expected);
  EXPECT_EQ(written, fileLines(kteTestEnv::dataFile("rinex/WTZR-skeleton.hdr")));
}

TEST_F(RinexHeaders, ACommentMentioningTheTimeLabelIsReplacedAndLinesAfterTheHeaderAreNotUsed) {
  putSkeleton("WTZR-comment.SKL");
  const QStringList written = header("no");
  ASSERT_EQ(written.size(), 7);
  EXPECT_EQ(written[1].toStdString(), pgmLine);
  EXPECT_EQ(written[3].toStdString(), timeLine);
  EXPECT_EQ(written[4].toStdString(), sourceComment);
  EXPECT_EQ(written[5].toStdString(),
            "     8    C1    C2    P1    P2    L1    L2    S1    S2      # / TYPES OF OBSERV");
  EXPECT_EQ(written[6].toStdString(), "                                                            END OF HEADER");
  EXPECT_FALSE(fileText(path("WTZR123O30.07O")).contains("not used"));
}

TEST_F(RinexHeaders, AnEmptySkeletonGivesTheDefaultHeader) {
  QFile empty(path("WTZR.SKL"));
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();
  EXPECT_EQ(header("yes"), fileLines(kteTestEnv::dataFile("rinex/default-nmea.hdr")));
}

TEST_F(RinexHeaders, ThePersonalSkeletonIsReadAfreshForEveryFile) {
  setSettings(dir.path(), "1 min");
  putSkeleton("WTZR.SKL");
  kteRinex rnx("WTZR0", QUrl("//u:p@127.0.0.1:1/WTZR0"), "RTCM_3.0", "", "", "no", kteOptions::load());
  handOver(rnx, makeObs('G', 5, day, QTime(14, 30, 5)));
  handOver(rnx, makeObs('G', 5, day, QTime(14, 30, 6)));
  putSkeleton("WTZR-comment.SKL");
  handOver(rnx, makeObs('G', 5, day, QTime(14, 31, 0)));
  handOver(rnx, makeObs('G', 5, day, QTime(14, 31, 1)));
  EXPECT_TRUE(headerOf("WTZR123O30.07O").filter("MARKER NUMBER").size() == 1);
  EXPECT_TRUE(headerOf("WTZR123O31.07O").filter("MARKER NUMBER").isEmpty());
  EXPECT_EQ(headerOf("WTZR123O31.07O").filter("stations list").size(), 0);  // replaced by the time line
  EXPECT_EQ(headerOf("WTZR123O31.07O").size(), 7);
}

TEST_F(RinexHeaders, ASkeletonWithoutEndOfHeaderIsUsedToItsEnd) {
  QFile skl(path("WTZR.SKL"));
  ASSERT_TRUE(skl.open(QIODevice::WriteOnly));
  skl.write("WTZR                                                        MARKER NAME\nTIME OF FIRST OBS\n");
  skl.close();
  kteRinex rnx("WTZR0", QUrl("//u:p@127.0.0.1:1/WTZR0"), "RTCM_3.0", "", "", "no", kteOptions::load());
  handOver(rnx, makeObs('G', 5, day, QTime(14, 30, 5), 0.25));
  handOver(rnx, makeObs('G', 5, day, QTime(14, 30, 6)));
  const QStringList lines = fileLines(path("WTZR123O30.07O"));
  ASSERT_GE(lines.size(), 4);
  EXPECT_EQ(lines[0].toStdString(), "WTZR                                                        MARKER NAME");
  EXPECT_EQ(lines[1].toStdString(), timeLine);
  EXPECT_EQ(lines[2].toStdString(), sourceComment);
  EXPECT_TRUE(lines[3].startsWith(" 07 05 03 14 30  5.2500000"));
}

}  // namespace
