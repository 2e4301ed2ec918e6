#include "kteStreamStarter.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include "kteGetThread.h"
#include "kteStop.h"

kteStreamStarter::kteStreamStarter(const QList<Stream>& streams, QObject* parent)
    : QThread(parent), streams(streams), target(QThread::currentThread()) {}

kteStreamStarter::~kteStreamStarter() {
  stop();
  wait();
  for (const Ready& r : readyThreads()) {
    delete r.thread;
  }
}

void kteStreamStarter::stop() {
  stopRequested = true;
  kteStop::wake(&stopRequested);
}

QList<kteStreamStarter::Ready> kteStreamStarter::readyThreads() {
  QMutexLocker lock(&mutex);
  QList<Ready> taken;
  taken.swap(ready);
  return taken;
}

void kteStreamStarter::run() {
  // Interruptible waits in a stream thread's construction give way to Stop at once.
  kteStop::bind(&stopRequested);
  QElapsedTimer sinceLast;
  for (int i = 0; i < streams.size() && !stopRequested; ++i) {
    // The stream thread's construction pauses by itself; the spacing holds also if it does not.
    if (i > 0 && sinceLast.elapsed() < spacingMs && !kteStop::sleep(int(spacingMs - sinceLast.elapsed()))) {
      break;
    }
    sinceLast.start();
    const Stream& s = streams[i];
    auto* thread = new kteGetThread(s.mountPoint, s.format, s.latitude, s.longitude, s.nmea, s.iMount);
    thread->moveToThread(target);
    {
      QMutexLocker lock(&mutex);
      ready.append({thread, i});
    }
    emit threadReady();
  }
  kteStop::unbind();
}
