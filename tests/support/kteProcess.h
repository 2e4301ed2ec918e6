#ifndef KTEPROCESS_H
#define KTEPROCESS_H

#include <QProcess>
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

  void start(const QStringList& arguments, const QStringList& wrapper = {});
  // Waits at most ms for the end; false when it still runs.
  bool waitForFinished(int ms);
  int exitCode() const;
  QProcess& process() { return proc; }

 private:
  QTemporaryDir configDir;
  QProcess proc;
};

#endif
