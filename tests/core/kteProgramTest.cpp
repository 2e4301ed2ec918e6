#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QRegularExpression>
#include <QSettings>

#include "kteProcess.h"

namespace {

QStringList logLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  return QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

TEST(Windowless, FreshStoreGetsTheDefaultsOwnerOnlyAndTheProgramEndsAtOnce) {
  kteProcess kte;
  kte.start({"-nw"});
  ASSERT_TRUE(kte.waitForFinished(20000));
  EXPECT_EQ(kte.exitCode(), 0) << kte.process().readAll().toStdString();

  QSettings settings(kte.settingsFile(), QSettings::IniFormat);
  EXPECT_EQ(settings.allKeys().size(), 5);
  EXPECT_EQ(settings.value("rnxIntr").toString(), "15 min");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(kte.settingsFile()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST(Windowless, IsSelectedByNwAnywhereAmongTheArguments) {
  for (const QStringList& args : {QStringList{"-style", "x", "-nw"}, QStringList{"-nw", "-nw"}}) {
    kteProcess kte;
    kte.start(args);
    // In window mode the program would stay up showing its window.
    ASSERT_TRUE(kte.waitForFinished(20000)) << args.join(' ').toStdString();
    EXPECT_EQ(kte.exitCode(), 0);
  }
}

TEST(Windowless, WithOnlyUnusableEntriesLogsTheBannerAndEndsWithZero) {
  kteProcess kte;
  const QString log = kte.configHome() + "/kte.log";
  kte.setSetting("logFile", log);
  kte.setSetting("mountPoints", QStringList{"//u:p@127.0.0.1:1/M0 RTCM_3.0"});
  kte.start({"-nw"});
  ASSERT_TRUE(kte.waitForFinished(20000));
  EXPECT_EQ(kte.exitCode(), 0);

  const QStringList lines = logLines(log);
  ASSERT_EQ(lines.size(), 1);
  static const QRegularExpression form(
      "^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ============ Start KTE ============$");
  EXPECT_TRUE(form.match(lines[0]).hasMatch()) << lines[0].toStdString();
}

TEST(Windowless, LogIsAppendedAcrossRunsOnlyWithAppendChecked) {
  for (const int append : {2, 0}) {
    kteProcess kte;
    const QString log = kte.configHome() + "/kte.log";
    kte.setSetting("logFile", log);
    kte.setSetting("rnxAppend", append);
    for (int run = 0; run < 2; ++run) {
      kte.start({"-nw"});
      ASSERT_TRUE(kte.waitForFinished(20000));
    }
    EXPECT_EQ(logLines(log).size(), append == 2 ? 2 : 1) << "rnxAppend " << append;
  }
}

}  // namespace
