#ifndef KTEEPHEMERISPORT_H
#define KTEEPHEMERISPORT_H

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <map>
#include <memory>

#include "kteEphemerisOutput.h"
#include "kteMessageLimiter.h"
#include "kteOptions.h"

class QTcpServer;
class kteOutputClient;

// The merged ephemeris stream for processing engines (ephPort, ephBind): every new set of any
// stream, once, as the RTCM 3 frame it came in, to every TCP client. A client that connects
// first gets the current set of every satellite, newest first, then each new set as it arrives.
//
// Clients are bounded as the binary feed's are (kteOutputClient): a client that falls a queue
// limit behind or takes nothing within the stall limit is cut off, at most maxClients are served.
// Ephemerides are a few hundred bytes a minute, so the port is served from the main thread.
class kteEphemerisPort : public QObject, public kteEphemerisOutput {
  Q_OBJECT

 public:
  static constexpr qint64 defaultClientQueueLimit = 1024 * 1024;
  static constexpr int defaultMaxClients = 32;

  // Listens before it returns (ephPort, at ephBind); openingError says why it does not.
  explicit kteEphemerisPort(const kteOptions& options);
  ~kteEphemerisPort() override;

  void newEphemeris(const kteEphemeris& eph) override;
  void stop(bool handOver) override;

  bool isListening() const;
  quint16 port() const;
  int numClients() const { return int(clients.size()); }
  // Tests: smaller bounds.
  void setClientLimits(qint64 queueLimit, int maxClients, qint64 stallLimitMs);

 private:
  void accept();
  void send(kteOutputClient* client, const QByteArray& bytes);
  void closed(kteOutputClient* client);

  std::unique_ptr<QTcpServer> server;
  QList<kteOutputClient*> clients;
  std::map<int, kteEphemeris> current;  // the newest set of each satellite
  qint64 queueLimit = defaultClientQueueLimit;
  int maxClients = defaultMaxClients;
  qint64 stallLimitMs;
  kteMessageLimiter limiter;
};

#endif
