/*
 * Runs the KTE binary as a child process whose configuration and working directory are the
 * object's own. Settings go in before start(); run() does a whole run and keeps its output.
 */
#include "kteProcess.h"

#include <signal.h>

#include <QProcessEnvironment>
#include <QSettings>

#include "kteTestEnv.h"

kteProcess::kteProcess() { proc.setProcessChannelMode(QProcess::MergedChannels); }

kteProcess::~kteProcess() {
  if (proc.state() != QProcess::NotRunning) {
    proc.kill();
    proc.waitForFinished(5000);
  }
}

void kteProcess::setSetting(const QString& key, const QVariant& value) {
  QSettings settings(settingsFile(), QSettings::IniFormat);
  settings.setValue(key, value);
}

// XDG_CONFIG_HOME is inserted last and so overrides one in env. A wrapper {"nice", "-n", "5"} runs
// as nice -n 5, then the binary and its arguments.
void kteProcess::start(const QStringList& arguments, const QStringList& wrapper) {
  QProcessEnvironment e = env;
  e.insert("XDG_CONFIG_HOME", configDir.path());
  proc.setProcessEnvironment(e);
  proc.setWorkingDirectory(configDir.path());
  if (wrapper.isEmpty()) {
    proc.start(kteTestEnv::kteBinary(), arguments);
  } else {
    proc.start(wrapper.first(), wrapper.mid(1) + QStringList{kteTestEnv::kteBinary()} + arguments);
  }
  proc.waitForStarted(10000);
}

bool kteProcess::waitForFinished(int ms) { return proc.waitForFinished(ms); }

bool kteProcess::signal(int sig) {
  const qint64 pid = proc.processId();
  // A pid of 0 would signal the test's own process group.
  return proc.state() == QProcess::Running && pid > 0 && ::kill(pid_t(pid), sig) == 0;
}

int kteProcess::exitCode() const { return proc.exitCode(); }

bool kteProcess::run(const QStringList& arguments, int ms) {
  // Must precede start(), as the two outputs are read apart below.
  separateChannels();
  start(arguments);
  const bool finished = proc.waitForFinished(ms);
  stdoutBytes = proc.readAllStandardOutput();
  stderrBytes = proc.readAllStandardError();
  return finished;
}
