#ifndef KTENATSPUBLISHER_H
#define KTENATSPUBLISHER_H

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Observation.h"
#include "kteNatsConnection.h"
#include "kteNatsSendQueue.h"
#include "kteOptions.h"
#include "kteRecordBatch.h"
#include "kteStreamStatus.h"

struct kteEphemeris;
struct kteStationInfo;
struct __natsSubscription;
struct __natsMsg;

// Publishes what the streams decode to a NATS JetStream cluster (kteNatsConnection):
//   PREFIX.obs.STATION   each epoch of each stream, one message per satellite system
//                        (kteNatsRecords), message id station.system.week.ms;
//   PREFIX.status.STATION each change of a stream's state, as JSON;
//   PREFIX.eph.SYSTEM    each new broadcast ephemeris set, the RTCM 3 frame as received;
//   PREFIX.station.STATION each change of what a stream tells of its station (kteNatsStation),
//                        message id station.station.HASH of the content.
//
// It takes every stream's records as the stream thread hands them on, not the synchroniser's
// released epochs: an epoch leaves as soon as the stream completed it (the next epoch began),
// whatever the other streams do and however long the synchroniser waits, and the collector runs a
// synchroniser of its own over every instance's streams. A stream's epoch is one message per
// system because the message id names the system: an instance that joins a stream in the middle
// of an epoch has that epoch's later systems whole, and the server keeps each once.
//
// Never loses what was decoded while the cluster is away: messages wait, in the order they were
// made, in a queue in memory of at most natsQueueLimit messages (20,000 by default: about 10 s of
// 1,000 streams of two systems, some tens of MB) until a server acknowledges them; JetStream's
// duplicate window (10 minutes) makes sending one again harmless. A full queue drops its oldest
// message, counted and logged. Messages still queued when the program ends are lost and logged.
//
// Sending does not wait for each acknowledgement: up to sendWindow messages travel at once
// (kteNatsSendQueue), one per subject, each with a reply subject of the publisher's own that
// names the sending, so that a station's messages are stored in the order they were made while
// the stations' messages share the connection's writes and the server's answers.
//
// Threads: records come from the stream threads (publishRecords, under a lock); one thread of
// the publisher's own sends the window of the queue; the client library runs the connection in
// threads of its own and hands the server's acknowledgements to onAck in one of them. The object
// lives in the main thread, where its log lines (newMessage) and the status timer are.
class kteNatsPublisher : public QObject {
  Q_OBJECT

 public:
  explicit kteNatsPublisher(const kteOptions& options, QObject* parent = nullptr);
  ~kteNatsPublisher() override;

  // Connects (in the background while no server answers) and starts sending; false with a log
  // line when the settings cannot make a connection.
  bool start();
  // Ends the sending thread: what is queued gets until ms to leave, the rest is counted as lost.
  void stop(int ms = defaultStopMs);

  // A stream thread's records, in the order it decoded them; safe from any thread. The records
  // stay the caller's (the synchroniser takes them afterwards).
  void publishRecords(const QByteArray& staID, const kteRecordBatch& batch);
  // A new ephemeris set of a stream.
  void publishEphemeris(const kteEphemeris& eph);
  // What a stream now tells of its station (each change, from its thread, before the records
  // that follow it): queued ahead of the station's epochs still held, in the order of its
  // observations (kteNatsSendQueue::Item::order), so that the collector has it before them.
  void publishStationInfo(const QByteArray& staID, const kteStationInfo& info);
  // Checks the statuses from source every second and publishes each change of state.
  void watchStatuses(std::function<QList<kteStreamStatus::Snapshot>()> source);

  struct State {
    QByteArray server;  // connected to now; empty when none
    qint64 queued = 0;  // waiting for acknowledgement
    qint64 acknowledged = 0;
    qint64 duplicates = 0;  // acknowledged as already stored (another instance, or sent again)
    qint64 dropped = 0;     // the queue was full
    qint64 lostAtStop = 0;
    int queueLimit = 0;
  };
  State state() const;
  // The state for the status endpoint (json: a JSON object, else /metrics lines) and the log.
  QByteArray statusText(bool json) const;
  QByteArray statusLine() const;

  static constexpr int defaultStopMs = 1500;
  // A stream's epoch leaves when its next epoch begins or when no record came for it this long:
  // a stream's epoch arrives in one burst, and the last epoch before a pause is not held back.
  static constexpr int holdMs = 150;
  // Messages sent and not yet acknowledged at most. Far more than travel at once in a steady run
  // (the acknowledgements of a few milliseconds); what a queue that filled during an outage
  // leaves with once a server answers.
  static constexpr int sendWindow = 512;

 signals:
  void newMessage(QByteArray msg);

 private:
  using Item = kteNatsSendQueue::Item;
  struct StreamEpoch {
    qint64 key = -1;
    std::vector<std::vector<Observation>> bySystem;  // in order of the systems' first record
    std::chrono::steady_clock::time_point lastRecord;
    // The epoch published last and the messages made of each of its systems: records of it that
    // come later (a read that split the epoch) go as a further part with an id of its own.
    qint64 publishedKey = -1;
    std::map<char, int> parts;
  };

  void enqueue(Item item);
  // Queues the epoch held for a station (under lock).
  void flushEpoch(StreamEpoch& epoch);
  // Queues the epochs no record came for within holdMs (under lock).
  void flushQuiet();
  void run();
  // Hands a sending to the client library; false with why when it refused it.
  bool send(const kteNatsSendQueue::Sending& sending, QByteArray& why);
  // The server's answer to a sending (from the client library's thread).
  static void onAck(__natsConnection*, __natsSubscription*, __natsMsg* msg, void* closure);
  static void onAcksEnded(void* closure);
  // Under lock: the outcome of a sending, and the log lines of the server going and coming back.
  void succeeded(bool duplicate);
  void failedWith(const QByteArray& why);
  // The subscription the acknowledgements come to; false while it cannot be made.
  bool subscribeAcks();
  void unsubscribeAcks();
  void checkStatuses();
  void say(const QByteArray& line) { emit newMessage(line); }

  kteNatsConnection::Settings settings;
  std::unique_ptr<kteNatsConnection> nats;
  const int queueLimit;

  mutable std::mutex lock;
  std::condition_variable wake;
  kteNatsSendQueue queue;
  std::map<QByteArray, StreamEpoch> epochs;  // by station
  State counters;
  bool stopping = false;
  bool fullLogged = false;
  bool waiting = false;                              // publications fail since the last success
  qint64 droppedBefore = 0;                          // dropped when they began failing
  std::chrono::steady_clock::time_point pauseUntil;  // after a failure, no sending before this

  QByteArray inbox;  // reply subjects INBOX.NUMBER
  __natsSubscription* acks = nullptr;
  bool acksEnded = false;
  std::condition_variable acksEndedWake;
  std::chrono::steady_clock::time_point stopDeadline;
  std::thread sender;

  QTimer statusTimer;
  std::function<QList<kteStreamStatus::Snapshot>()> statusSource;
  std::map<QByteArray, kteStreamStatus::State> lastStates;
};

#endif
