#ifndef KTESTREAM_H
#define KTESTREAM_H

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWaitCondition>
#include <atomic>
#include <memory>

#include "Observation.h"
#include "kteCasterConnection.h"
#include "kteCasterLink.h"
#include "kteCasterSession.h"
#include "kteEphemeris.h"
#include "kteMessageLimiter.h"
#include "kteProxy.h"
#include "kteRecordBatch.h"
#include "kteSilenceWatch.h"

class QTcpSocket;
class kteDecoder;
class kteRecordSink;
class kteStreamStatus;
class kteStreamWorker;
class kteStreamWorkers;
class QThread;

// Retrieves one stream and keeps it alive indefinitely: connects, judges the caster's answer,
// decodes, checks each record's epoch against the clock, lets its record sink (the RINEX writer)
// take its copy and hands the record to the synchroniser; sends the GGA sentence of a virtual
// reference station again every ggaInterval seconds; reconnects with growing pauses, logging why
// each attempt failed and when the stream is back.
//
// A state machine run by one worker of a kteStreamWorkers pool (connecting, answer, streaming,
// pausing, ended): every step is a reaction to its kteCasterSession or to one of its deadlines,
// which the worker's one timer checks; nothing in it blocks. Created and configured in the main
// thread, before start(); from then on its session, decoder and record sink belong to the
// worker alone, which deletes the decoder and the record sink when the stream ends. Only stop(),
// waitEnded(), hasEnded(), pausesTaken() and the status (which has a lock of its own) are used
// from other threads. The object itself stays in the thread that made it, which deletes it once
// it has ended; its signals are emitted in the worker.
class kteStream : public QObject, public kteCasterSession::Listener {
  Q_OBJECT

 public:
  kteStream(const QUrl& mountPoint, const QByteArray& format, const QByteArray& latitude, const QByteArray& longitude,
            const QByteArray& nmea, int iMount);
  // Stops the stream if it still runs (at once, whatever it waits for) and frees what it owns.
  ~kteStream() override;

  QByteArray staID() const { return _staID; }

  // Configuration, before start(). The station ID is the mountpoint's name unless the pipeline
  // gives it a unique one; raw files of ZERO streams go to rawDirectory (the RINEX directory);
  // the sink, owned by the stream from here on, gets every accepted record.
  void setStationId(const QByteArray& staID) { _staID = staID; }
  void setProxy(const kteProxy& proxy) { link.proxy = proxy; }
  // How the caster is spoken to (NTRIP version, TLS, trusted certificates, proxy); NTRIP 1.0
  // without TLS unless set.
  void setCasterLink(const kteCasterLink& casterLink) { link = casterLink; }
  // Seconds between GGA sentences of a "yes" stream after the one sent with the request;
  // 0 sends it with the request only.
  void setGgaInterval(int seconds) { ggaIntervalMs = seconds > 0 ? qint64(seconds) * 1000 : 0; }
  void setRawFileDirectory(const QString& directory) { rawDirectory = directory; }
  void setRecordSink(std::unique_ptr<kteRecordSink> sink);
  // The status this stream keeps up to date; the pipeline gives each stream one that already
  // carries its identity (a stream made without one keeps its own).
  void setStatus(std::shared_ptr<kteStreamStatus> status);
  std::shared_ptr<kteStreamStatus> status() const { return streamStatus; }
  // Forwards a message of a part that runs inside this stream (the record sink) to the log.
  void forwardMessage(const QByteArray& msg) { emit newMessage(msg); }

  // Starts the stream on a worker of workers (the process-wide pool when none is given) now, or,
  // while the process has no descriptors to spare or the worker's thread cannot be created, as
  // soon as it can (kteResourceLimits: the wait is logged and retried).
  void start();
  void start(kteStreamWorkers& workers);
  // Asks the stream to end at once; returns without waiting. Safe from any thread.
  void stop();
  // stop() for all of them at once.
  static void stopAll(const QList<kteStream*>& streams);
  // Whether the stream ran on a worker and has ended there; waitEnded waits up to ms for it
  // (true: ended, or never started).
  bool hasEnded() const { return finished; }
  // Waits for the registration-page look-up of a stopped stream, which ends at once: its result
  // would go to the worker, so the pool is not to go before it.
  void joinLookUp();
  bool waitEnded(int ms);

