#ifndef KTEGETTHREAD_H
#define KTEGETTHREAD_H

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QUrl>
#include <atomic>

#include "Observation.h"

class QTcpSocket;
class GPSDecoder;
class kteRinex;

// Retrieves one stream in a thread of its own and keeps it alive indefinitely: connects, judges
// the caster's answer, decodes, checks each record's epoch against the clock, lets the RINEX
// writer take its copy and hands the record to the synchroniser; reconnects with growing pauses.
class kteGetThread : public QThread {
  Q_OBJECT

 public:
  kteGetThread(const QUrl& mountPoint, const QByteArray& format, const QByteArray& latitude,
               const QByteArray& longitude, const QByteArray& nmea, int iMount);
  // Stops the thread if it still runs (at once, wherever it blocks) and frees what it owns.
  ~kteGetThread() override;

  QByteArray staID() const { return _staID; }

  // Asks the thread to end at once; returns without waiting. Safe from any thread.
  void stop();

  // Connects (directly or through the proxy setting) and sends one NTRIP 1.0 request; returns
  // the connected socket, owned by the caller, or null with a reason appended to msg.
  static QTcpSocket* request(const QUrl& mountPoint, const QByteArray& latitude, const QByteArray& longitude,
                             const QByteArray& nmea, int timeOut, QString& msg);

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
  int initRun();
  bool tryReconnect();
  void readAnswerLine(QByteArray& line, bool& complete);
  void handOver();
  QByteArray registrationPage();

  QUrl mountPoint;
  QByteArray _staID;
  QByteArray plainStaID;
  QByteArray format;
  QByteArray latitude;
  QByteArray longitude;
  QByteArray nmea;
  int iMount;
  std::atomic<bool> stopRequested{false};

  GPSDecoder* decoder = nullptr;
  QTcpSocket* socket = nullptr;
  kteRinex* rnx = nullptr;
  int timeOut = 20000;
  int nextSleep = 1;
  int samplingRate = 0;
  int pauseUnitMs = 1000;

  mutable QMutex pausesMutex;
  QList<int> pauses;
};

#endif
