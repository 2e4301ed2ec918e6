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

TEST(Windowless, FreshStoreGetsTheDefaultsOwnerOnlyAndTheProgramEndsAtOnceForWantOfEntries) {
  kteProcess kte;
  ASSERT_TRUE(kte.run({"-nw"}));
  EXPECT_EQ(kte.exitCode(), 2) << kte.err().toStdString();
  EXPECT_TRUE(kte.err().contains("Settings: mountPoints: no entry - refuses to start")) << kte.err().toStdString();

  QSettings settings(kte.settingsFile(), QSettings::IniFormat);
  EXPECT_EQ(settings.allKeys().size(), 5);
  EXPECT_EQ(settings.value("rnxIntr").toString(), "15 min");
  // The mask leaves the permission bits only: 0600 is read and write for the owner and nothing for
  // group and others.
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(kte.settingsFile()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST(Windowless, IsSelectedByNwAnywhereAmongTheArguments) {
  // Once behind an option with a value, once given twice.
  for (const QStringList& args : {QStringList{"-style", "x", "-nw"}, QStringList{"-nw", "-nw"}}) {
    kteProcess kte;
    // In window mode the program would stay up showing its window.
    ASSERT_TRUE(kte.run(args)) << args.join(' ').toStdString();
    EXPECT_EQ(kte.exitCode(), 2);
    EXPECT_TRUE(kte.err().contains("Start KTE"));
  }
}

TEST(Windowless, WithOnlyUnusableEntriesLogsTheBannerAndTheProblemAndEndsWithTwo) {
  kteProcess kte;
  const QString log = kte.configHome() + "/kte.log";
  kte.setSetting("logFile", log);
  kte.setSetting("mountPoints", QStringList{"//u:p@127.0.0.1:1/M0 RTCM_3.0"});
  ASSERT_TRUE(kte.run({"-nw"}));
  EXPECT_EQ(kte.exitCode(), 2);

  const QStringList lines = logLines(log);
  ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
  static const QRegularExpression form(
      "^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ============ Start KTE ============$");
  EXPECT_TRUE(form.match(lines[0]).hasMatch()) << lines[0].toStdString();
  EXPECT_TRUE(
      lines[1].endsWith("Settings: mountPoints entry 1 (127.0.0.1:1/M0): 2 fields, 5 needed (address, format, "
                        "latitude, longitude, nmea); not started"))
      << lines[1].toStdString();
  EXPECT_TRUE(lines[2].endsWith("Settings: mountPoints: none of the 1 entries is usable - refuses to start"));
  // With a log file, standard error gets the lines that end the program, and only those.
  EXPECT_EQ(kte.err(),
            "kte: Settings: mountPoints entry 1 (127.0.0.1:1/M0): 2 fields, 5 needed (address, format, latitude, "
            "longitude, nmea); not started\n"
            "kte: Settings: mountPoints: none of the 1 entries is usable - refuses to start\n"
            "kte: Settings cannot be used; ending with status 2\n");
}

TEST(Windowless, LogIsAppendedAcrossRunsOnlyWithAppendChecked) {
  // 2 is the stored value of a checked Qt box, 0 of an unchecked one. Two runs on the same log
  // leave two banners with 2, but one with 0, as the second run starts the file anew.
  for (const int append : {2, 0}) {
    kteProcess kte;
    const QString log = kte.configHome() + "/kte.log";
    kte.setSetting("logFile", log);
    kte.setSetting("rnxAppend", append);
    for (int run = 0; run < 2; ++run) {
      ASSERT_TRUE(kte.run({"-nw"}));
    }
    EXPECT_EQ(logLines(log).filter("Start KTE").size(), append == 2 ? 2 : 1) << "rnxAppend " << append;
  }
}

}  // namespace
