#include "kteApp.h"

#include "kteClock.h"
#include "kteUtils.h"

kteApp::kteApp(bool gui, QObject* parent) : QObject(parent), gui(gui) {}

kteApp::~kteApp() {
  logStream.reset();
  logDevice.reset();
}

void kteApp::setLogFile(const QString& path, bool append) {
  if (logOpened) {
    return;
  }
  logPath = path;
  logAppend = append;
}

void kteApp::openLog() {
  logOpened = true;
  QString fileName = logPath;
  expandEnvVar(fileName);
  if (fileName.isEmpty()) {
    return;
  }
  logDevice = std::make_unique<QFile>(fileName);
  const QIODevice::OpenMode mode = QIODevice::WriteOnly | (logAppend ? QIODevice::Append : QIODevice::Truncate);
  // A log that cannot be opened costs its messages, never the run.
  logDevice->open(mode);
  logStream = std::make_unique<QTextStream>(logDevice.get());
  // Messages are bytes (caster answers among them): Latin-1 writes each byte as it came.
  logStream->setEncoding(QStringConverter::Latin1);
}

void kteApp::slotMessage(const QByteArray msg) {
  if (!logOpened) {
    openLog();
  }
  if (logStream) {
    const QDateTime now = kteClock::nowLocal();
    *logStream << now.toString("yy-MM-dd ") << now.toString("hh:mm:ss ") << QString::fromLatin1(msg) << '\n';
    logStream->flush();
  }
}
