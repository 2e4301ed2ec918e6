#ifndef KTEPROCESS_H
#define KTEPROCESS_H

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// The program under test as a separate process with a settings directory of its own.
class kteProcess {
 public:
  kteProcess();
  ~kteProcess();

  QString configHome() const { return configDir.path(); }
  QString settingsFile() const { return configDir.path() + "/ZAV/ZAV_NTRIP_Client.conf"; }
  // Writes key=value pairs into the settings file before the start (INI, as the program reads it).
  void setSetting(const QString& key, const QVariant& value);

  // Before start: standard output and standard error apart (merged by default), and variables
  // of the environment set or removed.
  void separateChannels() { proc.setProcessChannelMode(QProcess::SeparateChannels); }
  void setEnv(const QString& name, const QString& value) { env.insert(name, value); }
  void unsetEnv(const QString& name) { env.remove(name); }

  void start(const QStringList& arguments, const QStringList& wrapper = {});
  // Starts, waits at most ms for the end and collects both channels; false when it still ran.
  bool run(const QStringList& arguments, int ms = 20000);
  QByteArray out() const { return stdoutBytes; }
  QByteArray err() const { return stderrBytes; }
  // Waits at most ms for the end; false when it still runs.
  bool waitForFinished(int ms);
  // Sends sig to the process while it runs; false when it does not (its id would be 0 then,
  // which would signal the whole process group, the test runner too).
  bool signal(int sig);
  int exitCode() const;
  QProcess& process() { return proc; }

 private:
  QTemporaryDir configDir;
  QProcess proc;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  QByteArray stdoutBytes;
  QByteArray stderrBytes;
};

#endif
