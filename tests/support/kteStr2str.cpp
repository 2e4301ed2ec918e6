/*
 * Runs str2str as a child process and feeds its standard input, which the caster passes on. start
 * picks a port, and startOn launches the process and polls until a TCP connection succeeds. The
 * port is remembered, so restart and entryUrl refer to the last one tried; restart therefore needs
 * an earlier start.
 */
#include "kteStr2str.h"

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

kteStr2str::kteStr2str(const QString& mount, const QString& user, const QString& password)
    : mountName(mount), userName(user), passWord(password) {
  proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  proc.setStandardOutputFile(QProcess::nullDevice());
}

kteStr2str::~kteStr2str() { kill(); }

bool kteStr2str::available() { return !QStandardPaths::findExecutable("str2str").isEmpty(); }

bool kteStr2str::start(quint16 port) {
  if (port != 0) {
    return startOn(port);
  }
  // A port the system just gave out is free unless someone takes it in between: try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    quint16 free = 0;
    {
      // The inner scope closes the probe before startOn, which needs the port released.
      QTcpServer probe;
      if (!probe.listen(QHostAddress::LocalHost, 0)) {
        continue;
      }
      free = probe.serverPort();
    }
    if (startOn(free)) {
      return true;
    }
  }
  return false;
}

bool kteStr2str::startOn(quint16 port) {
  kill();
  casterPort = port;
  const QString out = QString("ntripc://%1:%2@:%3/%4").arg(userName, passWord).arg(port).arg(mountName);
  proc.start("str2str", {"-out", out});
  if (!proc.waitForStarted(5000)) {
    return false;
  }
  // Listening once a connection is accepted; the probe leaves at once without a request.
  QDeadlineTimer deadline(5000);
  while (!deadline.hasExpired() && proc.state() == QProcess::Running) {
    QTcpSocket probe;
    probe.connectToHost("127.0.0.1", port);
    if (probe.waitForConnected(200)) {
      probe.abort();
      return true;
    }
    // A refused connection returns at once, so the pause keeps the loop from spinning.
    QThread::msleep(50);
  }
  kill();
  return false;
}

void kteStr2str::kill() {
  if (proc.state() != QProcess::NotRunning) {
    proc.kill();
    // Waiting for the exit lets startOn bind the same port again.
    proc.waitForFinished(5000);
  }
}

bool kteStr2str::restart() { return startOn(casterPort); }

bool kteStr2str::running() const { return proc.state() == QProcess::Running; }

bool kteStr2str::write(const QByteArray& bytes) {
  if (proc.state() != QProcess::Running) {
    return false;
  }
  proc.write(bytes);
  // waitForBytesWritten is also false when nothing is left to write, hence the second test. True
  // means the pipe took the bytes, not that a client received them.
  return proc.waitForBytesWritten(5000) || proc.bytesToWrite() == 0;
}

QString kteStr2str::entryUrl(const QString& user, const QString& password) const {
  // Only a null argument falls back to the stored value; an empty but non-null string is used as
  // given, so a test can send an empty password.
  return QString("//%1:%2@127.0.0.1:%3/%4")
      .arg(user.isNull() ? userName : user, password.isNull() ? passWord : password)
      .arg(casterPort)
      .arg(mountName);
}

QString kteStr2str::entry(const QString& format) const { return entryUrl() + " " + format + " 50.09 8.66 no"; }
