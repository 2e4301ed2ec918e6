#ifndef KTEDEMOCASTER_H
#define KTEDEMOCASTER_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <memory>
#include <vector>

#include "kteDemoRecording.h"

class QTcpSocket;

// The caster of the demo: a small NTRIP 1 caster on 127.0.0.1 (a port the system picks) that
// serves its source-table and replays each recording to the clients of its mountpoint at the
// recording's pace, every epoch moved to the present, over and over. Like a real caster it sends
// a stream to whoever connects from the epoch then due; a client that does not read is dropped
// before its queue grows past a bound.
//
// Lives in the main thread; everything it does is a short step from the event loop.
class kteDemoCaster : public QObject {
  Q_OBJECT

 public:
  struct Stream {
    QByteArray mountPoint;
    QByteArray identifier;
    QByteArray format;  // as in the source-table, "RTCM 3.0"
    QByteArray formatDetails;
    std::shared_ptr<kteDemoRecording> recording;
  };

  explicit kteDemoCaster(QObject* parent = nullptr);
  ~kteDemoCaster() override;

  void addStream(const Stream& stream);
  bool listen();
  quint16 port() const { return server.serverPort(); }
  QByteArray sourceTable() const;

  // Epochs sent so far, over all streams (whether anybody listened or not).
  int epochsSent() const { return sent; }

  static constexpr qint64 maxQueuedBytes = 1024 * 1024;
  static constexpr int maxRequestBytes = 8192;

 signals:
  void newMessage(QByteArray msg);

 private:
  struct Replay {
    Stream stream;
    qint64 shift = 0;            // seconds the first pass is moved by
    qint64 firstEpochGpsMs = 0;  // where the first pass's first epoch is
    qint64 pass = 0;
    int next = 0;
    QList<QPointer<QTcpSocket>> clients;
    qint64 dueGpsMs() const;
  };

  void accept(QTcpSocket* socket);
  void answer(QTcpSocket* socket);
  void tick();
  void start(Replay& replay, qint64 gpsMs);

  QTcpServer server;
  QTimer ticker;
  std::vector<Replay> replays;
  int sent = 0;
};

#endif
