#ifndef KTEGETTHREAD_H
#define KTEGETTHREAD_H

#include <QByteArray>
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

 signals:
  void newMessage(QByteArray msg);
  void newBytes(QByteArray staID, double nbyte);
  void newObs(QByteArray staID, bool firstObs, Observation* obs);
  void error(QByteArray staID);

 protected:
  void run() override;

 private:
  QUrl mountPoint;
  QByteArray _staID;
  QByteArray plainStaID;
  QByteArray format;
  QByteArray latitude;
  QByteArray longitude;
  QByteArray nmea;
  int iMount;
  std::atomic<bool> stopRequested{false};
};

#endif
