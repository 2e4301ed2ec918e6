#include "kteGetThread.h"

// Placeholder until stream retrieval lands: the thread gives up at once.
kteGetThread::kteGetThread(const QUrl& mountPoint, const QByteArray& format, const QByteArray& latitude,
                           const QByteArray& longitude, const QByteArray& nmea, int iMount)
    : mountPoint(mountPoint), format(format), latitude(latitude), longitude(longitude), nmea(nmea), iMount(iMount) {
  plainStaID = mountPoint.path().mid(1).toLatin1();
  _staID = plainStaID;
}

kteGetThread::~kteGetThread() {
  stop();
  wait();
}

void kteGetThread::stop() { stopRequested = true; }

QTcpSocket* kteGetThread::request(const QUrl&, const QByteArray&, const QByteArray&, const QByteArray&, int,
                                  QString& msg) {
  msg += "Connect timeout\n";
  return nullptr;
}

void kteGetThread::run() { emit error(_staID); }
