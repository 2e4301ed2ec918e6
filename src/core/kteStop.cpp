#include "kteStop.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace {
thread_local const std::atomic<bool>* boundFlag = nullptr;

template <typename Wait>
bool waitInSlices(QAbstractSocket& socket, int ms, Wait wait) {
  QDeadlineTimer deadline(std::max(ms, 0));
  for (;;) {
    if (kteStop::requested()) {
      return false;
    }
    const int slice = int(std::min<qint64>(kteStop::sliceMs, deadline.remainingTime()));
    if (wait(socket, std::max(slice, 0))) {
      return true;
    }
    // Anything but the slice running out (refused, closed, reset) is final.
    if (socket.error() != QAbstractSocket::SocketTimeoutError &&
        socket.error() != QAbstractSocket::UnknownSocketError) {
      return false;
    }
    if (socket.state() == QAbstractSocket::UnconnectedState) {
      return false;
    }
    if (deadline.hasExpired()) {
      return false;
    }
  }
}
}  // namespace

void kteStop::bind(const std::atomic<bool>* flag) { boundFlag = flag; }

void kteStop::unbind() { boundFlag = nullptr; }

bool kteStop::requested() { return boundFlag != nullptr && boundFlag->load(); }

bool kteStop::waitForConnected(QAbstractSocket& socket, int ms) {
  if (socket.state() == QAbstractSocket::ConnectedState) {
    return true;
  }
  // The toolkit's waitForConnected abandons the attempt when it times out, so it cannot be cut
  // into slices; a local event loop waits for the outcome and looks at the stop flag meanwhile.
  // In the main thread (the mountpoint dialog) that loop must not take the user's clicks, which
  // could start a second fetch while the first holds the source-table lock.
  QEventLoop loop;
  QTimer tick;
  QDeadlineTimer deadline(std::max(ms, 0));
  QObject::connect(&socket, &QAbstractSocket::connected, &loop, &QEventLoop::quit);
  QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (requested() || deadline.hasExpired()) {
      loop.quit();
    }
  });
  tick.start(sliceMs);
  while (socket.state() != QAbstractSocket::ConnectedState && socket.state() != QAbstractSocket::UnconnectedState &&
         !requested() && !deadline.hasExpired()) {
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  return socket.state() == QAbstractSocket::ConnectedState;
}

bool kteStop::waitForReadyRead(QAbstractSocket& socket, int ms) {
  return waitInSlices(socket, ms, [](QAbstractSocket& s, int slice) { return s.waitForReadyRead(slice); });
}

bool kteStop::waitForBytesWritten(QAbstractSocket& socket, int ms) {
  if (socket.bytesToWrite() == 0) {
    return true;
  }
  return waitInSlices(
      socket, ms, [](QAbstractSocket& s, int slice) { return s.waitForBytesWritten(slice) || s.bytesToWrite() == 0; });
}

bool kteStop::sleep(int ms) {
  QDeadlineTimer deadline(std::max(ms, 0));
  while (!deadline.hasExpired()) {
    if (requested()) {
      return false;
    }
    QThread::msleep(std::min<qint64>(sliceMs, std::max<qint64>(deadline.remainingTime(), 0)));
  }
  return !requested();
}
