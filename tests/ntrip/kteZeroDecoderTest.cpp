#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "kteClock.h"
#include "kteZeroDecoder.h"

namespace {

// The marker text keeps a file that cannot be opened apart from an empty one in a failed
// comparison.
QByteArray contentOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The date is given in local time and converted, so the expected file names hold in whatever time
// zone the tests run.
void setLocalNow(const QDate& d, const QTime& t) { kteClock::setFixed(QDateTime(d, t, Qt::LocalTime).toUTC()); }

class ZeroDecoder : public ::testing::Test {
 protected:
  // The fixed time outlives the test body, so without the reset it would carry over into the next
  // test.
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
    EXPECT_TRUE(decoder.obsList.empty());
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
    // The inner scope ends the first decoder before the second one opens the same file.
    kteZeroDecoder decoder("ABCD0", rawDir);
    decoder.Decode(a, 7);
  }
  kteZeroDecoder decoder("ABCD0", rawDir);
  decoder.Decode(b, 7);
  EXPECT_EQ(contentOf(dir.path() + "/ABCD0_070715"), "morningevening");
}

// A decoder with its messages, as the stream thread hears them.
struct Listening {
  explicit Listening(kteZeroDecoder& decoder) {
    // The sink holds a pointer to this object, which therefore must stay in place while the
    // decoder is fed.
    decoder.setMessageSink([this](const QByteArray& text) { messages.append(text); });
  }
  QList<QByteArray> messages;
};

// Taken by value because Decode wants a writable buffer; data() detaches, so the caller's bytes
// stay untouched.
void feed(kteZeroDecoder& decoder, QByteArray bytes) { EXPECT_EQ(decoder.Decode(bytes.data(), int(bytes.size())), 0); }

TEST_F(ZeroDecoder, MissingDirectoryIsReportedOnceAndTheFileOpensWhenItComesBack) {
  setLocalNow(QDate(2007, 7, 15), QTime(12, 0));
  const QString rawDir = dir.path() + "/missing";
  kteZeroDecoder decoder("ABCD0", rawDir);
  Listening log(decoder);
  for (int i = 0; i < 5; ++i) feed(decoder, "lost");
  EXPECT_FALSE(QFile::exists(decoder.fileName()));
  ASSERT_TRUE(QDir(dir.path()).mkdir("missing"));
  feed(decoder, "kept");
  EXPECT_EQ(contentOf(rawDir + "/ABCD0_070715"), "kept");
  const QByteArray file = (rawDir + "/ABCD0_070715").toLocal8Bit();
  EXPECT_EQ(log.messages, (QList<QByteArray>{"Cannot write raw file " + file +
                                                 ": No such file or directory; the stream's bytes are lost until it "
                                                 "can be written again",
                                             "Raw file " + file + " written again"}));
}

TEST_F(ZeroDecoder, ADirectoryRemovedAndMadeAgainGetsANewFileNotTheDeletedOne) {
  setLocalNow(QDate(2007, 7, 15), QTime(12, 0));
  QDir(dir.path()).mkdir("raw");
  const QString rawDir = dir.path() + "/raw";
  kteZeroDecoder decoder("ABCD0", rawDir);
  Listening log(decoder);
  feed(decoder, "before ");
  // On POSIX systems an open file stays writable after its removal, so write errors alone would
  // not reveal that the path is gone.
  ASSERT_TRUE(QDir(rawDir).removeRecursively());
  feed(decoder, "gone ");
  ASSERT_TRUE(QDir(dir.path()).mkdir("raw"));
  feed(decoder, "after");
  EXPECT_EQ(contentOf(rawDir + "/ABCD0_070715"), "after");
  ASSERT_EQ(log.messages.size(), 2);
  EXPECT_TRUE(log.messages[0].startsWith("Cannot write raw file ")) << log.messages[0].constData();
  EXPECT_TRUE(log.messages[1].endsWith(" written again"));

  // A file removed while its directory stays is made anew without a word: nothing was lost.
  ASSERT_TRUE(QFile::remove(rawDir + "/ABCD0_070715"));
  feed(decoder, "new");
  EXPECT_EQ(contentOf(rawDir + "/ABCD0_070715"), "new");
  EXPECT_EQ(log.messages.size(), 2);
}

TEST_F(ZeroDecoder, AFullDiskIsNamedOnce) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting a small file system needs root";
  }
  // 16 KiB holds at most four of the ten 4096-byte chunks fed below.
  ASSERT_EQ(QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=16k", "tmpfs", dir.path()}), 0);
  // Unmounts on every way out, a failed ASSERT included. Declared before the decoder, it is
  // destroyed after it, when the raw file no longer keeps the file system busy.
  struct Unmount {
    QString path;
    ~Unmount() { QProcess::execute("umount", {path}); }
  } unmount{dir.path()};
  kteZeroDecoder decoder("ABCD0", dir.path());
  Listening log(decoder);
  for (int i = 0; i < 10; ++i) feed(decoder, QByteArray(4096, 'x'));
  ASSERT_EQ(log.messages.size(), 1);
  EXPECT_TRUE(
      log.messages[0].endsWith(": No space left on device; the stream's bytes are lost until it can be "
                               "written again"))
      << log.messages[0].constData();
}

}  // namespace
