#ifndef KTEAPP_H
#define KTEAPP_H

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QObject>
#include <QTextStream>
#include <memory>

// Lives for the whole run beside the toolkit's application object, owns the log file and is the
// sink of every log message of the system. The toolkit object itself (with or without GUI) is
// created by the entry point, since a class cannot choose its base at run time.
class kteApp : public QObject {
  Q_OBJECT

 public:
  explicit kteApp(bool gui, QObject* parent = nullptr);
  ~kteApp() override;

  static QByteArray kteVersion() { return QByteArrayLiteral("KTE 1.4"); }
  bool hasGui() const { return gui; }

 public slots:
  // One line "yy-MM-dd hh:mm:ss message" per call; the log file is looked up at the first call
  // only, so changing logFile later moves the log at the next start.
  void slotMessage(const QByteArray msg);

 private:
  bool gui;
  std::unique_ptr<QFile> logDevice;
  std::unique_ptr<QTextStream> logStream;
  bool logFileChecked = false;
  QByteArray version = kteVersion();
  QMutex logMutex;
};

#endif
