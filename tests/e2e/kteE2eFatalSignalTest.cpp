// A windowless KTE ended by a fatal signal leaves one line in its log that names the signal, and
// still ends by that signal (its status, a core dump where one is allowed), as it would have
// without the line.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <csignal>

#include "kteE2eHarness.h"
#include "kteTestCaster.h"

namespace {

class FatalSignal : public ::testing::TestWithParam<std::pair<int, const char*>> {};

TEST_P(FatalSignal, LeavesOneLineInTheLogNamingTheSignal) {
  if (!QFileInfo::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
  const auto [sig, name] = GetParam();
  kteTestCaster caster;
  caster.setDefaultReply(kteTestCasterReply::silence());
  kteE2eKte kte;
  kte.set("logFile", kte.logFile());
  kte.set("mountPoints", QStringList{caster.entry("SIG0", "RTCM_3.0")});
  // No core file for a signal the test sends on purpose.
  kte.process().start({"-nw"}, {"prlimit", "--core=0"});
  ASSERT_TRUE(caster.waitForConnections(1, 20000)) << kte.log().constData() << kte.output().constData();

  ::kill(pid_t(kte.pid()), sig);
  ASSERT_TRUE(kte.process().waitForFinished(10000));
  EXPECT_EQ(kte.process().process().exitStatus(), QProcess::CrashExit);
  EXPECT_EQ(kte.process().exitCode(), sig);

  const QList<QByteArray> lines = kte.log().trimmed().split('\n');
  ASSERT_GE(lines.size(), 2) << kte.log().constData();
  const QByteArray last = lines.last();
  const QRegularExpression expected(
      QString("^(\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) Fatal signal %1 \\(%2\\): KTE ends$").arg(name).arg(sig));
  const QRegularExpressionMatch match = expected.match(QString::fromLatin1(last));
  ASSERT_TRUE(match.hasMatch()) << kte.log().constData();
  EXPECT_EQ(kte.logCount("Fatal signal"), 1);
  // Its time is the log's own, local time: not before the first line, not after now.
  const QString stamp = match.captured(1);
  EXPECT_GE(stamp, QString::fromLatin1(lines.first().left(17))) << kte.log().constData();
  EXPECT_LE(stamp, QDateTime::currentDateTime().toString("yy-MM-dd hh:mm:ss")) << kte.log().constData();
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignal,
                         ::testing::Values(std::pair{SIGSEGV, "SIGSEGV"}, std::pair{SIGABRT, "SIGABRT"},
                                           std::pair{SIGBUS, "SIGBUS"}),
                         [](const auto& info) { return std::string(info.param.second); });

}  // namespace
