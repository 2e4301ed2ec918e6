// The command line of the real program: what needs no display, what is refused, which settings
// file is used, and --check on settings an operator gets wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <map>

#include "kteProcess.h"
#include "kteTestCaster.h"

namespace {

// Call this before any setEnv of the same variables, since it would remove them again.
// QT_QPA_PLATFORM goes too: a value inherited from the session, such as offscreen, would let the
// window open without a display and change the result.
void withoutDisplay(kteProcess& kte) {
  kte.unsetEnv("DISPLAY");
  kte.unsetEnv("WAYLAND_DISPLAY");
  kte.unsetEnv("QT_QPA_PLATFORM");
}

// The mask drops the file type, so a regular file with st_mode 0100600 gives 0600. A failed stat
// gives -1, which equals no real mode, so a missing file fails the comparison instead of passing
// by chance.
int fileMode(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// The QSettings object writes its pending changes when it is destroyed on return, so the file is
// complete before a caller starts the program on it. Keys not in the map are not touched.
void writeSettings(const QString& path, const std::map<QString, QVariant>& values) {
  QSettings settings(path, QSettings::IniFormat);
  for (const auto& [key, value] : values) settings.setValue(key, value);
}

TEST(CommandLine, HelpAndVersionNeedNoDisplayAndLeaveTheSettingsAlone) {
  // out is the beginning of the expected standard output, so the rest of the help text can change
  // without breaking the test.
  struct Case {
    QStringList args;
    QByteArray out;
  };
  // The last case pairs --version with an option that does not exist: the version is still printed
  // with status 0, where an unknown option alone ends with status 2.
  for (const Case& c : {Case{{"--help"}, "Usage: kte [-nw] [--settings FILE]\n"}, Case{{"-nw", "-h"}, "Usage: kte"},
                        Case{{"--version"}, "KTE 1.4\n"}, Case{{"--version", "--bogus"}, "KTE 1.4\n"}}) {
    kteProcess kte;
    withoutDisplay(kte);
    ASSERT_TRUE(kte.run(c.args));
    const std::string what = c.args.join(' ').toStdString();
    EXPECT_EQ(kte.process().exitStatus(), QProcess::NormalExit) << what;
    EXPECT_EQ(kte.exitCode(), 0) << what;
    EXPECT_TRUE(kte.out().startsWith(c.out)) << what << ": " << kte.out().toStdString();
    EXPECT_TRUE(kte.err().isEmpty()) << what << ": " << kte.err().toStdString();
    // Asking for help or the version must not create the default settings store as a side effect.
    EXPECT_FALSE(QFileInfo::exists(kte.settingsFile())) << what;
  }
}

TEST(CommandLine, WindowWithoutDisplayIsOneLineOnStandardErrorAndStatusTwo) {
  const QByteArray none = "kte: no display for the window (DISPLAY is not set); use -nw for windowless mode\n";
  struct Case {
    QString platform;
    QString display;  // a display named but not there: no server listens on its socket
    QByteArray err;
  };
  const Case cases[] = {
      {"", "", none},
      {"xcb", "", none},
      {"wayland;xcb", "", none},
      {"", ":7493", "kte: the window cannot be opened on this display (DISPLAY=:7493); use -nw for windowless mode\n"},
  };
  for (const Case& c : cases) {
    kteProcess kte;
    withoutDisplay(kte);
    if (!c.platform.isEmpty()) kte.setEnv("QT_QPA_PLATFORM", c.platform);
    if (!c.display.isEmpty()) kte.setEnv("DISPLAY", c.display);
    ASSERT_TRUE(kte.run({}));
    const std::string what = (c.platform + " " + c.display).toStdString();
    EXPECT_EQ(kte.process().exitStatus(), QProcess::NormalExit) << what;
    EXPECT_EQ(kte.exitCode(), 2) << what;
    EXPECT_EQ(kte.err(), c.err) << what;
  }
}

TEST(CommandLine, WindowOnAHeadlessPlatformStartsWithTheSettingsFileNamed) {
  // The window needs no display on the offscreen platform; a settings file it is told to use and
  // that does not exist yet becomes a new store with the first-start defaults, owner-only.
  kteProcess kte;
  withoutDisplay(kte);
  kte.setEnv("QT_QPA_PLATFORM", "offscreen");
  const QString file = kte.configHome() + "/second/instance.conf";
  // The directory is made first, so that the settings file itself is the one thing missing.
  QDir().mkpath(kte.configHome() + "/second");
  // Started without waiting for its end, because a program with an open window keeps running; the
  // checks below look at it while it is alive.
  kte.start({"--settings", file});
  // Polls for a default value rather than for the file's existence, since the file could appear
  // before its contents do. If the time runs out, the program's output is printed with the
  // failure.
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] { return QSettings(file, QSettings::IniFormat).value("rnxIntr").toString() == "15 min"; }, 20000))
      << kte.process().readAll().toStdString();
  EXPECT_EQ(kte.process().state(), QProcess::Running);
  EXPECT_EQ(fileMode(file), 0600);
  EXPECT_FALSE(QFileInfo::exists(kte.settingsFile()));
}

