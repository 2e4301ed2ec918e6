#ifndef KTEAPP_H
#define KTEAPP_H

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTextStream>
#include <memory>

// Lives for the whole run beside the toolkit's application object, owns the log file and is the
// sink of every log message of the system. The toolkit object itself (with or without GUI) is
// created by the entry point, since a class cannot choose its base at run time.
//
// Lives in the main thread; every message reaches it there (stream threads' messages through
// queued connections), so it needs no lock.
class kteApp : public QObject {
  Q_OBJECT

 public:
  explicit kteApp(bool gui, QObject* parent = nullptr);
  ~kteApp() override;

  static QByteArray kteVersion() { return QByteArrayLiteral("KTE 1.4"); }
  bool hasGui() const { return gui; }

  // Where the log goes (path may name ${VAR}; empty: no log file) and whether an existing file is
  // appended to. Takes effect with the first message and is fixed from then on, so changing
  // logFile later moves the log at the next start of the program.
  void setLogFile(const QString& path, bool append);
  // Without the window nobody reads a log that is not written: with no log file, or one that
  // cannot be opened, the lines go to standard error instead.
  void setStandardErrorFallback(bool on) { stderrFallback = on; }
  bool logsToStandardError() const { return logOnStderr; }
  // The log file is closed and opened again at its configured path, appending: after a log
  // rotation moved the old file away, the lines from now on go to a new file of that name.
  // Nothing else changes. A reopen that fails sends the lines to standard error (without the
  // window) and the next request tries the file again; a log on standard error because no file
  // is set stays there.
  void reopenLog();
  // A message as a log line holds it: outside text in it (caster answers, mountpoints, file
  // names) cannot break the line or start one of its own, so every control byte but a tab is
  // "?", like in RINEX headers. KTE's own continuation lines (a line end followed by the
  // indentation) are kept; trailing line ends are dropped.
  static QByteArray logText(const QByteArray& msg);

 public slots:
  // One line "yy-MM-dd hh:mm:ss message" per call.
  void slotMessage(const QByteArray msg);
  // A message that ends the program or keeps it from starting: logged, and without the window
  // also written to standard error (once, when the log is there anyway).
  void slotImportant(const QByteArray msg);

 private:
  void openLog();
  bool openLogFile(const QString& fileName, bool append);
  void useStandardError();

  bool gui;
  QString logPath;
  bool logAppend = false;
  bool stderrFallback = false;
  bool logOnStderr = false;
  std::unique_ptr<QFile> logDevice;
  std::unique_ptr<QTextStream> logStream;
  bool logOpened = false;
};

#endif
