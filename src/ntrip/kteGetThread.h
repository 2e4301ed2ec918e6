#ifndef KTEGETTHREAD_H
#define KTEGETTHREAD_H

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QUrl>
#include <atomic>

#include <memory>

#include "Observation.h"
#include "kteMessageLimiter.h"
#include "kteProxy.h"

class QTcpSocket;
class GPSDecoder;
class kteRecordSink;

// Retrieves one stream in a thread of its own and keeps it alive indefinitely: connects, judges
// the caster's answer, decodes, checks each record's epoch against the clock, lets its record
// sink (the RINEX writer) take its copy and hands the record to the synchroniser; reconnects
// with growing pauses.
//
// Created and configured in the main thread, before start(); from then on its socket, decoder
// and record sink belong to the thread's run() alone. Only stop() and pausesTaken() are called
// from other threads.
class kteGetThread : public QThread {
  Q_OBJECT

 public:
  kteGetThread(const QUrl& mountPoint, const QByteArray& format, const QByteArray& latitude,
               const QByteArray& longitude, const QByteArray& nmea, int iMount);
  // Stops the thread if it still runs (at once, wherever it blocks) and frees what it owns.
  ~kteGetThread() override;

  QByteArray staID() const { return _staID; }

  // Configuration, before start(). The station ID is the mountpoint's name unless the pipeline
  // gives it a unique one; raw files of ZERO streams go to rawDirectory (the RINEX directory);
  // the sink, owned by the thread from here on, gets every accepted record.
  void setStationId(const QByteArray& staID) { _staID = staID; }
  void setProxy(const kteProxy& proxy) { this->proxy = proxy; }
  void setRawFileDirectory(const QString& directory) { rawDirectory = directory; }
  void setRecordSink(std::unique_ptr<kteRecordSink> sink);
  // Forwards a message of a part that runs inside this thread (the record sink) to the log.
  void forwardMessage(const QByteArray& msg) { emit newMessage(msg); }

  // Asks the thread to end at once; returns without waiting. Safe from any thread.
  void stop();

  // Connects (directly or through the proxy) and sends one NTRIP 1.0 request; returns the
  // connected socket, owned by the caller, or null with a reason appended to msg.
  static QTcpSocket* request(const QUrl& mountPoint, const QByteArray& latitude, const QByteArray& longitude,
                             const QByteArray& nmea, int timeOut, QString& msg, const kteProxy& proxy = kteProxy());

  // What one answer line of a caster or proxy may hold; a longer line is cut there.
  static constexpr int maxAnswerLineBytes = 8192;
  // Header lines of a proxy skipped before the caster's own answer line.
  static constexpr int maxProxyHeaderLines = 200;
  // The most the thread takes from its socket in one piece.
  static constexpr qint64 readChunkBytes = 1 << 20;

  // Seams for tests, to be set before start(): the network wait (20000 ms), the length of one
  // second of reconnection pause (1000 ms), and a decoder that replaces the one the format would
  // choose (the thread takes ownership).
  void setTimeOut(int ms) { timeOut = ms; }
  void setPauseUnitMs(int ms) { pauseUnitMs = ms; }
  void setDecoder(GPSDecoder* testDecoder);
  // The pauses taken so far, in seconds before scaling; for tests.
  QList<int> pausesTaken() const;

 signals:
  void newMessage(QByteArray msg);
  void newBytes(QByteArray staID, double nbyte);
  void newObs(QByteArray staID, bool firstObs, Observation* obs);
  void error(QByteArray staID);

 protected:
  void run() override;

 private:
  // How a connection attempt ended: streaming, worth another try later, or hopeless (a wrong
  // password or a format no decoder reads).
  enum class InitResult { connected, retry, fatal };
  InitResult initRun();
  bool tryReconnect();
  void readAnswerLine(QByteArray& line, bool& complete, const QDeadlineTimer& deadline);
  void handOver();
  void listenToDecoder();
  // A message that may repeat: logged at once the first time, then summarised once a minute.
  void report(const QByteArray& kind, double value, const QByteArray& text,
              const kteMessageLimiter::Describe& describe);
  QByteArray registrationPage();

  QUrl mountPoint;
  QByteArray _staID;
  QByteArray plainStaID;
  kteProxy proxy;
  QString rawDirectory;
  QByteArray format;
  QByteArray latitude;
  QByteArray longitude;
  QByteArray nmea;
  int iMount;
  std::atomic<bool> stopRequested{false};

  GPSDecoder* decoder = nullptr;
  QTcpSocket* socket = nullptr;
  std::unique_ptr<kteRecordSink> recordSink;
  int timeOut = 20000;
  int nextSleep = 1;
  int pauseUnitMs = 1000;
  // Used in run() only.
  kteMessageLimiter limiter;

  // The one member two threads meet at: run() appends, tests read.
  mutable QMutex pausesMutex;
  QList<int> pauses;
};

#endif
