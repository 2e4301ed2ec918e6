#ifndef KTEPIPELINE_H
#define KTEPIPELINE_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "kteOptions.h"
#include "kteStartPlan.h"
#include "kteStreamStatus.h"

class kteSynchroniser;
class kteStream;
class kteStreamThreads;
class kteStatusServer;
class kteBinaryOutput;
class kteEphemerisMerge;
class kteRinexNavOutput;
class kteNatsPublisher;

// The program's running part, the same in the window and without it: the synchroniser with its
// outputs, and one stream thread (with its RINEX writer as record sink) per usable entry of the
// settings, owned by the pipeline.
//
// Streams start in rounds from a timer of the event loop, so starting never blocks it, however
// many streams there are: streams of different casters side by side, those of one caster at the
// rate of the setting startRate (kteStartPlan). Destroying the pipeline stops the streams not yet started,
// then every stream thread at once (kteStreamThreads), then the synchroniser and its outputs.
//
// Each usable entry has a status from the start, kept up to date by its stream thread once that
// runs; the pipeline answers the status endpoint (statusPort) from them and, when asked, writes
// them to the log at an interval.
//
// Lives in the main thread.
class ktePipeline : public QObject {
  Q_OBJECT

 public:
  explicit ktePipeline(const kteOptions& options, QObject* parent = nullptr);
  ~ktePipeline() override;

  // Starts the first round of streams now and the others from the event loop; returns at once.
  void start();

  // Entries with all five fields and an address that can be read, each of which becomes a
  // stream.
  int streamCount() const { return int(usableEntries.size()); }
  int streamsStarted() const { return started; }
  bool isStarting() const { return started < streamCount(); }
  const kteSynchroniser* synchroniser() const { return sync.get(); }
  // Stations whose stream has been started and has not given up for good.
  int streamsRunning() const;
  // Why a synchronised output could not be opened as configured (empty when all are open).
  QByteArray outputError() const;

  // The synchronised outputs the settings configure, registered with synchroniser in the order a
  // released epoch reaches them: the binary feed first (processing engines wait for it, and its
  // thread sends while the file is written), then the ASCII file. Every mode builds its outputs
  // here. Returns the binary feed when one is configured.
  static kteBinaryOutput* addOutputs(kteSynchroniser& synchroniser, const kteOptions& options);
  // The outputs of the merged broadcast ephemerides: the merged navigation file (rnxNavMerged,
  // with a RINEX directory) and, withPort, the ephemeris port (ephPort). Returns the file when one
  // is configured.
  static kteRinexNavOutput* addEphemerisOutputs(kteEphemerisMerge& merge, const kteOptions& options, bool withPort);
  const kteEphemerisMerge* ephemerisMerge() const { return merge.get(); }

  // Every usable entry's status now, in the order of the settings; safe to call at any time.
  QList<kteStreamStatus::Snapshot> streamStatuses() const;
  // Writes a status line per stream to the log every intervalMs (0 or less: never).
  void logStatusEvery(qint64 intervalMs);
  // The status endpoint's port once listening (0 when there is none).
  quint16 statusPort() const;
  // The NATS publisher when natsUrl names servers, else none.
  const kteNatsPublisher* publisher() const { return nats.get(); }

  // Tests: how often the start plan is asked for the streams due (kteStartPlan::intervalMs() in
  // the program).
  void setSpacingMs(int ms) { starter.setInterval(ms); }
  // Tests: the rounds of starts taken so far; a stream started in round n reports streamStarted
  // while startRounds() is n.
  int startRounds() const { return rounds; }
  // Tests: the network wait and the unit of the reconnection pauses of streams started from now
  // on (0 keeps the stream thread's own).
  void setStreamTimings(int timeOutMs, int pauseUnitMs) {
    streamTimeOutMs = timeOutMs;
    streamPauseUnitMs = pauseUnitMs;
  }

 signals:
  // Every log message of the synchroniser and the streams, in the main thread.
  void newMessage(QByteArray msg);
  // A stream of entry entryIndex (its position in the settings' list) has been started; the
  // window connects its counters to it.
  void streamStarted(int entryIndex, kteStream* stream);
  // Every stream has given up for good (at the first connection); sent once all were started.
  void allStreamsEnded();

 private:
  struct Entry {
    int index;
    QStringList fields;
    QUrl url;  // of fields[0], read by kteMountPoint::streamUrl
    QByteArray staID;
  };

  void startRound();
  void startStream(int position);
  void onLastStreamEnded();
  void startStatusServer();
  void logStatus();

  const kteOptions options;
  QList<Entry> usableEntries;
  QList<std::shared_ptr<kteStreamStatus>> statuses;  // one per usable entry
  // Lines for the log about entries that cannot be started, said at start().
  QList<QByteArray> unusable;
  std::unique_ptr<kteSynchroniser> sync;
  std::unique_ptr<kteEphemerisMerge> merge;
  std::unique_ptr<kteStreamThreads> streams;
  std::unique_ptr<kteStatusServer> statusServer;
  kteStartPlan plan;
  QElapsedTimer sinceStart;
  std::unique_ptr<kteNatsPublisher> nats;
  QTimer starter;
  QTimer statusLog;
  int started = 0;
  int rounds = 0;
  int streamTimeOutMs = 0;
  int streamPauseUnitMs = 0;
};

#endif
