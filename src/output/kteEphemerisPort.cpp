/*
 * Serves ephemeris frames to TCP clients. The constructor listens, and accept turns each waiting
 * connection into a client and greets it with the frames kept in current. newEphemeris updates
 * that map, then sends the frame to the clients through send. A client leaves the list through
 * closed, whether its own signal or a failed send brings it there, and stop drops them all.
 */
#include "kteEphemerisPort.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cmath>
#include <vector>

#include "kteOutputClient.h"

namespace {
qint64 gpsMs(int week, double seconds) { return qint64{week} * 604800000LL + std::llround(seconds * 1000.0); }
}  // namespace

kteEphemerisPort::kteEphemerisPort(const kteOptions& options) : stallLimitMs(kteOutputClient::defaultStallLimitMs) {
  const QString bindText = options.ephBind.trimmed();
  // An empty ephBind listens on the loopback address only, so other hosts reach the port only when
  // an address is configured.
  const QHostAddress bind = bindText.isEmpty() ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(bindText);
  if (bind.isNull()) {
    failedToOpen("Ephemeris port: address \"" + bindText.toLocal8Bit().left(100) + "\" is not an IP address");
    return;
  }
  server = std::make_unique<QTcpServer>();
  if (!server->listen(bind, quint16(options.ephPort))) {
    failedToOpen("Ephemeris port: cannot listen on " + bindText.toLocal8Bit() + " port " +
                 QByteArray::number(options.ephPort) + ": " + server->errorString().toLocal8Bit());
    // Without a server, isListening is false and port gives 0, while newEphemeris still works with
    // no clients to send to.
    server.reset();
    return;
  }
  connect(server.get(), &QTcpServer::newConnection, this, &kteEphemerisPort::accept);
}

kteEphemerisPort::~kteEphemerisPort() { stop(false); }

bool kteEphemerisPort::isListening() const { return server && server->isListening(); }

quint16 kteEphemerisPort::port() const { return isListening() ? server->serverPort() : 0; }

void kteEphemerisPort::setClientLimits(qint64 limit, int most, qint64 stallMs) {
  queueLimit = limit;
  maxClients = most;
  stallLimitMs = stallMs;
}

void kteEphemerisPort::stop(bool) {
  for (kteOutputClient* client : clients) {
    delete client;  // aborts the connection, no signal
  }
  clients.clear();
  server.reset();
}

void kteEphemerisPort::accept() {
  // One newConnection signal may stand for several waiting connections, so the queue is emptied
  // here.
  while (server && server->hasPendingConnections()) {
    QTcpSocket* socket = server->nextPendingConnection();
    if (socket->state() != QAbstractSocket::ConnectedState) {
      socket->deleteLater();
      continue;
    }
    if (clients.size() >= maxClients) {
      // The first refusal is logged in full; repeats go through the limiter, whose summaries
      // newEphemeris writes out when due.
      if (limiter.admit("refused", 0, [](const kteMessageLimiter::Summary& s) {
            return "Ephemeris port: " + QByteArray::number(s.count) + " more connections refused in the last " +
                   QByteArray::number(s.seconds) + " s";
          })) {
        say("Ephemeris port has " + QByteArray::number(maxClients) + " clients, further connections refused");
      }
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto* client = new kteOutputClient(socket, queueLimit, stallLimitMs, this);
    connect(client, &kteOutputClient::closed, this, &kteEphemerisPort::closed);
    clients.append(client);
    // The current set of every satellite, newest first.
    std::vector<const kteEphemeris*> sets;
    for (const auto& [key, eph] : current) {
      sets.push_back(&eph);
    }
    // Sorted by toc, whereas newEphemeris picks a satellite's current set by toe. Sets of equal
    // toc stay in the map's key order.
    std::stable_sort(sets.begin(), sets.end(), [](const kteEphemeris* a, const kteEphemeris* b) {
      return gpsMs(a->tocWeek, a->tocSeconds) > gpsMs(b->tocWeek, b->tocSeconds);
    });
    QByteArray greeting;
    for (const kteEphemeris* eph : sets) {
      greeting += eph->frame;
    }
    if (!greeting.isEmpty()) {
      send(client, greeting);
    }
  }
}

void kteEphemerisPort::newEphemeris(const kteEphemeris& eph) {
  auto it = current.find(eph.satelliteKey());
  if (it == current.end()) {
    current.emplace(eph.satelliteKey(), eph);
  } else if (gpsMs(eph.toeWeek, eph.toeSeconds) >= gpsMs(it->second.toeWeek, it->second.toeSeconds)) {
    it->second = eph;
  }
  // A client cut off leaves the list while it is walked: walk a copy.
  const QList<kteOutputClient*> now = clients;
  for (kteOutputClient* client : now) {
    // An earlier send in this loop may have removed this client, so the live list is asked before
    // the pointer is used.
    if (clients.contains(client)) {
      send(client, eph.frame);
    }
  }
  for (const QByteArray& line : limiter.due()) {
    say(line);
  }
}

void kteEphemerisPort::send(kteOutputClient* client, const QByteArray& bytes) {
  if (!client->isConnected()) {
    closed(client);
    return;
  }
  // Queue length and peer name are read before sending, because a failed send ends the connection
  // they describe.
  const qint64 queued = client->queuedBytes();
  const QString peer = client->peerName();
  if (!client->send(bytes)) {
    // send() ended the connection and closed() has run.
    const QByteArray host = peer.toLatin1().left(peer.lastIndexOf(':'));
    if (limiter.admit("cut/" + host, 0, [host](const kteMessageLimiter::Summary& s) {
          return "Ephemeris port: " + QByteArray::number(s.count) + " more clients from " + host +
                 " cut off in the last " + QByteArray::number(s.seconds) + " s";
        })) {
      say("Ephemeris port client " + peer.toLatin1() + " cut off, " + QByteArray::number(queued) + " bytes not taken");
    }
  }
}

void kteEphemerisPort::closed(kteOutputClient* client) {
  // May be reached twice for one client; only the call that finds it in the list schedules the
  // deletion. That waits for the event loop, since the client's own signal may still be running.
  if (clients.removeOne(client)) {
    client->deleteLater();
  }
}
