/*
 * Serves the source-table and the replays from a single thread, driven by socket events and one
 * timer. A new connection goes through accept to answer, which collects the request and either
 * sends the table and closes, or enters the socket in the clients of a replay. From then on tick
 * writes to it, comparing the present GPS time with the time at which the next epoch of each
 * replay is due. A replay's shift, pass and next epoch belong together and are reset together by
 * start.
 */
#include "kteDemoCaster.h"

#include <QDateTime>
#include <QHostAddress>
#include <QTcpSocket>

#include "kteClock.h"
#include "kteGpsTime.h"

namespace {
constexpr qint64 gpsStartUnixSeconds = 315964800;  // 1980-01-06 00:00:00 UTC
constexpr int tickMs = 50;
// Further behind than this (the computer slept), a replay starts over at the present.
constexpr qint64 maxBehindMs = 10000;
constexpr int requestTimeOutMs = 10000;

int leapSecondsNow() {
  const QDate today = kteClock::nowUtc().date();
  return kteGpsTime::gpsMinusUtc(today);
}

// GPS time runs ahead of UTC by the leap seconds, hence the addition. With 18 of them, Unix second
// 1700000000 becomes 1700000000 - 315964800 + 18 = 1384035218 GPS seconds, returned as
// milliseconds.
qint64 gpsNowMs() {
  return kteClock::nowUtc().toMSecsSinceEpoch() - gpsStartUnixSeconds * 1000 + leapSecondsNow() * 1000LL;
}
}  // namespace

kteDemoCaster::kteDemoCaster(QObject* parent) : QObject(parent) {
  connect(&server, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = server.nextPendingConnection()) {
      accept(socket);
    }
  });
  ticker.setInterval(tickMs);
  connect(&ticker, &QTimer::timeout, this, &kteDemoCaster::tick);
}

kteDemoCaster::~kteDemoCaster() = default;

void kteDemoCaster::addStream(const Stream& stream) {
  Replay replay;
  replay.stream = stream;
  replays.push_back(std::move(replay));
}

bool kteDemoCaster::listen() {
  if (!server.listen(QHostAddress::LocalHost, 0)) {
    return false;
  }
  // One reading of the clock for all replays, so that they start from the same moment.
  const qint64 now = gpsNowMs();
  for (Replay& replay : replays) {
    start(replay, now);
  }
  ticker.start();
  return true;
}

// Leaves the clients alone, so a replay that starts over keeps those already connected.
void kteDemoCaster::start(Replay& replay, qint64 gpsMs) {
  const kteDemoRecording::Shift shift = replay.stream.recording->shiftTo(gpsMs);
  replay.shift = shift.seconds;
  replay.firstEpochGpsMs = shift.firstEpochGpsMs;
  replay.pass = 0;
  replay.next = 0;
}

qint64 kteDemoCaster::Replay::dueGpsMs() const {
  // With a period of 60 s, pass 2 and an epoch 5000 ms into the recording, the epoch is due 125000
  // ms after the first one of pass 0.
  return firstEpochGpsMs + pass * stream.recording->periodSeconds() * 1000LL + stream.recording->offsetMs(next);
}

QByteArray kteDemoCaster::sourceTable() const {
  QByteArray records;
  for (const Replay& replay : replays) {
    const Stream& s = replay.stream;
    records += "STR;" + s.mountPoint + ";" + s.identifier + ";" + s.format + ";" + s.formatDetails +
               ";2;GPS+GLO;KTE-DEMO;XXX;0.00;0.00;0;0;KTE demo replay;none;N;N;5000;recorded epochs moved to now\r\n";
  }
  // Added before the header is built, because Content-Length counts this closing line too.
  records += "ENDSOURCETABLE\r\n";
  return "SOURCETABLE 200 OK\r\nServer: KTE demo caster\r\nContent-Type: text/plain\r\nContent-Length: " +
         QByteArray::number(records.size()) + "\r\n\r\n" + records;
}

void kteDemoCaster::accept(QTcpSocket* socket) {
  // A pending connection is a child of the server at first; from here on it belongs to the caster.
  socket->setParent(this);
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
  // A client that never finishes its request does not stay.
  QTimer::singleShot(requestTimeOutMs, socket, [socket] {
    // The socket is the timer's context, so nothing fires once it is deleted. The "answered"
    // property is set in answer.
    if (!socket->property("answered").toBool()) {
      socket->abort();
      socket->deleteLater();
    }
  });
}

void kteDemoCaster::answer(QTcpSocket* socket) {
  if (socket->property("answered").toBool()) {
    socket->readAll();  // a GGA sentence or anything else a client sends later: not needed
    return;
  }
  // A request may arrive in several pieces; what came before is kept in a property of the socket
  // until the blank line that ends the header.
  QByteArray request = socket->property("request").toByteArray() + socket->readAll();
  if (request.size() > maxRequestBytes) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  if (!request.contains("\r\n\r\n") && !request.contains("\n\n")) {
    socket->setProperty("request", request);
    return;
  }
  socket->setProperty("answered", true);
  // "GET /DEM30 HTTP/1.0" gives the path "/DEM30". It must equal a slash and the mountpoint
  // exactly, including case.
  const QList<QByteArray> words = request.left(request.indexOf('\n')).trimmed().split(' ');
  const QByteArray path = words.size() >= 2 ? words[1] : QByteArray();
  for (Replay& replay : replays) {
    if (path == "/" + replay.stream.mountPoint) {
      socket->write("ICY 200 OK\r\n\r\n");
      replay.clients.append(socket);
      return;
    }
  }
  // "/" and every unknown mountpoint get the table, as NTRIP 1 casters answer.
  socket->write(sourceTable());
  // Closes only after the queued table has been written, unlike abort(), which would discard it.
  socket->disconnectFromHost();
}

void kteDemoCaster::tick() {
  const qint64 now = gpsNowMs();
  const int leap = leapSecondsNow();
  for (Replay& replay : replays) {
    kteDemoRecording& recording = *replay.stream.recording;
    // After the restart the first epoch lies at the present or less than a second before it, so
    // the loop below sends it at once.
    if (now - replay.dueGpsMs() > maxBehindMs) {
      start(replay, now);
    }
    // Sends all that fell due since the last tick, so a late timer delays epochs but skips none
    // within the bound above.
    while (replay.dueGpsMs() <= now) {
      // Made once per epoch for all clients, and even without any: the RTCM 2 parity continues
      // from the word made last.
      const QByteArray bytes =
          recording.epochBytes(replay.next, replay.shift + replay.pass * recording.periodSeconds(), leap);
      ++sent;
      // Runs backwards, so that removing an entry does not shift those still to be visited.
      for (qsizetype c = replay.clients.size() - 1; c >= 0; --c) {
        QTcpSocket* client = replay.clients[c];
        // The QPointer is null once the socket has been deleted, so a client that left is dropped
        // from the list here.
        if (!client || client->state() != QAbstractSocket::ConnectedState) {
          replay.clients.removeAt(c);
        } else if (client->bytesToWrite() > maxQueuedBytes) {
          emit newMessage("KTE demo caster: " + replay.stream.mountPoint + ": a client that does not read is dropped");
          client->abort();
          client->deleteLater();
          replay.clients.removeAt(c);
        } else {
          client->write(bytes);
        }
      }
      // After the last epoch the next pass begins. The growing pass number moves both the due time
      // and the times inside the messages on by one period.
      if (++replay.next == recording.epochCount()) {
        replay.next = 0;
        ++replay.pass;
      }
    }
  }
}
