// Windowless mode as a service manager sees it: its exit status and standard error for settings
// and casters an operator meets, and SIGHUP reopening the log after a rotation.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <csignal>
#include <functional>
#include <map>

#include "kteProcess.h"
#include "kteTestCaster.h"

namespace {

// Runs the program as a child process against a scripted local caster and compares its exit
// status, standard error and log with what each table row or step expects. A test first writes
// settings, then starts the child, waits for a text that proves the wanted state, and only then
// signals it or reads the result. Waiting is done by polling: standard error is gathered into one
// growing buffer, while the log is read afresh from its path. The conversion test needs neither
// caster nor signals and drives one process object through a settings file per case.
QByteArray contentOf(const QString& path) {
  QFile f(path);
  // A file that cannot be opened reads as empty, so a poll on a log the program has yet to create
  // simply goes on until the text appears or the time is up.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A windowless KTE whose standard error is collected while it runs.
class Windowless {
 public:
  // Only prepares the settings; the child starts in start(), so a test can still add or replace
  // keys after construction. The channels are separated here because the tests judge standard
  // error by itself.
  explicit Windowless(bool withLogFile) {
    if (withLogFile) kte.setSetting("logFile", log());
    kte.separateChannels();
    kte.setSetting("waitTime", 1);
  }
  QString log() const { return kte.configHome() + "/kte.log"; }
  QString path(const QString& name) const { return kte.configHome() + "/" + name; }
  void set(const QString& key, const QVariant& value) { kte.setSetting(key, value); }
  void start() { kte.start({"-nw"}); }
  // Reading takes the bytes out of the process's buffer, so they are kept in errBytes and each
  // call returns the whole output so far. Callers can therefore search for or count a text that
  // arrived over several reads.
  QByteArray err() {
    errBytes += kte.process().readAllStandardError();
    return errBytes;
  }
  bool waitForErr(const QByteArray& text, int ms = 20000) {
    return kteTestCaster::waitFor([&] { return err().contains(text); }, ms);
  }
  // Opens the log by its name on each poll. After a rename it thus looks at the new file under the
  // old name, not at the one moved away.
  bool waitForLog(const QByteArray& text, int ms = 20000) {
    return kteTestCaster::waitFor([&] { return contentOf(log()).contains(text); }, ms);
  }
  // False means the time ran out. The call to err() is made for its side effect: it collects what
  // the child wrote between the last read and its end.
  bool finished(int ms = 20000) {
    const bool done = kte.waitForFinished(ms);
    err();
    return done;
  }
  // Tells something only once finished() has returned true.
  int status() const { return kte.exitCode(); }
  bool running() { return kte.process().state() == QProcess::Running; }
  // A failed delivery is recorded without leaving the test, so the checks after it still run and
  // show the state of the program.
  void signal(int sig) { EXPECT_TRUE(kte.signal(sig)) << "KTE was not running"; }

 private:
  kteProcess kte;
  QByteArray errBytes;
};

TEST(ExitStatus, SettingsAndCastersThatEndTheProgramByThemselves) {
  kteTestCaster caster;
  caster.setReply("/DENY", kteTestCasterReply::answer("HTTP/1.0 401 Unauthorized\r\n"));
  // Holds a port the system chose for as long as the test runs. Bound to all IPv4 addresses, it
  // blocks both the binary output port and the status endpoint on 127.0.0.1.
  QTcpServer occupied;
  ASSERT_TRUE(occupied.listen(QHostAddress::AnyIPv4, 0));
  const QString port = QString::number(occupied.serverPort());

  struct Case {
    const char* name;
    std::map<QString, QVariant> settings;
    int status;
    QByteArray err;  // the last line on standard error, after "kte: "
  };
  // The cases that expect status 2 with this entry also show the order of events: had the program
  // gone as far as its only stream, the 401 would have ended it with status 1 instead.
  const QString deny = caster.entry("DENY", "RTCM_3.0");
  const Case cases[] = {
      {"every stream refused for good",
       {{"mountPoints", QStringList{deny, caster.entry("DENY", "RTCM_2.3")}}},
       1,
       "Every stream failed for good; ending with status 1"},
      {"no entry", {}, 2, "Settings cannot be used; ending with status 2"},
      {"only formats no decoder reads",
       {{"mountPoints", QStringList{caster.entry("M0", "NONE")}}},
       2,
       "Settings cannot be used; ending with status 2"},
      {"outPort beyond 65535",
       {{"mountPoints", QStringList{deny}}, {"outPort", "99999"}},
       2,
       "Settings cannot be used; ending with status 2"},
      {"ASCII file that cannot be created",
       {{"mountPoints", QStringList{deny}}, {"outFile", "/nonexistent/dir/sync.txt"}},
       2,
       "kteSynchroniser: cannot open output file /nonexistent/dir/sync.txt: No such file or directory; ending with "
       "status 2"},
      {"binary port taken",
       {{"mountPoints", QStringList{deny}}, {"outPort", port}},
       2,
       "kteSynchroniser: cannot listen on port " + port.toLatin1() +
           ": The bound address is already in use; ending with "
           "status 2"},
      {"status port taken",
       {{"mountPoints", QStringList{caster.entry("DENY", "RTCM_3.0")}}, {"statusPort", port}},
       2,
       "Status endpoint 127.0.0.1:" + port.toLatin1() + " cannot be opened; ending with status 2"},
  };
  for (const Case& c : cases) {
    // Each case runs twice in a fresh process, since the place of the closing message and its
    // prefix depend on whether a log file is set.
    for (const bool withLogFile : {true, false}) {
      Windowless kte(withLogFile);
      for (const auto& [key, value] : c.settings) kte.set(key, value);
      kte.start();
      ASSERT_TRUE(kte.finished()) << c.name;
      const QByteArray err = kte.err();
      const std::string what = std::string(c.name) + (withLogFile ? " (log file)" : " (no log file)") + "\n" +
                               err.toStdString() + "\n" + contentOf(kte.log()).toStdString();
      EXPECT_EQ(kte.status(), c.status) << what;
      // Trimming drops the final newline; otherwise the last element would be empty instead of the
      // closing message. Empty output still gives one empty element, so first() and last() have
      // something to return.
      const QList<QByteArray> lines = err.trimmed().split('\n');
      if (withLogFile) {
        // The log holds everything, standard error what ended the program.
        EXPECT_EQ(lines.last(), "kte: " + c.err) << what;
        EXPECT_TRUE(contentOf(kte.log()).contains(c.err)) << what;
        EXPECT_FALSE(err.contains("Start KTE")) << what;
      } else {
        // Without a log file the log is standard error, each line once, with its time.
        EXPECT_TRUE(QRegularExpression("^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ============ Start KTE")
                        .match(QString::fromLatin1(lines.first()))
                        .hasMatch())
            << what;
        EXPECT_TRUE(lines.last().endsWith(" " + c.err)) << what;
        // A count of two would mean that the closing message was written once as a log line and
        // once more as the error line that the log file variant expects.
        EXPECT_EQ(err.count(c.err), 1) << what;
      }
      if (c.status == 1) {
        // The caster's answer is a log line, so it is looked for wherever this variant keeps its
        // log.
        EXPECT_TRUE((withLogFile ? contentOf(kte.log()) : err).contains("DENY: Caster Response: HTTP/1.0 401")) << what;
      }
    }
  }
}

TEST(ExitStatus, ASignalEndsWithZeroWhateverTheStreamsAreDoing) {
  kteTestCaster caster;
  QFile fixture(QStringLiteral(KTE_TEST_DATA_DIR) + "/javad.rtcm3");
  ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
  caster.setReply("/JAV0", kteTestCasterReply::stream(fixture.readAll(), 200, 20));
  caster.setReply("/DENY", kteTestCasterReply::answer("HTTP/1.0 401 Unauthorized\r\n"));
  caster.setReply("/QUIET", kteTestCasterReply::silence());
  // Listening briefly yields a port number that was free a moment ago. It must be read before
  // close(), after which serverPort() returns 0; with the listener gone, a connection to it is
  // refused.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const quint16 refusedPort = closed.serverPort();
  closed.close();

  struct Case {
    const char* name;
    QStringList entries;
    QByteArray runningWhen;  // in the log once the stream is where the case wants it
    int sig;
  };
  const Case cases[] = {
      {"streaming, one refused for good",
       {caster.entry("JAV0", "RTCM_3.0"), caster.entry("DENY", "RTCM_3.0")},
       "JAV0: Get Data in RTCM 3.0 format",
       SIGTERM},
      {"silent caster", {caster.entry("QUIET", "RTCM_3.0")}, "Start KTE", SIGINT},
      {"connection refused",
       {QString("//u:p@127.0.0.1:%1/GONE RTCM_3.0 50 8 no").arg(refusedPort)},
       "GONE: connection refused by 127.0.0.1:" + QByteArray::number(refusedPort) + ", reconnecting",
       SIGTERM},
  };
  for (const Case& c : cases) {
    Windowless kte(true);
    kte.set("mountPoints", c.entries);
    kte.start();
    ASSERT_TRUE(kte.waitForLog(c.runningWhen)) << c.name << "\n" << contentOf(kte.log()).toStdString();
    // The two streams report in no fixed order, so the refusal needs a wait of its own. Without it
    // the signal could arrive first and the count of refusal lines below could be 0.
    if (c.entries.size() > 1) {
      ASSERT_TRUE(kte.waitForLog("DENY: Caster Response")) << c.name;
    }
    // One stream refused for good does not end the program while another runs; in the test above,
    // where both entries are refused, it ends with status 1.
    EXPECT_TRUE(kte.running()) << c.name;
    kte.signal(c.sig);
    ASSERT_TRUE(kte.finished(10000)) << c.name;
    EXPECT_EQ(kte.status(), 0) << c.name << "\n" << contentOf(kte.log()).toStdString();
    // An end asked for by a signal is no error, so its closing line belongs in the log alone.
    EXPECT_TRUE(kte.err().isEmpty()) << c.name << ": " << kte.err().toStdString();

    // One line per event, each with its time, in the program's words; the last says why it
    // ended and with which status.
    const QByteArray log = contentOf(kte.log());
    const QList<QByteArray> lines = log.trimmed().split('\n');
    // The non-space after the single blank also rejects an indented continuation line, so an event
    // spread over two lines fails here.
    static const QRegularExpression stamped("^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\S");
    for (const QByteArray& line : lines) {
      EXPECT_TRUE(stamped.match(QString::fromLatin1(line)).hasMatch()) << c.name << ": " << line.constData();
    }
    // For SIGTERM this gives "SIGTERM received; ending with status 0". The QByteArray on the right
    // is what makes the + a concatenation, as both names are plain C strings.
    const QByteArray last = (c.sig == SIGTERM ? "SIGTERM" : "SIGINT") + QByteArray(" received; ending with status 0");
    EXPECT_TRUE(lines.last().endsWith(" " + last)) << c.name << "\n" << log.constData();
    for (const char* leak : {"initRun", "Mountpoint size", "kteCaster", "get thread", "Adjust User-ID"}) {
      EXPECT_FALSE(log.contains(leak)) << c.name << ": " << leak;
    }
    if (c.entries.size() > 1) {
      // Exactly one line means the refused entry was not tried and reported again while the other
      // stream ran.
      EXPECT_EQ(log.count("DENY: Caster Response: HTTP/1.0 401 Unauthorized; the caster refused the account of this "
                          "entry"),
                1)
          << log.constData();
      // Two entries less the refused one leave the 1 in this message.
      EXPECT_TRUE(log.contains("DENY: stream ended for good; 1 stream still runs")) << log.constData();
    }
  }
}

TEST(ExitStatus, HangupReopensTheLogAndChangesNothingElse) {
  // A stream that keeps coming: the program has no reason to log anything of its own.
  kteTestCaster caster;
  caster.setReply("/FLOW", kteTestCasterReply::stream("x", 1, 200, true));
  Windowless kte(true);
  kte.set("mountPoints", QStringList{caster.entry("FLOW", "RTCM_3.0")});
  kte.set("rnxAppend", 0);
  kte.start();
  ASSERT_TRUE(kte.waitForLog("FLOW: Get Data")) << contentOf(kte.log()).toStdString();

  // Rotation as logrotate does it: the file is renamed, then the program is told.
  const QString rotated = kte.log() + ".1";
  // The newline at the end makes the wait last until the complete line is in the file.
  const QByteArray reopened = "Log file " + kte.log().toLocal8Bit() + " reopened\n";
  // The second round rotates a file that was itself opened by a hangup, not by the program's
  // start.
  for (int round = 0; round < 2; ++round) {
    // QFile::rename does not overwrite an existing file, so the ".1" of the first round has to go
    // before the second.
    QFile::remove(rotated);
    ASSERT_TRUE(QFile::rename(kte.log(), rotated));
    // Taken after the rename but before the hangup. If the program wrote even its message about
    // reopening to the old file, the comparison below would fail.
    const QByteArray before = contentOf(rotated);
    kte.signal(SIGHUP);
    ASSERT_TRUE(kte.waitForLog(reopened)) << "round " << round;
    EXPECT_TRUE(kte.running());
    // The renamed file gets nothing more; the stream went on as before.
    EXPECT_EQ(contentOf(rotated), before);
    EXPECT_FALSE(contentOf(kte.log()).contains("Start KTE")) << "the program did not start again";
    // Still the first connection after both rounds: a hangup does not make the stream reconnect.
    EXPECT_EQ(caster.connectionCount(), 1);
  }
  kte.signal(SIGTERM);
  ASSERT_TRUE(kte.finished(10000));
  EXPECT_EQ(kte.status(), 0);
  EXPECT_TRUE(kte.err().isEmpty()) << kte.err().toStdString();
}

// A hangup while the log's directory is gone sends the lines to standard error; the next hangup
// after the directory is back writes the file again, and every later one tries anew.
TEST(ExitStatus, HangupTriesTheLogAgainEachTimeAfterAReopenFailed) {
  kteTestCaster caster;
  caster.setReply("/FLOW", kteTestCasterReply::stream("x", 1, 200, true));
  // False keeps the constructor from setting logFile; this test puts the log in a directory of its
  // own that it can delete without touching the settings beside it.
  Windowless kte(false);
  const QString dir = kte.path("logs");
  const QString log = dir + "/kte.log";
  ASSERT_TRUE(QDir().mkpath(dir));
  kte.set("logFile", log);
  kte.set("mountPoints", QStringList{caster.entry("FLOW", "RTCM_3.0")});
  kte.start();
  // waitForLog() would look at the default path, so this log is polled directly.
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return contentOf(log).contains("FLOW: Get Data"); }, 20000));

  ASSERT_TRUE(QDir(dir).removeRecursively());
  kte.signal(SIGHUP);
  // The first failure must be seen before the next hangup is sent, because a signal of the same
  // kind that is still pending would merge with it and give one attempt instead of two.
  ASSERT_TRUE(kte.waitForErr("Cannot reopen log file " + log.toLocal8Bit())) << kte.err().toStdString();
  kte.signal(SIGHUP);  // still no directory: tried and failed again
  // Counts instead of using waitForErr(), which would be satisfied at once by the first message,
  // still in the collected output.
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return kte.err().count("Cannot reopen log file") >= 2; }, 20000))
      << kte.err().toStdString();

  ASSERT_TRUE(QDir().mkpath(dir));
  kte.signal(SIGHUP);
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] { return contentOf(log).contains("reopened; the lines before went to standard error"); }, 20000))
      << kte.err().toStdString();
  EXPECT_TRUE(kte.running());
  kte.signal(SIGTERM);
  ASSERT_TRUE(kte.finished(10000));
  EXPECT_EQ(kte.status(), 0);
  EXPECT_FALSE(contentOf(log).contains("Cannot reopen")) << "those lines went to standard error";
}

