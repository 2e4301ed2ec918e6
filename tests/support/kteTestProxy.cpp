/*
 * Runs a small CONNECT proxy whose sockets live in a separate thread, while tests call it from
 * their own. Each accepted client first has its request head collected, is then refused or handed
 * to a tunnel, and from there signals copy bytes between the two sockets. The recorded lines and
 * the refusing flag are shared by both threads and guarded by one mutex.
 */
#include "kteTestProxy.h"

#include <QHostAddress>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

class kteTestProxy::Server : public QObject {
 public:
  QTcpServer listener;
  mutable QMutex mutex;
  QList<QByteArray> lines;
  bool refusing = false;

  Server() {
    connect(&listener, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = listener.nextPendingConnection()) {
        accept(s);
      }
    });
  }

  void accept(QTcpSocket* client) {
    struct State {
      QByteArray head;
      bool tunnelling = false;
    };
    // Lives as long as the client socket, whose destroyed signal frees it.
    auto* state = new State;
    QByteArray* head = &state->head;
    connect(client, &QObject::destroyed, [state] { delete state; });
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    connect(client, &QTcpSocket::readyRead, this, [this, client, head, state] {
      // This handler stays connected after the tunnel opens, so without the return it would
      // swallow tunnel bytes into head.
      if (state->tunnelling) {
        return;  // the relay below reads
      }
      head->append(client->readAll());
      const qsizetype end = head->indexOf("\r\n\r\n");
      // A head may arrive in several pieces; wait for the blank line, but drop a client that
      // exceeds 65536 bytes without one.
      if (end < 0) {
        if (head->size() > 65536) {
          client->abort();
        }
        return;
      }
      const QByteArray line = head->left(head->indexOf("\r\n"));
      const QByteArray rest = head->mid(end + 4);
      state->tunnelling = true;
      bool refuse = false;
      {
        // Recorded before any verdict, so refused and forbidden requests are listed too.
        QMutexLocker lock(&mutex);
        lines.append(line);
        refuse = refusing;
      }
      const QList<QByteArray> words = line.split(' ');
      const QByteArray target = words.value(1);
      // For "CONNECT localhost:8080 HTTP/1.1" the host is "localhost" and the port 8080. A missing
      // or non-numeric port becomes 0, which gets the 403 below.
      const qsizetype colon = target.lastIndexOf(':');
      const QByteArray host = target.left(colon);
      const quint16 port = quint16(target.mid(colon + 1).toUInt());
      if (refuse) {
        client->write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n");
        client->disconnectFromHost();
        return;
      }
      if (words.value(0) != "CONNECT" || (host != "127.0.0.1" && host != "localhost") || port == 0) {
        client->write("HTTP/1.1 403 Forbidden\r\n\r\n");
        client->disconnectFromHost();
        return;
      }
      tunnel(client, port, rest);
    });
  }

  void tunnel(QTcpSocket* client, quint16 port, const QByteArray& early) {
    auto* upstream = new QTcpSocket(client);
    QPointer<QTcpSocket> c(client);
    connect(upstream, &QTcpSocket::connected, this, [c, upstream, early] {
      if (!c) {
        return;
      }
      c->write("HTTP/1.1 200 Connection established\r\n\r\n");
      upstream->write(early);
      // Bytes that came while upstream was still connecting were left in the client's buffer; they
      // follow early to keep the order.
      upstream->write(c->readAll());
    });
    connect(upstream, &QTcpSocket::readyRead, this, [c, upstream] {
      if (c) {
        c->write(upstream->readAll());
      }
    });
    connect(client, &QTcpSocket::readyRead, this, [client, upstream] {
      if (upstream->state() == QAbstractSocket::ConnectedState) {
        upstream->write(client->readAll());
      }
    });
    connect(upstream, &QTcpSocket::disconnected, this, [c] {
      if (c) {
        c->disconnectFromHost();
      }
    });
    connect(upstream, &QTcpSocket::errorOccurred, this, [c](QAbstractSocket::SocketError) {
      if (c) {
        c->disconnectFromHost();
      }
    });
    connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::abort);
    upstream->connectToHost(QHostAddress::LocalHost, port);
  }
};

kteTestProxy::kteTestProxy() {
  thread.setObjectName("kteTestProxy");
  thread.start();
  server = new Server;
  // The listener is a member, not a child object, so it doesn't move along with the server.
  server->moveToThread(&thread);
  server->listener.moveToThread(&thread);
  // Blocks until the listener has its system-chosen port, so port() is valid once the constructor
  // returns.
  QMetaObject::invokeMethod(
      server,
      [this] {
        server->listener.listen(QHostAddress::LocalHost, 0);
        listenPort = server->listener.serverPort();
      },
      Qt::BlockingQueuedConnection);
}

kteTestProxy::~kteTestProxy() {
  // Sockets must be closed in their own thread, and this has to finish before its event loop is
  // told to quit.
  QMetaObject::invokeMethod(
      server,
      [this] {
        server->listener.close();
        for (QTcpSocket* s : server->listener.findChildren<QTcpSocket*>()) {
          s->abort();
        }
        server->deleteLater();
      },
      Qt::BlockingQueuedConnection);
  thread.quit();
  thread.wait();
}

void kteTestProxy::setRefusing(bool refuse) {
  QMutexLocker lock(&server->mutex);
  server->refusing = refuse;
}

QList<QByteArray> kteTestProxy::requestLines() const {
  QMutexLocker lock(&server->mutex);
  return server->lines;
}
