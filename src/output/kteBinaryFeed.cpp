#include "kteBinaryFeed.h"

#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <memory>

// The part of the feed that lives in its thread: the listening socket and the clients.
class kteBinaryFeed::Server : public QObject {
 public:
  explicit Server(kteBinaryFeed* feed) : feed(feed) {}

  void listen(const QHostAddress& address, quint16 port) {
    tcp = std::make_unique<QTcpServer>();
    connect(tcp.get(), &QTcpServer::newConnection, this, &Server::accept);
    feed->listening = tcp->listen(address, port);
    feed->listenError = tcp->errorString();
    feed->listenAddress = feed->listening ? tcp->serverAddress() : QHostAddress();
  }

  void take(const QByteArray& block) {
    // A client cut off here leaves the list while we walk it, so walk a copy.
    const QList<kteOutputClient*> current = clients;
    for (kteOutputClient* client : current) {
      if (!client->isConnected()) {
        if (clients.contains(client)) {
          closed(client);  // ended without telling
        }
        continue;
      }
      const qint64 queued = client->queuedBytes();
      if (!client->send(block)) {
        // send() ended the connection and closed() has run.
        emit feed->clientCutOff(client->peerName(), queued, client->stalled());
      }
    }
  }

  void cutAll() {
    const QList<kteOutputClient*> current = clients;
    for (kteOutputClient* client : current) {
      delete client;  // aborts the connection, frees its queue, no signal
    }
    clients.clear();
    count();
  }

  void shutdown() {
    cutAll();
    tcp.reset();
  }

  qint64 queueLimit = kteBinaryFeed::defaultClientQueueLimit;
  int maxClients = kteBinaryFeed::defaultMaxClients;
  qint64 stallLimitMs = kteOutputClient::defaultStallLimitMs;

 private:
  void accept() {
    while (tcp && tcp->hasPendingConnections()) {
      QTcpSocket* socket = tcp->nextPendingConnection();
      if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->deleteLater();  // gone before it was taken
        continue;
      }
      if (clients.size() >= maxClients) {
        emit feed->connectionRefused(maxClients);  // before the peer can see the refusal
        socket->abort();
        socket->deleteLater();
        continue;
      }
      auto* client = new kteOutputClient(socket, queueLimit, stallLimitMs, this);
      connect(client, &kteOutputClient::closed, this, &Server::closed);
      clients.append(client);
      count();
    }
  }

  void closed(kteOutputClient* client) {
    clients.removeOne(client);
    client->deleteLater();
    count();
  }

  void count() { feed->clientCount.store(int(clients.size()), std::memory_order_relaxed); }

  kteBinaryFeed* feed;
  std::unique_ptr<QTcpServer> tcp;
  QList<kteOutputClient*> clients;
};

kteBinaryFeed::kteBinaryFeed(const QHostAddress& address, quint16 port, QObject* parent)
    : QObject(parent), queueLimit(defaultClientQueueLimit) {
  server = new Server(this);
  server->moveToThread(&thread);
  // Deleted in its own thread once the thread's loop has ended.
  connect(&thread, &QThread::finished, server, &QObject::deleteLater);
  thread.setObjectName("binary feed");
  thread.start();
  QMetaObject::invokeMethod(
      server, [this, address, port] { server->listen(address, port); }, Qt::BlockingQueuedConnection);
}

kteBinaryFeed::~kteBinaryFeed() {
  // After the blocks already handed over (they are queued before this).
  QMetaObject::invokeMethod(
      server, [this] { server->shutdown(); }, Qt::BlockingQueuedConnection);
  thread.quit();
  thread.wait();
}

void kteBinaryFeed::setClientLimits(qint64 limit, int maxClients) {
  queueLimit = limit;
  QMetaObject::invokeMethod(
      server,
      [this, limit, maxClients] {
        server->queueLimit = limit;
        server->maxClients = maxClients;
      },
      Qt::BlockingQueuedConnection);
}

void kteBinaryFeed::setStallLimitMs(qint64 ms) {
  QMetaObject::invokeMethod(
      server, [this, ms] { server->stallLimitMs = ms; }, Qt::BlockingQueuedConnection);
}

qint64 kteBinaryFeed::handOverLimit() const { return std::max<qint64>(16 * queueLimit, 64 * 1024 * 1024); }

void kteBinaryFeed::send(const QByteArray& block) {
  const qint64 before = waiting.load();
  if (before > 0 && before + block.size() > handOverLimit()) {
    QMetaObject::invokeMethod(
        server, [this] { server->cutAll(); }, Qt::QueuedConnection);
    emit fellBehind(before);
    return;
  }
  waiting += block.size();
  // The block's bytes are shared, not copied, into the feed's thread.
  QMetaObject::invokeMethod(
      server,
      [this, block] {
        server->take(block);
        waiting -= block.size();
      },
      Qt::QueuedConnection);
}
