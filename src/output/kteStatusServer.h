#ifndef KTESTATUSSERVER_H
#define KTESTATUSSERVER_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "kteStreamStatus.h"

class QTcpServer;
class QTcpSocket;

// The status endpoint for operators and scrapers: a small HTTP/1.0 server that answers
//   GET /status   every stream's status as JSON,
//   GET /metrics  the same in the Prometheus text exposition format,
// and 404 to anything else. It reads nothing but the statuses and changes nothing.
//
// Clients come from outside and are bounded: a request head longer than maxRequestBytes is
// refused, a connection is cut after its time limit whatever it is doing, and a client beyond
// maxClients at once is closed as soon as it is accepted.
//
// Lives in the main thread.
class kteStatusServer : public QObject {
  Q_OBJECT

 public:
  using Source = std::function<QList<kteStreamStatus::Snapshot>()>;
  explicit kteStatusServer(Source source, QObject* parent = nullptr);
  ~kteStatusServer() override;

  // More to answer beside the streams (the NATS publisher's or collector's state): called with
  // true for a JSON object put under "nats" in /status, with false for lines added to /metrics.
  using Extra = std::function<QByteArray(bool json)>;
  void setExtra(Extra more) { extra = std::move(more); }

  // Listens on address:port; false with a reason when the address is none or the port is taken.
  bool listen(const QString& address, quint16 port, QString& error);
  quint16 port() const;

  // The two bodies, as answered.
  static QByteArray json(const QList<kteStreamStatus::Snapshot>& streams);
  static QByteArray metrics(const QList<kteStreamStatus::Snapshot>& streams);

  // What the head of a request asks for, judged from the bytes a client has sent so far (the
  // server looks at no more than maxRequestBytes + 1 of them): not all of the head yet, a head too
  // long, or a whole head and the page it names (headBytes then set to the bytes before its empty
  // line). Bytes that come after a whole or too long head never change the judgement.
  enum class Request { incomplete, tooLong, status, metrics, other };
  static Request readRequest(const QByteArray& bytes, qsizetype& headBytes);

  static constexpr int maxRequestBytes = 4096;
  static constexpr int maxClients = 8;
  static constexpr int defaultTimeLimitMs = 5000;
  // Tests: the time a connection may take from accept to close.
  void setTimeLimitMs(int ms) { timeLimitMs = ms; }
  int openClients() const { return int(clients.size()); }

 private:
  void onNewConnection();
  void onReadyRead(QTcpSocket* socket);
  void answer(QTcpSocket* socket, const QByteArray& status, const QByteArray& contentType, const QByteArray& body);
  void forget(QTcpSocket* socket);

  Source source;
  Extra extra;
  std::unique_ptr<QTcpServer> server;
  QList<QTcpSocket*> clients;
  int timeLimitMs = defaultTimeLimitMs;
};

#endif