  // Connects (directly or through the proxy) and sends one NTRIP 1.0 request; returns the
  // connected socket, owned by the caller, or null with a reason appended to msg.
  static QTcpSocket* request(const QUrl& mountPoint, const QByteArray& latitude, const QByteArray& longitude,
                             const QByteArray& nmea, int timeOut, QString& msg, const kteProxy& proxy = kteProxy());

  // What one answer line of a caster or proxy may hold; a longer line is cut there.
  static constexpr int maxAnswerLineBytes = kteCasterConnection::maxLineBytes;
  // The most the stream takes from its connection in one piece.
  static constexpr qint64 readChunkBytes = kteCasterConnection::readChunkBytes;

  // Seams for tests, to be set before start(): the network wait (20000 ms), the length of one
  // second of reconnection pause (1000 ms), and a decoder that replaces the one the format would
  // choose (the stream takes ownership).
  void setTimeOut(int ms) { timeOut = ms; }
  void setPauseUnitMs(int ms) { pauseUnitMs = ms; }
  // How long one connection must go on delivering data before the pauses start again at 1 s
  // (60000 ms): a caster that answers and then breaks, or sends nothing, is paused for longer
  // each time, like one that refuses.
  void setSteadyAfterMs(int ms) { steadyAfterMs = ms; }
  // The longest pause, in seconds; also the pause after a certificate error, which is retried
  // (the certificate may be renewed) but not often.
  static constexpr int longestPause = 256;
  void setDecoder(kteDecoder* testDecoder);
  // How long a stream may deliver no record before the log says what it carries (60000 ms), and
  // how often it says so again (3600000 ms).
  void setSilenceIntervals(int firstMs, int repeatMs) { silenceWatch = kteSilenceWatch(firstMs, repeatMs); }
  // The pauses taken so far, in seconds before scaling; for tests.
  QList<int> pausesTaken() const;

 signals:
  void newMessage(QByteArray msg);
  // Bytes of stream data as they were read from the caster (the answer line not counted).
  void newBytes(QByteArray staID, double nbyte);
  // The records one read gave that passed the epoch check, in stream order: one queued call per
  // read. The one receiver takes them (kteRecordBatch); the first is the batch's firstObs.
  void newRecords(QByteArray staID, kteRecordBatch records);
  // The broadcast ephemerides one read gave, each set once per stream, in stream order: one
  // queued call per read that gave any (for the merged ephemeris outputs).
  void newEphemerides(QByteArray staID, QList<kteEphemeris> sets);
  void error(QByteArray staID);

 private:
  // How a connection attempt ended: streaming, worth another try later, or hopeless at the first
  // connection (a wrong password, a mountpoint the caster lacks, a redirect, a certificate not
  // trusted, a format no decoder reads).
  enum class InitResult { connected, retry, fatal };
  // One attempt as judged, before anything is logged: its result and the log text after
  // "STATION: " (empty: nothing to say, as for a stop).
  struct Attempt {
    InitResult result = InitResult::retry;
    QByteArray message;
    bool longPause = false;     // retried after the longest pause only (a certificate not trusted)
    bool noDescriptor = false;  // no socket could be made: tried again once descriptors are free
  };

  enum class State { idle, connecting, lookup, streaming, pausing, ended };

  friend class kteStreamWorker;
  friend class kteStreamWorkers;
  // In the worker: the first attempt, and the wake at the stream's earliest deadline.
  void begin();
  void onDeadline(qint64 now);
  // Ends the stream in its worker: the session goes (later, when a call of it may be under
  // way), the worker forgets it.
  void end(bool fromSession = true);
  void reschedule();

