#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "kteClock.h"
#include "kteZeroDecoder.h"

namespace {

QByteArray contentOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void setLocalNow(const QDate& d, const QTime& t) { kteClock::setFixed(QDateTime(d, t, Qt::LocalTime).toUTC()); }

class ZeroDecoder : public ::testing::Test {
 protected:
  void TearDown() override { kteClock::reset(); }
  QTemporaryDir dir;
};

TEST_F(ZeroDecoder, FileNamedByStationAndLocalDateCreatedAtOnceInTheConfiguredDirectory) {
  setLocalNow(QDate(2007, 7, 15), QTime(12, 0));
  qputenv("KTE_TEST_RAW", dir.path().toLocal8Bit());
  struct Case {
    QString rnxPath;
    QString staID;
    QString expected;
  };
  QDir::setCurrent(dir.path());
  QDir(dir.path()).mkdir("raw");
  const QList<Case> cases = {
      {"${KTE_TEST_RAW}/raw", "ABCD0", dir.path() + "/raw/ABCD0_070715"},
      {dir.path() + "/raw/", "BRUS1", dir.path() + "/raw/BRUS1_070715"},
      {"", "ABCD0", "ABCD0_070715"},  // the working directory
      // A name from the caster's world stays inside the directory.
      {dir.path() + "/raw", "../../etc/x", dir.path() + "/raw/_.._.._etc_x_070715"},
  };
  for (const Case& c : cases) {
    const QString rawDir = c.rnxPath;
    kteZeroDecoder decoder(c.staID, rawDir);
    EXPECT_EQ(decoder.fileName().toStdString(), c.expected.toStdString());
    EXPECT_TRUE(QFile::exists(c.expected)) << c.expected.toStdString();
    char data[] = "\x00\xd3\x00\x13stream";
    EXPECT_EQ(decoder.Decode(data, sizeof data - 1), 0);
    EXPECT_TRUE(decoder.obsList.isEmpty());
    // Flushed with every chunk: readable while the decoder lives.
    EXPECT_EQ(contentOf(c.expected), QByteArray(data, sizeof data - 1));
  }
}

TEST_F(ZeroDecoder, FirstChunkAfterMidnightOpensTheNextDaysFile) {
  const QString rawDir = dir.path();
  setLocalNow(QDate(2007, 7, 15), QTime(23, 59, 59, 900));
  kteZeroDecoder decoder("ABCD0", rawDir);
  char a[] = "before";
  char b[] = "after";
  decoder.Decode(a, 6);
  setLocalNow(QDate(2007, 7, 16), QTime(0, 0, 0, 500));
  decoder.Decode(b, 5);
  EXPECT_EQ(contentOf(dir.path() + "/ABCD0_070715"), "before");
  EXPECT_EQ(contentOf(dir.path() + "/ABCD0_070716"), "after");
}

TEST_F(ZeroDecoder, RestartOnTheSameDayKeepsTheDaysEarlierBytes) {
  const QString rawDir = dir.path();
  setLocalNow(QDate(2007, 7, 15), QTime(8, 0));
  char a[] = "morning";
  char b[] = "evening";
  {
    kteZeroDecoder decoder("ABCD0", rawDir);
    decoder.Decode(a, 7);
  }
  kteZeroDecoder decoder("ABCD0", rawDir);
  decoder.Decode(b, 7);
  EXPECT_EQ(contentOf(dir.path() + "/ABCD0_070715"), "morningevening");
}

TEST_F(ZeroDecoder, UnwritableDirectoryLosesTheDataQuietly) {
  const QString rawDir = dir.path() + "/missing";
  kteZeroDecoder decoder("ABCD0", rawDir);
  char a[] = "x";
  EXPECT_EQ(decoder.Decode(a, 1), 0);
  EXPECT_FALSE(QFile::exists(decoder.fileName()));
}

}  // namespace
