#include "kteApp.h"

#include <unistd.h>

#include <cstdio>

#include "kteClock.h"
#include "kteFatalSignals.h"
#include "kteUtils.h"

kteApp::kteApp(bool gui, QObject* parent) : QObject(parent), gui(gui) {}

kteApp::~kteApp() {
  kteFatalSignals::setLogDescriptor(-1);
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

bool kteApp::openLogFile(const QString& fileName, bool append) {
  kteFatalSignals::setLogDescriptor(-1);
  logStream.reset();
  logDevice = std::make_unique<QFile>(fileName);
  // Always opened for appending, so that a rotation by copy and truncate (logrotate's
  // copytruncate) leaves no run of NUL bytes where the log was; a fresh start empties it first.
  const bool opened = logDevice->open(QIODevice::WriteOnly | QIODevice::Append);
  if (opened && !append) {
    logDevice->resize(0);
  }
  logStream = std::make_unique<QTextStream>(logDevice.get());
  // Messages are bytes (caster answers among them): Latin-1 writes each byte as it came.
  logStream->setEncoding(QStringConverter::Latin1);
  kteFatalSignals::setLogDescriptor(opened ? logDevice->handle() : -1);
  return opened;
}

void kteApp::useStandardError() {
  logStream.reset();
  logDevice = std::make_unique<QFile>();
  logDevice->open(STDERR_FILENO, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
  logStream = std::make_unique<QTextStream>(logDevice.get());
  logStream->setEncoding(QStringConverter::Latin1);
  logOnStderr = true;
  kteFatalSignals::setLogDescriptor(STDERR_FILENO);
}

void kteApp::openLog() {
  logOpened = true;
  QString fileName = logPath;
  expandEnvVar(fileName);
  if (fileName.isEmpty()) {
    if (stderrFallback) {
      useStandardError();
    }
    return;
  }
  // A log that cannot be opened costs its messages, never the run; without the window they go
  // to standard error, with a word on why.
  if (!openLogFile(fileName, logAppend) && stderrFallback) {
    const QString reason = logDevice->errorString();
    useStandardError();
    slotMessage("Cannot open log file " + fileName.toLocal8Bit() + ": " + reason.toLocal8Bit() +
                "; logging to standard error");
  }
}

void kteApp::reopenLog() {
  if (!logOpened) {
    return;
  }
  // The configured file, also after a reopen that failed and fell back to standard error: each
  // request tries it again (its directory may be back). A log that is on standard error because
  // none is set stays there.
  QString fileName = logPath;
  expandEnvVar(fileName);
  if (fileName.isEmpty()) {
    return;
  }
  const bool wasOnStderr = logOnStderr;
  if (openLogFile(fileName, true)) {
    logOnStderr = false;
    // The first line of the new file says why it begins here.
    slotMessage("Log file " + fileName.toLocal8Bit() + " reopened" +
                (wasOnStderr ? "; the lines before went to standard error" : ""));
    return;
  }
  const QString reason = logDevice->errorString();
  if (stderrFallback) {
    useStandardError();
    slotMessage("Cannot reopen log file " + fileName.toLocal8Bit() + ": " + reason.toLocal8Bit() +
                "; logging to standard error until a reopen succeeds");
  }
}

QByteArray kteApp::logText(const QByteArray& msg) {
  QByteArray text = msg;
  while (text.endsWith('\n') || text.endsWith('\r')) {
    text.chop(1);
  }
  for (qsizetype i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool continuation = c == '\n' && i + 1 < text.size() && text[i + 1] == ' ';
    if (((c < 0x20 && c != '\t') || c == 0x7f) && !continuation) {
      text[i] = '?';
    }
  }
  return text;
}

void kteApp::slotMessage(const QByteArray msg) {
  if (!logOpened) {
    openLog();
  }
  if (logStream) {
    const QDateTime now = kteClock::nowLocal();
    *logStream << now.toString("yy-MM-dd ") << now.toString("hh:mm:ss ") << QString::fromLatin1(logText(msg)) << '\n';
    logStream->flush();
  }
}

void kteApp::slotImportant(const QByteArray msg) {
  slotMessage(msg);
  if (!gui && !logOnStderr) {
    std::fprintf(stderr, "kte: %s\n", msg.constData());
    std::fflush(stderr);
  }
}
