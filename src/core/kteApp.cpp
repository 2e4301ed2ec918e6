#include "kteApp.h"

#include <QMutexLocker>

#include "kteClock.h"
#include "kteSettings.h"
#include "kteUtils.h"

kteApp::kteApp(bool gui, QObject* parent) : QObject(parent), gui(gui) {}

kteApp::~kteApp() {
  logStream.reset();
  logDevice.reset();
}

void kteApp::slotMessage(const QByteArray msg) {
  QMutexLocker locker(&logMutex);

  if (!logFileChecked) {
    logFileChecked = true;
    kteSettings settings;
    QString logFileName = settings.value("logFile").toString();
    if (!logFileName.isEmpty()) {
      expandEnvVar(logFileName);
      logDevice = std::make_unique<QFile>(logFileName);
      QIODevice::OpenMode mode = QIODevice::WriteOnly;
      mode |= settings.value("rnxAppend").toInt() == Qt::Checked ? QIODevice::Append : QIODevice::Truncate;
      // A log that cannot be opened costs its messages, never the run.
      logDevice->open(mode);
      logStream = std::make_unique<QTextStream>(logDevice.get());
      // Messages are bytes (caster answers among them): Latin-1 writes each byte as it came.
      logStream->setEncoding(QStringConverter::Latin1);
    }
  }

  if (logStream) {
    const QDateTime now = kteClock::nowLocal();
    *logStream << now.toString("yy-MM-dd ") << now.toString("hh:mm:ss ") << QString::fromLatin1(msg) << '\n';
    logStream->flush();
  }
}
