/*
 * Serves one fixed reply from a TCP server that lives in its thread's event loop; the constructor
 * returns only when the port is known, and the destructor ends the loop and waits for the thread.
 */
#include "kteGuiCaster.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

kteGuiCaster::kteGuiCaster(const QByteArray& reply, bool keepOpen) : reply(reply), keepOpen(keepOpen) {
  start();
  listening.acquire();
}

kteGuiCaster::~kteGuiCaster() {
  quit();
  wait();
}

void kteGuiCaster::run() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  _port = server.serverPort();
  QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
    while (QTcpSocket* socket = server.nextPendingConnection()) {
      socket->setParent(&server);
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        // A header may come in several pieces, so the bytes seen stay with the socket until the
        // blank line arrives; "answered" allows one reply per connection.
        const QByteArray seen = socket->property("seen").toByteArray() + socket->readAll();
        socket->setProperty("seen", seen.right(65536));
        if (!seen.contains("\r\n\r\n") || socket->property("answered").toBool()) {
          return;
        }
        socket->setProperty("answered", true);
        ++_requests;
        socket->write(reply);
        if (!keepOpen) {
          socket->disconnectFromHost();
        }
      });
    }
  });
  listening.release();
  exec();
}
