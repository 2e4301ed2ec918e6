#include "kteOutputClient.h"

#include <QTcpSocket>
#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

kteOutputClient::kteOutputClient(QTcpSocket* socket, qint64 queueLimit, qint64 stallLimitMs, QObject* parent)
    : QObject(parent), socket(socket), queueLimit(queueLimit), stallLimitMs(stallLimitMs) {
  socket->setParent(this);
  socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, sendBufferBytes);
  peer = socket->peerAddress().toString() + ":" + QString::number(socket->peerPort());
  clock.start();
  // Clients only read; whatever they send is dropped at once.
  connect(socket, &QTcpSocket::readyRead, this, [this] { this->socket->skip(this->socket->bytesAvailable()); });
  connect(socket, &QTcpSocket::disconnected, this, &kteOutputClient::finish);
}

kteOutputClient::~kteOutputClient() {
  finished = true;  // no signal from a dying client
  socket->abort();
}

bool kteOutputClient::isConnected() const { return !finished && socket->state() == QAbstractSocket::ConnectedState; }

qint64 kteOutputClient::queuedBytes() const { return socket->bytesToWrite(); }

qint64 kteOutputClient::notTaken() const {
  qint64 pending = socket->bytesToWrite();
#ifdef __linux__
  // Bytes in the system's send queue that the client has not acknowledged yet.
  int unacknowledged = 0;
  if (::ioctl(int(socket->socketDescriptor()), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0) {
    pending += unacknowledged;
  }
#endif
  return pending;
}

bool kteOutputClient::send(const QByteArray& block) {
  const qint64 now = clock.elapsed();
  const qint64 taken = bytesSent - notTaken();
  while (!untaken.empty() && untaken.front().end <= taken) {
    untaken.pop_front();
  }
  const qint64 queued = socket->bytesToWrite();
  stalledOff = !untaken.empty() && now - untaken.front().atMs > stallLimitMs;
  if (stalledOff || (queued > 0 && queued + block.size() > queueLimit)) {
    socket->abort();  // frees the queue at once
    finish();
    return false;
  }
  socket->write(block);
  // On its way now, not once the event loop gets round to the socket: the records of the next
  // epoch queued meanwhile would hold the block back by as long as they take.
  socket->flush();
  bytesSent += block.size();
  untaken.push_back({bytesSent, now});
  return true;
}

void kteOutputClient::finish() {
  if (!finished) {
    finished = true;
    emit closed(this);
  }
}