TEST(CommandLine, UnusableCommandLinesAreNamedWithStatusTwo) {
  struct Case {
    QStringList args;
    QByteArray err;
  };
  const Case cases[] = {
      {{"--chek"}, "kte: unknown option --chek\n"},
      {{"-nw", "--settings"}, "kte: --settings needs a value\n"},
      {{"--settings="}, "kte: --settings needs a file name\n"},
      {{"--convert"}, "kte: --convert needs a value\n"},
      {{"--convert", "RTCM_3.0", "--date", "2011-01-15"}, "kte: --convert needs at least one file\n"},
      {{"--convert", "RTCM_3.0", "a.rtcm3"},
       "kte: --convert needs --date YYYY-MM-DD (the day the recording was made)\n"},
      {{"--convert", "RTCM_3.0", "a.rtcm3", "--date", "2011-13-01"},
       "kte: --date 2011-13-01: not a date YYYY-MM-DD (or YYYY-MM-DDThh:mm[:ss])\n"},
      {{"--convert", "RTCM_3.0", "a.rtcm3", "--date=2011-01-15", "--check"},
       "kte: --convert and --check exclude each other\n"},
      {{"-nw", "--date", "2011-01-15"}, "kte: --date belongs to --convert\n"},
  };
  for (const Case& c : cases) {
    kteProcess kte;
    withoutDisplay(kte);
    ASSERT_TRUE(kte.run(c.args));
    const std::string what = c.args.join(' ').toStdString();
    EXPECT_EQ(kte.exitCode(), 2) << what;
    EXPECT_EQ(kte.err(), c.err + "Try 'kte --help'.\n") << what;
    EXPECT_FALSE(QFileInfo::exists(kte.settingsFile())) << what;
  }
  // A settings file named for windowless use must exist: a typo does not start an empty instance.
  kteProcess kte;
  ASSERT_TRUE(kte.run({"-nw", "--settings", kte.configHome() + "/missing.conf"}));
  EXPECT_EQ(kte.exitCode(), 2);
  EXPECT_EQ(kte.err(),
            "kte: settings file " + (kte.configHome() + "/missing.conf").toLocal8Bit() + " does not exist\n");
  EXPECT_FALSE(QFileInfo::exists(kte.configHome() + "/missing.conf"));
}

TEST(CommandLine, TwoInstancesReadAndWriteTheirOwnSettingsFiles) {
  kteProcess kte;
  const QString dir = kte.configHome();
  for (const QString& name : {QString("a"), QString("b")}) {
    const QString file = dir + "/" + name + ".conf";
    // With an empty mountPoints list there is nothing to run, so the program logs, ends with
    // status 2 and the test need not stop it.
    writeSettings(file, {{"logFile", dir + "/" + name + ".log"}, {"mountPoints", QStringList{}}});
    ::chmod(QFile::encodeName(file).constData(), 0644);
    ASSERT_TRUE(kte.run({"-nw", "--settings", file}));
    EXPECT_EQ(kte.exitCode(), 2);
    // Its own log, its own (owner-only) store; the user's default store is never made.
    EXPECT_TRUE(QFile(dir + "/" + name + ".log").size() > 0) << name.toStdString();
    // The file was set to 0644 just before the run, so 0600 here proves that the program tightened
    // the mode of an existing file.
    EXPECT_EQ(fileMode(file), 0600) << name.toStdString();
    EXPECT_EQ(QSettings(file, QSettings::IniFormat).value("logFile").toString(), dir + "/" + name + ".log");
  }
  EXPECT_FALSE(QFileInfo::exists(kte.settingsFile()));
}

