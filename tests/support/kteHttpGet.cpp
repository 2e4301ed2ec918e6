/*
 * Sends the request bytes as given to a local port, gathers what comes back until the peer closes
 * or the time runs out, and only then splits the bytes into head, body and status.
 */
#include "kteHttpGet.h"

#include <QTcpServer>
#include <QTcpSocket>

#include "kteTestCaster.h"

QByteArray kteHttpReply::header(const QByteArray& name) const {
  for (const QByteArray& line : head.split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower()) {
      return line.mid(colon + 1).trimmed();
    }
  }
  return {};
}

kteHttpReply kteHttpRequest(quint16 port, const QByteArray& request, int ms) {
  kteHttpReply reply;
  QTcpSocket socket;
  socket.connectToHost("127.0.0.1", port);
  bool sent = false;
  QByteArray all;
  reply.closed = kteTestCaster::waitFor(
      [&] {
        if (!sent && socket.state() == QAbstractSocket::ConnectedState) {
          socket.write(request);
          sent = true;
        }
        all += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
      },
      ms);
  all += socket.readAll();
  const qsizetype end = all.indexOf("\r\n\r\n");
  // Without a blank line the whole answer counts as head and the body stays empty.
  reply.head = end >= 0 ? all.left(end) : all;
  reply.body = end >= 0 ? all.mid(end + 4) : QByteArray();
  if (reply.head.startsWith("HTTP/")) {
    reply.status = reply.head.mid(reply.head.indexOf(' ') + 1, 3).toInt();
  }
  return reply;
}

// The listener closes when probe leaves scope, so the number is free again on return but not
// reserved; use it promptly.
quint16 kteFreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}
