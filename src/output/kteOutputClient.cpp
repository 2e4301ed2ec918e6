#include "kteOutputClient.h"

#include <QTcpSocket>

kteOutputClient::kteOutputClient(QTcpSocket* socket, qint64 queueLimit, QObject* parent)
    : QObject(parent), socket(socket), queueLimit(queueLimit) {
  socket->setParent(this);
  peer = socket->peerAddress().toString() + ":" + QString::number(socket->peerPort());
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

bool kteOutputClient::send(const QByteArray& block) {
  const qint64 queued = socket->bytesToWrite();
  if (queued > 0 && queued + block.size() > queueLimit) {
    socket->abort();  // frees the queue at once
    finish();
    return false;
  }
  socket->write(block);
  return true;
}

void kteOutputClient::finish() {
  if (!finished) {
    finished = true;
    emit closed(this);
  }
}
