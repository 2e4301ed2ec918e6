#ifndef KTEBINARYFEED_H
#define KTEBINARYFEED_H

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>

#include "kteOutputClient.h"

// The binary output port and its clients, served from a thread of their own. A released epoch
// block leaves as fast as the clients take it: in the main thread its tail would wait, whenever
// it does not fit into a client's send queue at once, until the records of thousands of streams
// queued there meanwhile were taken (at 10,000 streams a block is 12 MB and the records of one
// tick take over 100 ms).
//
// Everything public is called from the thread that created the feed; the signals reach that
// thread queued. The clients themselves (kteOutputClient: bounded queue, cut off when they fall
// behind or stall) live in the feed's thread only.
class kteBinaryFeed : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 defaultClientQueueLimit = 4 * 1024 * 1024;
  static constexpr int defaultMaxClients = 32;

  // Listens on address:port before it returns; isListening() and errorString() tell how it went.
  kteBinaryFeed(const QHostAddress& address, quint16 port, QObject* parent = nullptr);
  // Closes every client (what they have not been sent yet is dropped) and ends the thread.
  ~kteBinaryFeed() override;

  bool isListening() const { return listening; }
  QString errorString() const { return listenError; }
  QHostAddress serverAddress() const { return listenAddress; }

  // See kteSynchroniser::setClientLimits; for clients that connect from now on and the blocks sent
  // from now on.
  void setClientLimits(qint64 queueLimit, int maxClients);
  void setStallLimitMs(qint64 ms);

  // Clients connected now (as the feed's thread last counted them).
  int numClients() const { return clientCount.load(std::memory_order_relaxed); }

  // Sends block to every client. The feed's thread takes it as soon as it runs, and each client
  // then keeps or loses it by its own queue limit. Should that thread get no processor for so
  // long that more than handOverLimit() bytes wait for it (seconds of blocks), the block is not
  // queued and every client is cut off (fellBehind), so that the waiting blocks stay bounded too.
  void send(const QByteArray& block);
  // 16 client queue limits, at least 64 MiB.
  qint64 handOverLimit() const;

 signals:
  // A client cut off: its address, the bytes it had not taken, whether it stalled (see
  // kteOutputClient). Emitted after numClients() counts it no more.
  void clientCutOff(QString peer, qint64 queuedBytes, bool stalled);
  // A connection refused because maxClients are served.
  void connectionRefused(int maxClients);
  // Blocks of bytesWaiting bytes were still waiting for the feed's thread; every client was cut off.
  void fellBehind(qint64 bytesWaiting);

 private:
  class Server;

  QThread thread;
  Server* server = nullptr;  // lives in thread
  bool listening = false;
  QString listenError;
  QHostAddress listenAddress;
  qint64 queueLimit;
  std::atomic<int> clientCount{0};
  // Bytes handed to the feed's thread and not taken by it yet.
  std::atomic<qint64> waiting{0};

  friend class Server;
};

#endif