// --check prints every problem named by key and value, never a password, and says by its status
// whether windowless mode would start.
TEST(CommandLine, CheckNamesEveryProblemAndRefusesWhatCannotRun) {
  const QString good = "//user:s3cret@127.0.0.1:2101/WTZR0 RTCM_3.0 50 8 no";
  struct Case {
    const char* name;
    std::map<QString, QVariant> settings;
    int status;
    QList<QByteArray> lines;
  };
  qputenv("KTE_TEST_SET", "/tmp");
  const Case cases[] = {
      {"fine", {{"mountPoints", QStringList{good}}, {"outPort", "1968"}, {"rnxIntr", "1 hour"}}, 0, {}},
      {"historic empty and zero ports",
       {{"mountPoints", QStringList{good}}, {"outPort", "0"}, {"proxyPort", ""}},
       0,
       {}},
      {"outPort beyond 65535",
       {{"mountPoints", QStringList{good}}, {"outPort", "99999"}},
       2,
       {"Settings: outPort \"99999\": not a port (1 to 65535) - refuses to start"}},
      {"outPort not a number",
       {{"mountPoints", QStringList{good}}, {"outPort", "19xx"}},
       2,
       {"outPort \"19xx\": not a port"}},
      {"status port beyond 65535",
       {{"mountPoints", QStringList{good}}, {"statusPort", 70000}, {"statusInterval", -1}},
       2,
       {"statusPort \"70000\": not a port (1 to 65535) - refuses to start",
        "statusInterval \"-1\": below 0; no status lines are logged"}},
      {"ephemeris port beyond 65535",
       {{"mountPoints", QStringList{good}}, {"ephPort", 65536}},
       2,
       {"ephPort \"65536\": not a port (1 to 65535) - refuses to start"}},
      {"proxy without port",
       {{"mountPoints", QStringList{good}}, {"proxyHost", "proxy.lan"}, {"proxyPort", "0"}},
       2,
       {"proxyPort \"0\": not a port (1 to 65535) for proxyHost \"proxy.lan\" - refuses to start"}},
      {"unused proxy port and caster port only warned",
       {{"mountPoints", QStringList{good}}, {"proxyPort", "70000"}, {"casterPort", "-1"}},
       0,
       {"proxyPort \"70000\": not a port (1 to 65535); unused without proxyHost",
        "casterPort \"-1\": not a port (1 to 65535); the source-table cannot be fetched from it"}},
      {"waitTime that never releases",
       {{"mountPoints", QStringList{good}}, {"waitTime", 100000000}},
       2,
       {"waitTime \"100000000\": above 600 seconds, records that old are never accepted - refuses to start"}},
      {"long and negative waits and samplings are named",
       {{"mountPoints", QStringList{good}}, {"waitTime", 120}, {"rnxSampl", -5}},
       0,
       {"waitTime \"120\": above the 30 seconds", "rnxSampl \"-5\": below 0; taken as 5"}},
      {"unknown interval keeps its meaning",
       {{"mountPoints", QStringList{good}}, {"rnxIntr", "20 min"}},
       0,
       {"rnxIntr \"20 min\": not one of 1 min, 2 min, 5 min, 10 min, 15 min, 30 min, 1 hour, 1 day; RINEX files of 20 "
        "min are written"}},
      {"undefined variable in a path",
       {{"mountPoints", QStringList{good}},
        {"outFile", "${KTE_TEST_UNSET}/sync.txt"},
        {"logFile", "${KTE_TEST_SET}/l"}},
       2,
       {"outFile \"${KTE_TEST_UNSET}/sync.txt\": environment variable KTE_TEST_UNSET is not set - refuses to start"}},
      {"missing RINEX directory",
       {{"mountPoints", QStringList{good}}, {"rnxPath", "/nonexistent/rinex"}},
       2,
       {"rnxPath \"/nonexistent/rinex\": no such directory - refuses to start"}},
      {"entries: short, long, unknown format, bad port",
       {{"mountPoints",
         QStringList{"//user:s3cret@h:2101/SHORT RTCM_3.0 50", good + " extra", "//user:s3cret@h:2101/FMT NONE 1 2 no",
                     "//user:s3@cr@et@h:99999/PORT RTCM_3.0 1 2 no"}}},
       0,
       {"mountPoints entry 1 (h:2101/SHORT): 3 fields, 5 needed (address, format, latitude, longitude, nmea); not "
        "started",
        "mountPoints entry 2 (127.0.0.1:2101/WTZR0): 6 fields, those after the fifth are ignored",
        "mountPoints entry 3 (h:2101/FMT): no decoder reads format \"NONE\"; the stream ends at its first connection",
        "mountPoints entry 4 (h:99999/PORT): not a caster address with host, port (1 to 65535) and mountpoint; not "
        "started"}},
      {"entries with a caster protocol, known and not",
       {{"mountPoints", QStringList{good + " ntrip2+tls", "//user:s3cret@h:2101/TLS RTCM_3.0 1 2 no ntrip2+tsl"}}},
       0,
       {"mountPoints entry 2 (h:2101/TLS): unknown caster protocol \"ntrip2+tsl\"; the stream is not started"}},
      {"formats as casters spell them, and one no decoder reads",
       {{"mountPoints", QStringList{"//user:s3cret@h:2101/A RTCM3 1 2 no", "//user:s3cret@h:2101/B rtcm_3.2 1 2 no",
                                    "//user:s3cret@h:2101/C RTCM2 1 2 no", "//user:s3cret@h:2101/D BINEX 1 2 no"}}},
       0,
       {"mountPoints entry 4 (h:2101/D): no decoder reads format \"BINEX\"; the stream ends at its first connection"}},
      {"misspelt keys named with the key meant",
       {{"mountPoints", QStringList{good}},
        {"rnxpath", "/tmp"},
        {"waittime", 5},
        {"rnxPth", "/tmp"},
        {"mountPoint", QStringList{good}},
        {"colour", "red"}},
       0,
       {"Settings: unknown key \"rnxpath\" is ignored; did you mean rnxPath? (keys are case-sensitive)",
        "Settings: unknown key \"waittime\" is ignored; did you mean waitTime? (keys are case-sensitive)",
        "Settings: unknown key \"rnxPth\" is ignored; did you mean rnxPath?",
        "Settings: unknown key \"mountPoint\" is ignored; did you mean mountPoints?",
        "Settings: unknown key \"colour\" is ignored (no setting of that name)"}},
      {"NATS servers and credentials",
       {{"mountPoints", QStringList{good}},
        {"natsUrl", "nats://user:s3cret@127.0.0.1:4222,http://127.0.0.1:4223"},
        {"natsCreds", "/nonexistent/kte.creds"}},
       2,
       {"natsUrl server 2: not a nats://HOST:PORT or tls://HOST:PORT address (scheme \"http\"); nothing would be "
        "published - refuses to start",
        "natsCreds \"/nonexistent/kte.creds\": no such file - refuses to start"}},
      {"no usable entry",
       {{"mountPoints", QStringList{"//user:s3cret@h:2101/FMT ZIP 1 2 no"}}},
       2,
       {"no decoder reads format \"ZIP\"", "mountPoints: none of the 1 entries is usable - refuses to start"}},
  };
  for (const Case& c : cases) {
    kteProcess kte;
    const QString file = kte.configHome() + "/check.conf";
    writeSettings(file, c.settings);
    ::chmod(QFile::encodeName(file).constData(), 0600);
    ASSERT_TRUE(kte.run({"--check", "--settings", file}));
    const std::string out = kte.out().toStdString();
    EXPECT_EQ(kte.exitCode(), c.status) << c.name << "\n" << out;
    for (const QByteArray& line : c.lines) {
      EXPECT_TRUE(kte.out().contains(line)) << c.name << ": missing " << line.toStdString() << "\n" << out;
    }
    // Every problem on a line of its own, then the summary.
    EXPECT_EQ(kte.out().count('\n'), c.lines.size() + 1) << c.name << "\n" << out;
    EXPECT_TRUE(kte.out().endsWith(QString("check.conf: %1 problem(s)%2\n")
                                       .arg(c.lines.size())
                                       .arg(c.status == 2 ? ", windowless mode does not start" : "")
                                       .toLocal8Bit()))
        << c.name << "\n"
        << out;
    EXPECT_FALSE(kte.out().contains("s3cret") || kte.out().contains("s3@cr")) << c.name;
    EXPECT_TRUE(kte.err().isEmpty()) << c.name << ": " << kte.err().toStdString();
  }
}

// --check changes nothing: a file others can read keeps its mode and bytes, and the check says
// what to do about it.
TEST(CommandLine, CheckChangesNoFileAndReportsItsMode) {
  kteProcess kte;
  const QString file = kte.configHome() + "/open.conf";
  writeSettings(file, {{"mountPoints", QStringList{"//127.0.0.1:2101/A RTCM_3.0 0 0 no"}}});
  ::chmod(QFile::encodeName(file).constData(), 0644);
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray before = f.readAll();
  const QDateTime modified = QFileInfo(file).lastModified();
  ASSERT_TRUE(kte.run({"--check", "--settings", file}));
  EXPECT_EQ(kte.exitCode(), 0);
  EXPECT_TRUE(
      kte.out().contains("Settings: the file can be read or written by others than its owner; it holds "
                         "caster passwords: chmod 600 " +
                         file.toLocal8Bit()))
      << kte.out().constData();
  EXPECT_TRUE(kte.out().endsWith("open.conf: 1 problem(s)\n")) << kte.out().constData();
  EXPECT_EQ(fileMode(file), 0644);
  f.close();
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
  EXPECT_EQ(QFileInfo(file).lastModified(), modified);
}

}  // namespace
