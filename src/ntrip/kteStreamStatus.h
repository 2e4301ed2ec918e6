#ifndef KTESTREAMSTATUS_H
#define KTESTREAMSTATUS_H

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <array>
#include <vector>

#include "kteEphemeris.h"

// How one stream is doing, kept by its stream thread and read by whoever shows it (the window's
// table, the status lines of the log, the status endpoint): what the thread does now, what it
// has received and handed on, and how late the data arrive.
//
// The stream thread calls the updates; any thread may take a snapshot at any time. One lock
// guards the whole state; every update is a few assignments, so the thread never waits long.
class kteStreamStatus {
 public:
  enum class State {
    notStarted,          // the pipeline has not started the stream yet
    connecting,          // connecting, sending the request, waiting for the caster's answer
    streaming,           // data arrive: the latest bytes came within quietSeconds
    connected,           // the caster accepted the request, but no data came since (or for quietSeconds)
    waiting,             // pausing before the next connection attempt
    failed,              // given up for good (a refused password, a format no decoder reads)
    waitingForResources  // not started yet for want of a thread or descriptors; tried again
  };

  // Everything at one instant, copied out of the lock.
  struct Snapshot {
    int entryIndex = -1;  // position of the entry in the settings' list; -1 unknown
    QByteArray staID;
    QString mountPoint;  // caster host, port and mountpoint: never the account
    QByteArray format;
    State state = State::notStarted;
    int waitSeconds = 0;             // waiting: the length of the pause being taken
    int silentSeconds = 0;           // connected: since the answer or the latest bytes, whichever is later
    QByteArray reason;               // failed: why, as the log said it; waitingForResources: what lacks
    QByteArray lastMessage;          // the stream's latest log message (without "STATION: ")
    qint64 bytes = 0;                // received from the caster after its answer
    double bytesPerSecond = 0.0;     // over the last rateWindowSeconds
    qint64 records = 0;              // handed on to the outputs
    QMap<int, qint64> messageTypes;  // message number -> frames, as the decoder counted them
    QMap<char, qint64> ephemerides;  // system letter (G, R, E, J, C) -> new sets received
    QDateTime lastData;              // UTC arrival of the latest bytes; invalid before any
    bool hasLatency = false;
    double latencySeconds = 0.0;  // median over the last latencyWindowSeconds of epochs
    int reconnections = 0;        // connection attempts after the first
    int satellites = 0;           // records (one per satellite) of the latest epoch
    QByteArray systems;           // their systems, "GR", in order of first arrival
    QDateTime taken;              // UTC instant of the snapshot

    // "streaming", "waiting", "not_started", ...: one word, for machines.
    static const char* stateName(State state);
    // For people: "waiting 8 s before reconnecting", "connected, no data for 75 s",
    // "failed: Caster Response: ...".
    QString stateText() const;
    // One log line, "STATION: status ..." with every value above.
    QByteArray logLine() const;
  };

  kteStreamStatus() = default;
  kteStreamStatus(const kteStreamStatus&) = delete;
  kteStreamStatus& operator=(const kteStreamStatus&) = delete;

  // What the stream is; set once by its creator before the thread starts.
  void setIdentity(int entryIndex, const QByteArray& staID, const QString& mountPoint, const QByteArray& format);

  Snapshot snapshot() const;

  // Updates, called by the stream thread where the named event happens.
  void connecting();
  // The caster's answer was accepted: connected, and streaming once bytes arrive.
  void accepted();
  void received(qint64 bytes);
  // Records of one epoch handed on (one lock for all of them); epochSeconds is their GPS second
  // of the week, clockSeconds the clock's GPS second of the same week, as the epoch check reads it.
  void recordsHandedOn(int count, double epochSeconds, double clockSeconds, const QByteArray& systems = {});
  void recordHandedOn(double epochSeconds, double clockSeconds) { recordsHandedOn(1, epochSeconds, clockSeconds); }
  void setMessageTypes(const QMap<int, qint64>& counts);
  // New broadcast ephemeris sets of one read.
  void ephemeridesReceived(const QList<kteEphemeris>& sets);
  void waiting(int seconds);
  // Given up for good; the reason is the stream's latest log message.
  void failed();
  // Its thread could not be started for want of lack ("thread creation failed"); set from the
  // main thread, which tries again.
  void waitingForResources(const QByteArray& lack);
  void noteMessage(const QByteArray& msg);

  // A stream whose latest bytes are older than this shows as connected without data: a caster
  // that keeps the connection and says nothing must not look healthy. Streams send every second
  // or two; ten seconds leaves room for a late packet without hiding a silent caster for long.
  static constexpr int quietSeconds = 10;
  static constexpr int rateWindowSeconds = 10;
  static constexpr int latencyWindowSeconds = 60;
  // Latency samples kept at most (one per epoch): a minute at 20 Hz.
  static constexpr int maxLatencySamples = 1200;

 private:
  struct LatencySample {
    qint64 atMs;
    double epochSeconds;
    double latency;
  };
  void trimLatencies(qint64 nowMs) const;

  mutable QMutex mutex;
  Snapshot current;
  bool attempted = false;
  qint64 acceptedMs = 0;  // when the caster's answer was accepted
  // Bytes per whole second of arrival for the rate, in the slot of the second modulo the window;
  // a slot of an older second is stale. Kept in place, as the latencies below are kept in one
  // block: thousands of streams end together at the end of the program, and each allocation of
  // theirs is given back then, one at a time.
  std::array<std::pair<qint64, qint64>, rateWindowSeconds> perSecond{};
  qint64 firstDataSecond = -1;
  // The samples from latencyFront on, oldest first; the part before it is dropped in one go once
  // it is the larger part.
  mutable std::vector<LatencySample> latencies;
  mutable size_t latencyFront = 0;
};

#endif
