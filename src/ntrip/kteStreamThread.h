#ifndef KTESTREAMTHREAD_H
#define KTESTREAMTHREAD_H

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <memory>

#include "Observation.h"
#include "kteCasterConnection.h"
#include "kteCasterLink.h"
#include "kteEphemeris.h"
#include "kteMessageLimiter.h"
#include "kteProxy.h"
#include "kteRecordBatch.h"
#include "kteSilenceWatch.h"

class QTcpSocket;
class kteDecoder;
class kteRecordSink;
class kteStreamStatus;

// Retrieves one stream in a thread of its own and keeps it alive indefinitely: connects, judges
// the caster's answer, decodes, checks each record's epoch against the clock, lets its record
// sink (the RINEX writer) take its copy and hands the record to the synchroniser; sends the GGA
// sentence of a virtual reference station again every ggaInterval seconds; reconnects with
// growing pauses, logging why each attempt failed and when the stream is back.
//
// Created and configured in the main thread, before start(); from then on its connection,
// decoder and record sink belong to the thread's run() alone. Only stop(), pausesTaken() and the
// status (which has a lock of its own) are used from other threads.
class kteStreamThread : public QThread {
  Q_OBJECT

 public:
  kteStreamThread(const QUrl& mountPoint, const QByteArray& format, const QByteArray& latitude,
                  const QByteArray& longitude, const QByteArray& nmea, int iMount);
  // Stops the thread if it still runs (at once, wherever it blocks) and frees what it owns.
  ~kteStreamThread() override;

  QByteArray staID() const { return _staID; }

  // Configuration, before start(). The station ID is the mountpoint's name unless the pipeline
  // gives it a unique one; raw files of ZERO streams go to rawDirectory (the RINEX directory);
  // the sink, owned by the thread from here on, gets every accepted record.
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
  // The status this thread keeps up to date; the pipeline gives each stream one that already
  // carries its identity (a thread made without one keeps its own).
  void setStatus(std::shared_ptr<kteStreamStatus> status);
  std::shared_ptr<kteStreamStatus> status() const { return streamStatus; }
  // Forwards a message of a part that runs inside this thread (the record sink) to the log.
  void forwardMessage(const QByteArray& msg) { emit newMessage(msg); }

  // Starts the thread now, or, while the process has no descriptors to spare, as soon as it
  // has (kteResourceLimits); instead of QThread::start, which would give the thread the
  // toolkit's dispatcher and with it a second descriptor.
  void start();
  // Asks the thread to end at once; returns without waiting. Safe from any thread.
  void stop();
  // stop() for all of them at once.
  static void stopAll(const QList<kteStreamThread*>& threads);

  // Connects (directly or through the proxy) and sends one NTRIP 1.0 request; returns the
  // connected socket, owned by the caller, or null with a reason appended to msg.
  static QTcpSocket* request(const QUrl& mountPoint, const QByteArray& latitude, const QByteArray& longitude,
                             const QByteArray& nmea, int timeOut, QString& msg, const kteProxy& proxy = kteProxy());

  // What one answer line of a caster or proxy may hold; a longer line is cut there.
  static constexpr int maxAnswerLineBytes = kteCasterConnection::maxLineBytes;
  // The most the thread takes from its connection in one piece.
  static constexpr qint64 readChunkBytes = kteCasterConnection::readChunkBytes;

  // Seams for tests, to be set before start(): the network wait (20000 ms), the length of one
  // second of reconnection pause (1000 ms), and a decoder that replaces the one the format would
  // choose (the thread takes ownership).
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

 protected:
  void run() override;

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
    bool longPause = false;  // retried after the longest pause only (a certificate not trusted)
  };

  // The connection attempt: connect, request, answer, judged.
  Attempt attemptConnection();
  Attempt judgeAnswer(const kteCasterAnswer& answer);
  // Logs what the attempt came to and, once on, prepares the stream (decoder, timers).
  InitResult reportAttempt(const Attempt& attempt);
  InitResult initRun();
  // Pauses and tries again until a connection is on; false when the thread was asked to stop.
  bool tryReconnect();
  void logReconnected(int attempts);
  // One pass of the read loop: waits for data (sending GGA when due), decodes, hands over. False
  // when the stream is lost; lost then holds why (empty: already logged).
  bool readStream(QByteArray& lost);
  void sendGgaWhenDue();
  void handOver();
  void handOverEphemerides();
  void afterDecode();
  void listenToDecoder();
  // A message that may repeat: logged at once the first time, then summarised once a minute.
  void report(const QByteArray& kind, double value, const QByteArray& text,
              const kteMessageLimiter::Describe& describe);
  QByteArray registrationPage();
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

  kteDecoder* decoder = nullptr;
  std::unique_ptr<kteCasterConnection> connection;
  std::unique_ptr<kteRecordSink> recordSink;
  std::shared_ptr<kteStreamStatus> streamStatus;
  // Taken from the decoder after each read.
  std::vector<kteEphemeris> ephemerides;
  int stationRevision = 0;  // of the decoder's station information last handed to the sink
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
  QDeadlineTimer dataDeadline;
  QDeadlineTimer ggaDue{QDeadlineTimer::Forever};
  // Used in run() only.
  kteMessageLimiter limiter;

  // The one member two threads meet at: run() appends, tests read.
  mutable QMutex pausesMutex;
  QList<int> pauses;
};

#endif
