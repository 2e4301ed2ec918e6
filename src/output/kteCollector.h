#ifndef KTECOLLECTOR_H
#define KTECOLLECTOR_H

#include <QByteArray>
#include <QObject>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Observation.h"
#include "kteNatsConnection.h"
#include "kteOptions.h"

class kteSynchroniser;
class kteRinex;
struct __natsMsg;
struct __natsSubscription;
struct jsOptions;

// "kte --collect": the synchronised outputs (ASCII file, binary feed) and RINEX files of every
// stream that ingest instances publish to NATS JetStream (kteNatsPublisher), as if the streams
// were the collector's own.
//
// Reads PREFIX.> as the durable consumer natsDurable (explicit acknowledgement, from the
// stream's first message when the consumer is new): a collector started again goes on after the
// last message it acknowledged. Of it, PREFIX.obs.STATION are the epochs and PREFIX.station.STATION
// what each station told of itself (kteNatsStation), which reaches the station's RINEX writer in
// the order it was stored among the epochs, and at a start, before the consumer's first message,
// as each station's last such message (the consumer does not bring acknowledged ones again). A
// message is acknowledged once the synchronised outputs have written its epoch (kteCollectAcks) or
// the synchroniser has released a newer one, and its station's RINEX writer holds it no more;
// what was decoded but not yet written when the collector stopped (or was killed) comes again at
// its next start, so that within the stream's retention no epoch is lost and none written twice.
// A message delivered again goes to the RINEX writer as well: the writer continues its file after
// the file's last epoch, and at a stop drops the epoch it holds rather than write it incomplete. Two collectors for
// availability each use a consumer of their own (natsDurable).
//
// Threads: one thread of its own fetches messages from the consumer (in batches, bounded waits)
// and hands each, decoded, to the main thread by a queued call; the synchroniser, its outputs
// and the RINEX writers live in the main thread, where the messages are acknowledged.
class kteCollector : public QObject {
  Q_OBJECT

 public:
  explicit kteCollector(const kteOptions& options, QObject* parent = nullptr);
  ~kteCollector() override;

  // Connects (in the background while no server answers) and starts reading; false with a log
  // line when the settings cannot make a connection.
  bool start();
  QByteArray outputError() const;

  struct State {
    QByteArray server;
    qint64 received = 0;      // messages handed on
    qint64 acknowledged = 0;  // messages acknowledged
    qint64 redelivered = 0;   // messages the server sent again (not acknowledged in time, or before a restart)
    qint64 pending = 0;       // handed on, waiting for their epoch to be written
    qint64 refused = 0;       // not a message of this version
  };
  State state() const;
  // The state for the status endpoint (json: a JSON object, else /metrics lines) and the log.
  QByteArray statusText(bool json) const;
  QByteArray statusLine() const;

 signals:
  void newMessage(QByteArray msg);

 private:
  struct Pending {
    __natsMsg* msg;
    qint64 key;
    quint64 sequence;
    QByteArray station;
  };
  void run();
  void take(__natsMsg* msg, quint64 sequence, quint64 delivered, std::vector<Observation> records);
  // The station's writer, made at its first use with what the station told so far; none without
  // a RINEX directory.
  kteRinex* rinexOf(const QByteArray& station);
  void takeStationInfo(const QByteArray& station, const kteStationInfo& info);
  // The last message of each PREFIX.station.STATION, handed to the main thread (fetch thread).
  void readStationInfo(jsOptions& jo);
  void written(qint64 newestKeyMs);
  void ackUpTo(qint64 keyMs);

  const kteOptions options;
  kteNatsConnection::Settings settings;
  std::unique_ptr<kteNatsConnection> nats;
  std::unique_ptr<kteSynchroniser> sync;
  std::map<QByteArray, std::unique_ptr<kteRinex>> rinex;  // by station
  std::map<QByteArray, kteStationInfo> stationInfo;       // what each station told, by station
  std::vector<Pending> pending;
  std::set<quint64> pendingSequences;
  qint64 newestWritten = -1;

  mutable std::mutex countersLock;
  State counters;
  std::atomic<bool> stopping{false};
  std::thread fetcher;
  __natsSubscription* subscription = nullptr;  // set by the fetcher as it ends
};

#endif
