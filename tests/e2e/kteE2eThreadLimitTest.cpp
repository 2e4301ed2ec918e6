// A windowless KTE allowed fewer threads than its pool of stream workers needs (the user's limit
// of processes, as a busy machine or a tight unit imposes it): the streams placed on a worker the
// system would not create are said in the log and shown waiting for resources in /status, the
// worker is tried again and they start once the limit allows, and KTE stops cleanly.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <csignal>
#include <iostream>

#include "kteE2eHarness.h"
#include "kteHttpGet.h"
#include "kteTestCaster.h"

namespace {

constexpr int streamCount = 30;
// Threads the process may have besides the ones it already has (its main thread and those of the
// toolkit): room for a few of its stream workers, not for all.
constexpr int streamThreadsAllowed = 8;
// Workers asked for: more than the limit leaves room for, on any machine.
constexpr int streamWorkers = 2 * streamThreadsAllowed;

const QByteArray waitingLine = ": Thread creation failed";
const QByteArray startedLine = ": Get Data in RTCM 3.0 format";
const QByteArray createdLine = ": Thread created, stream started";

bool run(const QString& program, const QStringList& arguments) {
  QProcess p;
  p.start(program, arguments);
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Tasks (processes and threads) of a user, as the limit of processes counts them.
int tasksOf(uid_t uid) {
  int n = 0;
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (pid.toInt() > 0 && QFileInfo("/proc/" + pid).ownerId() == uid) {
      n += int(QDir("/proc/" + pid + "/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    }
  }
  return n;
}

// As root the limit of processes does not hold: KTE runs as a user of its own, made for the test
// and removed after it, whose processes are KTE's alone.
class OwnUser {
 public:
  OwnUser() : name(QString("ktetest%1").arg(::getpid())) {
    ok = run("useradd", {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name});
    QProcess id;
    id.start("id", {"-u", name});
    id.waitForFinished(10000);
    uid = uid_t(id.readAllStandardOutput().trimmed().toUInt(&ok));
  }
  ~OwnUser() {
    if (ok) run("userdel", {name});
  }
  QString name;
  uid_t uid = 0;
  bool ok = false;
};

QJsonArray streamsOf(const QByteArray& json) { return QJsonDocument::fromJson(json).object()["streams"].toArray(); }

class ThreadLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QFileInfo::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
    if (::geteuid() == 0) {
      if (!QFileInfo::exists("/usr/sbin/useradd") || !QFileInfo::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "as root the limit needs a user of its own: useradd or setpriv is missing";
      }
      user = std::make_unique<OwnUser>();
      ASSERT_TRUE(user->ok) << "cannot make a user for the test";
    }
    const kteE2eStream jav = kteE2eStream::load("javad.rtcm3", kteE2eStream::Rtcm3);
    caster.setDefaultReply(kteTestCasterReply::stream(jav.bytes, int(jav.bytes.size() / jav.count()), 1000));
  }

  // Sets the soft limit of processes of KTE, the hard one left as it is. A user of its own is
  // another user: only that user may change its limits (root here may lack the capability).
  bool setSoftLimit(rlim_t soft) {
    if (user) {
      return run("setpriv",
                 {QString("--reuid=%1").arg(user->uid), QString("--regid=%1").arg(user->uid), "--clear-groups",
                  "prlimit", "--pid", QString::number(kte.pid()), QString("--nproc=%1:").arg(soft)});
    }
    rlimit now{};
    if (::prlimit(pid_t(kte.pid()), RLIMIT_NPROC, nullptr, &now) != 0) return false;
    const rlimit wanted{std::min(soft, now.rlim_max), now.rlim_max};
    return ::prlimit(pid_t(kte.pid()), RLIMIT_NPROC, &wanted, nullptr) == 0;
  }

  std::unique_ptr<OwnUser> user;
  kteTestCaster caster;
  kteE2eKte kte;
};

TEST_F(ThreadLimit, StreamsWithoutAThreadWaitVisiblyAndStartOnceTheLimitAllows) {
  QStringList entries;
  for (int i = 0; i < streamCount; ++i) entries << caster.entry(QString("T%1").arg(i, 2, 10, QChar('0')), "RTCM_3.0");
  const quint16 statusPort = kteFreePort();
  kte.set("logFile", kte.logFile());
  kte.set("mountPoints", entries);
  kte.set("statusPort", statusPort);
  kte.set("startRate", 1000);
  kte.set("streamWorkers", streamWorkers);

  // The tasks the user has before KTE starts count against the limit too.
  const uid_t uid = user ? user->uid : ::getuid();
  const int before = user ? 0 : tasksOf(uid);
  // Main thread, the toolkit's own, and a few workers.
  const int limit = before + 2 + streamThreadsAllowed;
  QStringList wrapper = {"prlimit", QString("--nproc=%1:").arg(limit)};
  if (user) {
    run("chown", {"-R", user->name, kte.path(""), kte.process().configHome()});
    wrapper += {"setpriv", QString("--reuid=%1").arg(uid), QString("--regid=%1").arg(uid), "--clear-groups"};
  }
  kte.process().start({"-nw"}, wrapper);

  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] { return !kte.running() || kte.logCount(startedLine) + kte.logCount(waitingLine) >= streamCount; }, 60000))
      << kte.log().constData() << kte.output().constData();
  ASSERT_TRUE(kte.running()) << kte.log().constData() << kte.output().constData();
  const int waiting = kte.logCount(waitingLine);
  std::cout << kte.logCount(startedLine) << " streams started, " << waiting << " wait" << std::endl;
  ASSERT_GE(waiting, 1) << kte.log().constData();
  ASSERT_GE(kte.logCount(startedLine), 1) << kte.log().constData();

  // The endpoint shows every stream that waits, and why.
  const kteHttpReply status = kteHttpGet(statusPort, "/status");
  ASSERT_EQ(status.status, 200);
  int shownWaiting = 0;
  for (const QJsonValue& s : streamsOf(status.body)) {
    if (s["state"].toString() == "waiting_for_resources") {
      ++shownWaiting;
      EXPECT_EQ(s["reason"].toString(), "thread creation failed");
      EXPECT_EQ(s["stateText"].toString(), "waiting for resources: thread creation failed");
    }
  }
  EXPECT_EQ(shownWaiting, waiting) << status.body.constData();

  // The limit allows them: every waiting stream starts within the retry and streams.
  ASSERT_TRUE(setSoftLimit(4096));
  ASSERT_TRUE(kte.waitForLog(startedLine, streamCount, 30000)) << kte.log().constData();
  EXPECT_EQ(kte.logCount(createdLine), waiting);
  EXPECT_TRUE(kteTestCaster::waitFor([&] { return caster.openConnections() == streamCount; }, 10000));
  for (const QJsonValue& s : streamsOf(kteHttpGet(statusPort, "/status").body)) {
    EXPECT_NE(s["state"].toString(), "waiting_for_resources") << s["station"].toString().toStdString();
  }
  ASSERT_TRUE(kte.running());
  EXPECT_GE(kte.signalAndWait(SIGTERM), 0);
  EXPECT_EQ(kte.process().process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(kte.process().exitCode(), 0);
}

}  // namespace
