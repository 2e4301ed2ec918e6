#ifndef KTESTATUSSERVER_H
#define KTESTATUSSERVER_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "kteOutputCounters.h"
#include "kteStatusHistory.h"
#include "kteStatusRequest.h"
#include "kteStreamStatus.h"

class QTcpServer;
class QTimer;
class QTcpSocket;

// The status endpoint for operators and scrapers: a small HTTP/1.0 server that answers
//   GET /         the operator's page, and the JSON its script fetches (kteStatusPage),
//   GET /status   every stream's status as JSON,
//   GET /metrics  the same and the outputs' counters in the Prometheus text exposition format,
// and 404 to anything else. It reads nothing but the statuses and counters and changes nothing.
// It samples them into the last hour's history for the page's plots.
//
// Clients come from outside and are bounded, and none can keep the others out: a request head
// longer than maxRequestBytes is refused; a client gets headTimeLimitMs to send its head and
// answerTimeLimitMs to take its answer; at most maxClients are open at once, and one more is
// served by closing the oldest that has not sent a whole request yet (or, when every one has,
// the oldest of all), so that idle or slow clients give way to new ones.
//
// Lives in the main thread.
class kteStatusServer : public QObject {
  Q_OBJECT

 public:
  using Source = std::function<QList<kteStreamStatus::Snapshot>()>;
  using CounterSource = std::function<kteOutputCounters()>;
  explicit kteStatusServer(Source source, CounterSource counters = {}, QObject* parent = nullptr);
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
  static QByteArray metrics(const QList<kteStreamStatus::Snapshot>& streams, const kteOutputCounters& counters = {});

  static constexpr int maxRequestBytes = 4096;
  static constexpr int maxClients = 64;
  static constexpr int defaultHeadTimeLimitMs = 5000;
  static constexpr int defaultAnswerTimeLimitMs = 30000;
  // Tests: the time a client has for its head, and for taking its answer; the history's interval.
  void setTimeLimitMs(int headMs, int answerMs = defaultAnswerTimeLimitMs);
  void setHistoryIntervalMs(int ms);
  int openClients() const { return int(clients.size()); }
  const kteStatusHistory& statusHistory() const { return history; }

 private:
  struct Client {
    QTcpSocket* socket;
    bool answered = false;
  };
  void onNewConnection();
  void onReadyRead(QTcpSocket* socket);
  void respond(QTcpSocket* socket, const kteStatusRequest& request);
  void answer(QTcpSocket* socket, const QByteArray& status, const QByteArray& contentType, const QByteArray& body);
  void forget(QTcpSocket* socket);
  void makeRoom();
  void sample();
  Client* find(QTcpSocket* socket);

  Source source;
  CounterSource counterSource;
  Extra extra;
  std::unique_ptr<QTcpServer> server;
  QList<Client> clients;  // oldest first
  int headTimeLimitMs = defaultHeadTimeLimitMs;
  int answerTimeLimitMs = defaultAnswerTimeLimitMs;
  kteStatusHistory history;
  QTimer* sampler;
};

#endif
