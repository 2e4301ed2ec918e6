#ifndef KTEBINARYOUTPUT_H
#define KTEBINARYOUTPUT_H

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <memory>

#include "kteBinaryFeed.h"
#include "kteEpochOutput.h"
#include "kteOptions.h"

// The synchronised binary feed (outPort, outBind) as an output of the synchroniser: each released
// epoch as 'A', a 'B' and fixed record per record newest arrival first, and 'C', handed to the
// feed's own thread (kteBinaryFeed), which serves the clients. What the feed says of its clients
// (cut off, refused, fallen behind) reaches the log through the synchroniser's limiter.
class kteBinaryOutput : public QObject, public kteEpochOutput {
  Q_OBJECT

 public:
  // Listens before it returns, on every IPv4 interface unless outBind names one address. A port
  // of 0 (outPort empty or not a port number) or an outBind that is no address: no feed.
  explicit kteBinaryOutput(const kteOptions& options);
  ~kteBinaryOutput() override;

  // A client may connect while an epoch is held and gets it whole: records are formatted for the
  // feed whenever it listens, with or without clients.
  bool isOn() const override { return feed && feed->isListening(); }
  void formatRecord(const Observation& obs, Records& records) override;
  void reserve(Records& records, qsizetype bytes, size_t starts) const override;
  void writeEpoch(Records& records) override;
  void stop() override { feed.reset(); }
  void addCounters(kteOutputCounters& counters) const override;

  // Binary clients connected now.
  int numClients() const { return feed ? feed->numClients() : 0; }
  // The listening address and port (null when it does not listen).
  QHostAddress address() const;
  // How far a client may fall behind before it is cut off, and how many are served at once
  // (kteBinaryFeed::defaultClientQueueLimit, defaultMaxClients); a client that takes no whole
  // second within ms is cut off as well (kteOutputClient::defaultStallLimitMs).
  void setClientLimits(qint64 queueLimit, int maxClients);
  void setClientStallLimitMs(qint64 ms);

 private:
  void reportCutOff(const QString& peer, qint64 queuedBytes, bool stalled);
  void reportRefused(int maxClients);
  void reportFellBehind(qint64 bytesWaiting);

  int port = 0;  // as configured
  std::unique_ptr<kteBinaryFeed> feed;
  qint64 stallLimitMs = kteOutputClient::defaultStallLimitMs;
};

#endif
