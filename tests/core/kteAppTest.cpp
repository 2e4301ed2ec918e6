#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "kteApp.h"
#include "kteClock.h"
#include "kteSettings.h"

namespace {

TEST(Log, WritesDateTimeAndMessageAndStaysWhereItStarted) {
  QTemporaryDir dir;
  const QString first = dir.path() + "/first.log";
  const QString second = dir.path() + "/second.log";
  qputenv("KTE_LOG_DIR", dir.path().toLocal8Bit());
  { kteSettings().setValue("logFile", "${KTE_LOG_DIR}/first.log"); }

  kteClock::setFixed(QDateTime(QDate(2007, 7, 15), QTime(13, 45, 2), Qt::LocalTime).toUTC());
  kteApp app(false);
  app.slotMessage("============ Start KTE ============");
  { kteSettings().setValue("logFile", second); }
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
  { kteSettings().setValue("logFile", "/tmp/never-opened.log"); }
  app.slotMessage("still nothing");
  EXPECT_FALSE(QFile::exists("/tmp/never-opened.log"));
}

}  // namespace
