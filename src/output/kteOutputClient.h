#ifndef KTEOUTPUTCLIENT_H
#define KTEOUTPUTCLIENT_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <deque>

class QTcpSocket;

// One client of the binary output port. Writes never wait for the client: what it has not taken
// yet stays queued in its connection, up to a limit. A client that falls that far behind, or
// that has not taken a whole second (an epoch block) within stallLimitMs of its sending, is cut
// off rather than let the queue, and KTE's memory, grow or hold its place among the clients for
// long; it may connect again and starts afresh at the next epoch. Anything the client sends is
// read and thrown away, so it cannot pile up either.
//
// "Taken" counts what the client's side of the connection has acknowledged: the bytes still in
// KTE's queue and in the system's send queue are not. The system's send queue of a client is
// kept small, so that clients that never read cannot hold much of the system's memory either.
class kteOutputClient : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 defaultStallLimitMs = 30000;
  static constexpr int sendBufferBytes = 256 * 1024;

  // Takes ownership of socket.
  kteOutputClient(QTcpSocket* socket, qint64 queueLimit, qint64 stallLimitMs = defaultStallLimitMs,
                  QObject* parent = nullptr);
  ~kteOutputClient() override;

  bool isConnected() const;
  // Address and port of the client, for log lines.
  QString peerName() const { return peer; }
  // Bytes accepted but not yet handed to the network.
  qint64 queuedBytes() const;

  // Queues block. Returns false, and cuts the connection, when the client already holds bytes
  // not taken and block would bring them above the limit, or when the oldest block it has not
  // taken was sent more than stallLimitMs ago; stalled() tells which.
  bool send(const QByteArray& block);
  bool stalled() const { return stalledOff; }

 signals:
  // Emitted once, when the connection has ended for whatever reason (client left, cut off).
  void closed(kteOutputClient* client);

 private:
  void finish();
  qint64 notTaken() const;

  QTcpSocket* socket;
  qint64 queueLimit;
  qint64 stallLimitMs;
  QString peer;
  bool finished = false;
  bool stalledOff = false;
  // Blocks sent and not yet taken: where each ends in the bytes sent so far, and when it was sent.
  struct Sent {
    qint64 end;
    qint64 atMs;
  };
  std::deque<Sent> untaken;
  qint64 bytesSent = 0;
  QElapsedTimer clock;
};

#endif
