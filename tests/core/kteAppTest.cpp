#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "kteApp.h"
#include "kteClock.h"

namespace {

TEST(Log, WritesDateTimeAndMessageAndStaysWhereItStarted) {
  QTemporaryDir dir;
  const QString first = dir.path() + "/first.log";
  const QString second = dir.path() + "/second.log";
  qputenv("KTE_LOG_DIR", dir.path().toLocal8Bit());

  // Built as local time and converted for the clock, so the expected 13:45:02 holds in whatever
  // time zone the test runs.
  kteClock::setFixed(QDateTime(QDate(2007, 7, 15), QTime(13, 45, 2), Qt::LocalTime).toUTC());
  kteApp app(false);
  app.setLogFile("${KTE_LOG_DIR}/first.log", false);
  app.slotMessage("============ Start KTE ============");
  // A later Start with another log file keeps the log where it began.
  app.setLogFile(second, false);
  // The single byte 0xe9 is not valid UTF-8; it must reach the file unchanged.
  app.slotMessage(QByteArray("BRUS0: caster said \xe9"));
  kteClock::reset();

  QFile log(first);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_EQ(log.readAll(), QByteArray("07-07-15 13:45:02 ============ Start KTE ============\n"
                                      "07-07-15 13:45:02 BRUS0: caster said \xe9\n"));
  EXPECT_FALSE(QFile::exists(second));
}

TEST(Log, WithoutLogFileWritesNothingAndRunsOn) {
  kteApp app(false);
  app.slotMessage("nothing to see");
  // Comes after the first message, hence too late to open a log.
  app.setLogFile("/tmp/never-opened.log", false);
  app.slotMessage("still nothing");
  EXPECT_FALSE(QFile::exists("/tmp/never-opened.log"));
}

TEST(Log, IsAppendedToOnlyWhenAsked) {
  for (const bool append : {true, false}) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/kte.log";
    {
      QFile old(path);
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.write("old line\n");
    }
    {
      // The app is destroyed at the end of this block, before the file is read.
      kteApp app(false);
      app.setLogFile(path, append);
      app.slotMessage("new line");
    }
    QFile log(path);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().startsWith("old line\n"), append);
  }
}

// A log emptied behind the program's back (a rotation by copy and truncate) goes on at its new
// end: no run of NUL bytes where the old lines were.
TEST(Log, TruncatedFromOutsideGoesOnWithoutAGap) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/kte.log";
  kteApp app(false);
  app.setLogFile(path, false);
  app.slotMessage("a first line that takes some room in the file");
  ASSERT_TRUE(QFile::resize(path, 0));
  app.slotMessage("after the rotation");
  QFile log(path);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray bytes = log.readAll();
  EXPECT_FALSE(bytes.contains('\0'));
  EXPECT_TRUE(bytes.endsWith(" after the rotation\n")) << bytes.constData();
  EXPECT_FALSE(bytes.contains("first line"));
}

}  // namespace

namespace {

// Outside text in a message (a mountpoint "%0D%0A"-decoded, a caster's words) cannot break its
// line or start one of its own; the program's own indented continuation lines stay.
TEST(Log, ControlBytesOfOutsideTextAreReplacedAndEachEventIsOneEntry) {
  QTemporaryDir dir;
  kteClock::setFixed(QDateTime(QDate(2007, 7, 15), QTime(13, 45, 2), Qt::LocalTime).toUTC());
  kteApp app(false);
  app.setLogFile(dir.path() + "/kte.log", false);
  const char text[] = "M\r\n07-07-15 13:45:02 FAKE0: Get Data\x1b[2J\x7f\x00!: Data Timeout\r\n";
  app.slotMessage(QByteArray(text, sizeof text - 1));
  app.slotMessage("M: Caster Response: 401\n          Adjust User-ID\n");
  kteClock::reset();
  QFile log(dir.path() + "/kte.log");
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_EQ(log.readAll().toStdString(),
            "07-07-15 13:45:02 M??07-07-15 13:45:02 FAKE0: Get Data?[2J??"
            "!: Data Timeout\n"
            "07-07-15 13:45:02 M: Caster Response: 401\n          Adjust User-ID\n");
}

}  // namespace