  void sessionAnswered(const kteCasterAnswer& answer) override;
  void sessionFailed() override;
  void sessionData() override;
  void sessionLost() override;

  // The connection attempt: connect, request; the answer comes to sessionAnswered/Failed.
  void attemptConnection();
  Attempt judgeAnswer(const kteCasterAnswer& answer, const QByteArray& page);
  Attempt failedAttempt() const;
  void dropSession();
  // What an attempt came to: logged, and the stream goes on from there.
  void attemptDone(Attempt attempt);
  // Logs what the attempt came to and, once on, prepares the stream (decoder, deadlines).
  InitResult reportAttempt(const Attempt& attempt);
  // The registration page of a refused account, looked up off the worker.
  void lookUpRegistrationPage(const kteCasterAnswer& answer);
  void registrationPageFound(const kteCasterAnswer& answer, const QByteArray& page);
  // Pauses before the next attempt.
  void startReconnecting();
  void waitForDescriptors();
  void pause();
  void pauseOver();
  void logReconnected(int attempts);
  void streamLost(const QByteArray& lost);
  void sendGgaWhenDue(qint64 now);
  void handOver();
  void handOverEphemerides();
  void afterDecode();
  void listenToDecoder();
  // A message that may repeat: logged at once the first time, then summarised once a minute.
  void report(const QByteArray& kind, double value, const QByteArray& text,
              const kteMessageLimiter::Describe& describe);
  int casterPort() const { return mountPoint.port(link.tls ? 443 : 80); }

  QUrl mountPoint;
  QByteArray _staID;
  QByteArray plainStaID;
  kteCasterLink link;
  QString rawDirectory;
  QByteArray format;
  QByteArray latitude;
  QByteArray longitude;
  QByteArray nmea;
  int iMount;
  std::atomic<bool> stopRequested{false};
  // Set once the stream runs on a worker, and once it has ended there.
  std::atomic<bool> placed{false};
  std::atomic<bool> finished{false};
  QMutex endMutex;
  QWaitCondition endedCondition;
  // The worker that runs it (chosen at the first try to start) and its id there.
  kteStreamWorker* worker = nullptr;
  quint64 workerId = 0;
  // Used in the worker only.
  State state = State::idle;
  bool firstAttempt = true;
  bool reconnecting = false;
  int attempts = 0;
  qint64 pauseEnds = -1;
  // Waiting for a descriptor for the socket (said once), and the pause that is for it.
  bool lackedDescriptors = false;
  bool retryingDescriptors = false;
  // The earliest deadline the worker will wake the stream at; -1: none pending.
  qint64 wakeAt = -1;
  std::unique_ptr<QThread> lookupThread;
  QMutex lookupMutex;

  kteDecoder* decoder = nullptr;
  std::unique_ptr<kteCasterSession> session;
  std::unique_ptr<kteRecordSink> recordSink;
  std::shared_ptr<kteStreamStatus> streamStatus;
  // Taken from the decoder after each read.
  std::vector<kteEphemeris> ephemerides;
  size_t lastRecordCount = 0;  // records the last read that gave any handed on
  int stationRevision = 0;     // of the decoder's station information last handed to the sink
  kteSilenceWatch silenceWatch;
  int timeOut = 20000;
  int nextSleep = 1;
  int pauseUnitMs = 1000;
  int steadyAfterMs = 60000;
  // Since the answer of the current connection; data read after steadyAfterMs of it reset the
  // pauses.
  QElapsedTimer sinceAccepted;
  bool steady = false;
  qint64 ggaIntervalMs = 10000;
  // Steady-clock milliseconds (kteStreamWorker::now); -1: none.
  qint64 dataDeadline = -1;
  qint64 ggaDue = -1;
  // Used in the worker only.
  kteMessageLimiter limiter;

  // The one member two threads meet at: the worker appends, tests read.
  mutable QMutex pausesMutex;
  QList<int> pauses;
};

#endif
