#ifndef KTEOUTPUTCLIENT_H
#define KTEOUTPUTCLIENT_H

#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpSocket;

// One client of the binary output port. Writes never wait for the client: what it has not taken
// yet stays queued in its connection, up to a limit. A client that falls that far behind (or
// never reads at all) is cut off rather than let the queue, and KTE's memory, grow without end;
// it may connect again and starts afresh at the next epoch. Anything the client sends is read
// and thrown away, so it cannot pile up either.
class kteOutputClient : public QObject {
  Q_OBJECT

 public:
  // Takes ownership of socket.
  kteOutputClient(QTcpSocket* socket, qint64 queueLimit, QObject* parent = nullptr);
  ~kteOutputClient() override;

  bool isConnected() const;
  // Address and port of the client, for log lines.
  QString peerName() const { return peer; }
  // Bytes accepted but not yet handed to the network.
  qint64 queuedBytes() const;

  // Queues block. Returns false, and cuts the connection, when the client already holds bytes
  // not taken and block would bring them above the limit.
  bool send(const QByteArray& block);

 signals:
  // Emitted once, when the connection has ended for whatever reason (client left, cut off).
  void closed(kteOutputClient* client);

 private:
  void finish();

  QTcpSocket* socket;
  qint64 queueLimit;
  QString peer;
  bool finished = false;
};

#endif
