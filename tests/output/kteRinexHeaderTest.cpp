/*
 * Checks the header lines of the RINEX observation file that kteRinex writes, comparing them with
 * stored fixtures or with literal lines. A test puts a skeleton, or something that is not one, at
 * WTZR.SKL in a temporary directory, then hands a writer observations of consecutive epochs; the
 * file is read back up to END OF HEADER. User, locale and clock are pinned before a writer exists,
 * because the header carries the user and the date. The tests cover the default header, skeletons
 * with placeholders, refused skeletons and text with control or non-ASCII characters.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "kteClock.h"
#include "kteRinexTest.h"
#include "kteTestEnv.h"

using namespace kteRinexTest;

namespace {

// Day 123 of the year (31 + 28 + 31 + 30 + 3), which is where the file names come from:
// WTZR123O30.07O is day 123, hour letter O for 14 (A is 0), minute 30, year 07.
const QDate day(2007, 5, 3);

// The writer's header for the first epoch at 14:30:05.250 GPS time, on a computer whose local
// date is 2007-05-03, run by the user "kteuser".
class RinexHeaders : public ::testing::Test {
 protected:
  // Runs before each test's writer is built, since kteOptions::load() is called with the writer
  // and has to find these settings. Noon UTC keeps the local date at 3 May for offsets from UTC-12
  // to just under UTC+12, so the date in the header does not depend on the machine's time zone.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    qputenv("USER", "kteuser");
    qputenv("LC_ALL", "C");
    kteClock::setFixed(QDateTime(day, QTime(12, 0), Qt::UTC));
    setSettings(dir.path(), "15 min", 0, {"//u:p@127.0.0.1:1/WTZR0 RTCM_3.0 49.14 12.88 yes"});
  }
  // Without the reset the pinned time would stay in force for tests that run later in the same
  // process.
  void TearDown() override { kteClock::reset(); }

  // Writes one file and returns its header. The first epoch goes out once a later one arrives, so
  // the observation at second 6 is needed to bring second 5 into the file; the header is read
  // while the writer still exists. The fraction 0.25 gives the 05.2500000 in TIME OF FIRST OBS.
  QStringList header(const QByteArray& nmea, const QString& file = "WTZR123O30.07O") {
    kteRinex rnx("WTZR0", QUrl("//u:p@127.0.0.1:1/WTZR0"), "RTCM_3.0", "49.14", "12.88", nmea, kteOptions::load());
    handOver(rnx, makeObs('G', 5, day, QTime(14, 30, 5), 0.25));
    handOver(rnx, makeObs('G', 5, day, QTime(14, 30, 6)));
    return headerOf(file);
  }
  // Keeps the END OF HEADER line itself. When there is none, all lines come back, so a failing
  // comparison shows what the file really held.
  QStringList headerOf(const QString& file) const {
    QStringList lines = fileLines(path(file));
    const int end = int(lines.indexOf(QRegularExpression(".*END OF HEADER.*")));
    return end < 0 ? lines : lines.mid(0, end + 1);
  }
  // QFile::copy does not overwrite, so a skeleton already in place has to be removed before
  // another can take its name.
  void putSkeleton(const QString& fixture, const QString& name = "WTZR.SKL") {
    QFile::remove(path(name));
    ASSERT_TRUE(QFile::copy(kteTestEnv::dataFile("rinex/" + fixture), path(name)));
  }
  QString path(const QString& name) const { return dir.path() + "/" + name; }

  // Holds both the written files and the skeletons. Each test gets a new fixture and so a new
  // directory, which means that no skeleton is left over from another test.
  QTemporaryDir dir;
};

// Three fields of 20 columns, then the label from column 61. The date is that of the pinned clock,
// not of the observations.
const std::string pgmLine = "KTE 1.4             kteuser             03-May-2007         PGM / RUN BY / DATE";
const std::string timeLine = "  2007    05    03    14    30   05.2500000     GPS         TIME OF FIRST OBS";
const std::string sourceComment = "RTCM_3 127.0.0.1/WTZR0                                      COMMENT";

TEST_F(RinexHeaders, DefaultHeaderWithTheNmeaPosition) {
  EXPECT_EQ(header("yes"), fileLines(kteTestEnv::dataFile("rinex/default-nmea.hdr")));
}

TEST_F(RinexHeaders, DefaultHeaderWithoutNmeaHasNoPositionComment) {
  QStringList expected = fileLines(kteTestEnv::dataFile("rinex/default-nmea.hdr"));
  // Index 12 is the NMEA LAT/LONG comment, the last line before END OF HEADER; the rest of the
  // header must not change with the NMEA setting.
  expected.removeAt(12);
  EXPECT_EQ(header("no"), expected);
}

TEST_F(RinexHeaders, PersonalSkeletonKeepsItsLinesAndGetsTheWritersPlaceholders) {
  putSkeleton("WTZR.SKL");
  const QStringList skeleton = fileLines(path("WTZR.SKL"));
  const QStringList written = header("yes");
  // Its own lines in order; the writer's lines where the placeholders stood; no NMEA comment.
  QStringList expected;
  // Builds the expectation from the skeleton itself. The program and time placeholders are lines
  // holding nothing but their label, hence the exact comparison, while the observation types line
  // is recognised by its label anywhere in the line. The time placeholder turns into two lines, so
  // the header grows by one.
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
  // The stored copy guards against a mistake in the loop above, which would otherwise only be
  // compared with its own reading of the skeleton.
  EXPECT_EQ(written, fileLines(kteTestEnv::dataFile("rinex/WTZR-skeleton.hdr")));
}

TEST_F(RinexHeaders, ACommentMentioningTheTimeLabelIsReplacedAndLinesAfterTheHeaderAreNotUsed) {
  putSkeleton("WTZR-comment.SKL");
  const QStringList written = header("no");
  // Has to stop the test on failure, as the indexes up to 6 below rely on it.
  ASSERT_EQ(written.size(), 7);
  EXPECT_EQ(written[1].toStdString(), pgmLine);
  EXPECT_EQ(written[3].toStdString(), timeLine);
  EXPECT_EQ(written[4].toStdString(), sourceComment);
  EXPECT_EQ(written[5].toStdString(),
            "     8    C1    C2    P1    P2    L1    L2    S1    S2      # / TYPES OF OBSERV");
  EXPECT_EQ(written[6].toStdString(), "                                                            END OF HEADER");
  // headerOf() cuts at END OF HEADER, so only the text of the whole file can show whether a later
  // skeleton line was copied.
  EXPECT_FALSE(fileText(path("WTZR123O30.07O")).contains("not used"));
}

// A skeleton that exists but holds no bytes has the same result as none at all, NMEA comment
// included.
TEST_F(RinexHeaders, AnEmptySkeletonGivesTheDefaultHeader) {
  QFile empty(path("WTZR.SKL"));
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();
  EXPECT_EQ(header("yes"), fileLines(kteTestEnv::dataFile("rinex/default-nmea.hdr")));
}

TEST_F(RinexHeaders, ThePersonalSkeletonIsReadAfreshForEveryFile) {
  // With one-minute files a single writer starts a second file at 14:31:00, after the skeleton has
  // been swapped.
  setSettings(dir.path(), "1 min");
  putSkeleton("WTZR.SKL");
  kteRinex rnx("WTZR0", QUrl("//u:p@127.0.0.1:1/WTZR0"), "RTCM_3.0", "", "", "no", kteOptions::load());
  handOver(rnx, makeObs('G', 5, day, QTime(14, 30, 5)));
  handOver(rnx, makeObs('G', 5, day, QTime(14, 30, 6)));
  putSkeleton("WTZR-comment.SKL");
  handOver(rnx, makeObs('G', 5, day, QTime(14, 31, 0)));
  handOver(rnx, makeObs('G', 5, day, QTime(14, 31, 1)));
  // MARKER NUMBER occurs in the first skeleton only, so it tells which of the two each header was
  // made from.
  EXPECT_TRUE(headerOf("WTZR123O30.07O").filter("MARKER NUMBER").size() == 1);
  EXPECT_TRUE(headerOf("WTZR123O31.07O").filter("MARKER NUMBER").isEmpty());
  EXPECT_EQ(headerOf("WTZR123O31.07O").filter("stations list").size(), 0);  // replaced by the time line
  EXPECT_EQ(headerOf("WTZR123O31.07O").size(), 7);
}

// What is no RINEX header is not copied: the default header is written and one line says why,
// once for as long as the skeleton stays as it is.
TEST_F(RinexHeaders, ASkeletonThatIsNoRinexHeaderGivesTheDefaultHeaderAndOneLogLine) {
  const QStringList defaultHeader = fileLines(kteTestEnv::dataFile("rinex/default-nmea.hdr"));
  struct Case {
    const char* name;
    QByteArray bytes;  // empty: a directory
    // The reason as it must appear, word for word, in the log line.
    const char* why;
  };
  // The literal is split after \x7f because E is a hex digit and would be taken into the escape.
  // The text holds both labels a header needs, so the zero bytes and control characters are the
  // only ground left for refusing it.
  static const char elf[] =
      "\x7f"
      "ELF\x02\x01\x01\0\0\0 END OF HEADER RINEX VERSION / TYPE";
  // The length is given because the bytes contain zeros, at which a plain C string would end; the
  // 1 taken off is the literal's own terminator.
  const QByteArray binaryBytes(elf, sizeof elf - 1);
  const std::vector<Case> cases = {
      {"no END OF HEADER",
       "     2.11           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE\n"
       "WTZR                                                        MARKER NAME\nTIME OF FIRST OBS\n",
       "it has no END OF HEADER line"},
      {"no version line",
       "WTZR                                                        MARKER NAME\n"
       "                                                            END OF HEADER\n",
       "it has no RINEX VERSION / TYPE line"},
      {"an HTML page", "<html><head><title>404</title></head><body>Not found</body></html>\n",
       "it has no RINEX VERSION / TYPE line"},
      {"binary bytes", binaryBytes, "it holds binary bytes"},
      {"a directory", QByteArray(), "it is a directory"},
  };
  for (const Case& c : cases) {
    // The case before may have left a file or a directory under this name. QFile::remove deals
    // with the first, removeRecursively with the second.
    QFile::remove(path("WTZR.SKL"));
    QDir(path("WTZR.SKL")).removeRecursively();
    if (c.bytes.isEmpty()) {
      ASSERT_TRUE(QDir(dir.path()).mkdir("WTZR.SKL"));
    } else {
      QFile skl(path("WTZR.SKL"));
      ASSERT_TRUE(skl.open(QIODevice::WriteOnly));
      skl.write(c.bytes);
    }
    // Declared outside the writer's block because the sink refers to it for as long as the writer
    // lives.
    QList<QByteArray> messages;
    setSettings(dir.path(), "1 min", 0, {"//u:p@127.0.0.1:1/WTZR0 RTCM_3.0 49.14 12.88 yes"});
    {
      kteRinex rnx("WTZR0", QUrl("//u:p@127.0.0.1:1/WTZR0"), "RTCM_3.0", "49.14", "12.88", "yes", kteOptions::load());
      rnx.setMessageSink([&](const QByteArray& m) { messages << m; });
      handOver(rnx, makeObs('G', 5, day, QTime(14, 30, 5), 0.25));
      handOver(rnx, makeObs('G', 5, day, QTime(14, 31, 0)));  // a second file, same skeleton
      handOver(rnx, makeObs('G', 5, day, QTime(14, 31, 1)));
    }
    EXPECT_EQ(headerOf("WTZR123O30.07O"), defaultHeader) << c.name;
    // Comparing the whole list also proves the count: two files were started with the same
    // skeleton, yet one message is expected.
    EXPECT_EQ(messages, QList<QByteArray>({"WTZR0: RINEX skeleton " + path("WTZR.SKL").toLocal8Bit() +
                                           " is not used: " + c.why + "; the default header is written"}))
        << c.name;
  }
}

// Outside text never breaks a header line: a mountpoint or a latitude holding a line feed, a
// station ID or a skeleton with characters beyond ASCII. Files are Latin-1, byte for byte.
TEST_F(RinexHeaders, OutsideTextStaysInItsFieldAndTheFileIsLatin1) {
  setSettings(dir.path(), "15 min", 0, {});
  {
    kteRinex rnx("WTZR\r\nX", QUrl("//u:p@127.0.0.1:1/WTZR%0D%0AX"), "RTCM_3.0",
                 "49.14\n\x0b"
                 "12",
                 "12.88", "yes", kteOptions::load());
    handOver(rnx, makeObs('G', 5, day, QTime(14, 30, 5), 0.25));
    handOver(rnx, makeObs('G', 5, day, QTime(14, 30, 6)));
  }
  QStringList lines = headerOf("WTZR123O30.07O");
  // A line feed let through would add lines to the 14 of the default header.
  ASSERT_EQ(lines.size(), 14);
  for (const QString& l : lines) {
    // A label starts in column 61 and a line ends by column 80, so a shorter or longer line means
    // that a field has lost its width.
    EXPECT_GE(l.size(), 61) << l.toStdString();
    EXPECT_LE(l.size(), 80) << l.toStdString();
  }
  EXPECT_EQ(lines[2].toStdString(), "WTZR??X                                                     MARKER NAME");
  EXPECT_EQ(lines[11].toStdString(), "RTCM_3 127.0.0.1/WTZR??X                                    COMMENT");
  EXPECT_EQ(lines[12].toStdString(), "NMEA LAT=49.14??12 LONG=12.88                               COMMENT");

  // A skeleton written in Latin-1 ("ü" is one byte) keeps its bytes and its columns.
  QFile skl(path("WTZR.SKL"));
  ASSERT_TRUE(skl.open(QIODevice::WriteOnly));
  // The two accented letters take one byte each. Written as UTF-8 they would take two, and the
  // label would move two columns to the right.
  const QByteArray observer = "M\xfcller              Geod\xe4tisches Amt Nord                  OBSERVER / AGENCY";
  skl.write(QByteArray("     2.11           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE\n"
                       "PGM / RUN BY / DATE\n") +
            observer +
            "\nTIME OF FIRST OBS\n                                                            END OF HEADER\n");
  skl.close();
  header("no");
  QFile written(path("WTZR123O30.07O"));
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  // Split as raw bytes, so that no decoding on reading can hide a changed one. Index 2 is the
  // observer line, after the version and program lines.
  const QList<QByteArray> bytes = written.readAll().split('\n');
  ASSERT_GT(bytes.size(), 2);
  EXPECT_EQ(bytes[2], observer);
}

}  // namespace