TEST(ExitStatus, HangupWithTheLogOnStandardErrorKeepsItRunning) {
  kteTestCaster caster;
  caster.setReply("/QUIET", kteTestCasterReply::silence());
  Windowless kte(false);
  kte.set("mountPoints", QStringList{caster.entry("QUIET", "RTCM_3.0")});
  kte.start();
  ASSERT_TRUE(kte.waitForErr("Start KTE"));
  // Together with the start line this shows the program at work before the hangups. The default
  // action of SIGHUP ends a process, so the status 0 below also shows that the program handles it.
  ASSERT_TRUE(caster.waitForConnections(1, 20000));
  kte.signal(SIGHUP);
  kte.signal(SIGHUP);
  // Still there to take the termination asked for after the hangups.
  kte.signal(SIGTERM);
  ASSERT_TRUE(kte.finished(10000));
  EXPECT_EQ(kte.status(), 0);
}

}  // namespace

namespace {

// Status 2 stands for a conversion that could not run, 1 for input without a record, 3 for dropped
// records and 0 for success. One process object serves the cases in turn, and they share its
// configuration directory for inputs and outputs.
TEST(ExitStatus, ConversionsThatCannotRunOrFindNothing) {
  kteProcess kte;
  const QString dir = kte.configHome();
  const QString fixture = QStringLiteral(KTE_TEST_DATA_DIR) + "/javad.rtcm3";
  QFile garbage(dir + "/NOISE0_110115");
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  garbage.write(QByteArray(5000, 'x'));
  // Closing writes out the buffered bytes, so the child finds the complete file.
  garbage.close();
  QFile recording(fixture);
  ASSERT_TRUE(recording.open(QIODevice::ReadOnly));
  const QByteArray once = recording.readAll();
  QFile twice(dir + "/TWICE0_110115");
  ASSERT_TRUE(twice.open(QIODevice::WriteOnly));
  twice.write(once + once);
  twice.close();
  struct Case {
    const char* name;
    std::map<QString, QVariant> settings;
    QStringList args;
    int status;
    QByteArray err;  // the last line on standard error
  };
  const std::map<QString, QVariant> ascii{{"outFile", dir + "/sync.txt"}};
  const Case cases[] = {
      {"no output configured",
       {{"waitTime", 2}},
       {"RTCM_3.0", fixture},
       2,
       "kte: Convert: the settings name neither an output file (outFile) nor a RINEX directory (rnxPath)"},
      {"format without a decoder",
       ascii,
       {"ZERO", fixture},
       2,
       "kte: Convert: no decoder reads format \"ZERO\" (RTCM_2.x, RTCM_3.0, RTIGS)"},
      {"missing file",
       ascii,
       {"RTCM_3.0", dir + "/none.rtcm3"},
       2,
       "kte: Convert: cannot read " + (dir + "/none.rtcm3").toLocal8Bit() + ": No such file or directory"},
      {"ASCII file that cannot be created",
       {{"outFile", "/nonexistent/dir/sync.txt"}},
       {"RTCM_3.0", fixture},
       2,
       "kte: kteSynchroniser: cannot open output file /nonexistent/dir/sync.txt: No such file or directory"},
      {"refused setting",
       {{"outFile", "${KTE_TEST_UNSET}/s.txt"}},
       {"RTCM_3.0", fixture},
       2,
       "kte: Settings cannot be used; ending with status 2"},
      {"nothing decodable",
       ascii,
       {"RTCM_3.0", garbage.fileName()},
       1,
       "kte: Convert: no file held a record; ending with status 1"},
      {"converted",
       ascii,
       {"RTCM_3.0", fixture},
       0,
       "kte: Convert: javad (" + fixture.toLocal8Bit() + "): 129 epochs, 2420 records"},
      // The recording twice over: its second half goes back in time and cannot join the RINEX file.
      {"records dropped",
       {{"rnxPath", dir}},
       {"RTCM_3.0", twice.fileName()},
       3,
       "kte: Convert: records were dropped; ending with status 3"},
  };
  for (const Case& c : cases) {
    const QString file = dir + "/convert.conf";
    // QSettings merges into a file that exists. Left in place, the outFile of the "converted" case
    // would still be set in "records dropped", which means to name only rnxPath.
    QFile::remove(file);
    {
      // The inner block ends the life of this object before the child starts; its destructor
      // writes the pending keys to disk.
      QSettings s(file, QSettings::IniFormat);
      for (const auto& [key, value] : c.settings) s.setValue(key, value);
    }
    ASSERT_TRUE(kte.run(QStringList{"--convert"} + c.args + QStringList{"--date", "2011-01-15", "--settings", file}))
        << c.name;
    EXPECT_EQ(kte.exitCode(), c.status) << c.name << "\n" << kte.err().toStdString();
    // The whole last line is compared, prefix included. A successful conversion also reports
    // there: its closing line is the count of epochs and records.
    EXPECT_EQ(kte.err().trimmed().split('\n').last(), c.err) << c.name << "\n" << kte.err().toStdString();
  }
}

}  // namespace
