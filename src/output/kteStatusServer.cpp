#include "kteStatusServer.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cmath>

#include "kteClock.h"

namespace {
using State = kteStreamStatus::State;
constexpr State allStates[] = {State::notStarted, State::connecting, State::streaming, State::waiting, State::failed};

QString text(const QByteArray& bytes) { return QString::fromLatin1(bytes); }

QJsonValue timeOrNull(const QDateTime& t) {
  return t.isValid() ? QJsonValue(t.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue(QJsonValue::Null);
}

// A label value of the exposition format: backslash, double quote and line feed escaped.
QByteArray labelValue(const QByteArray& value) {
  QByteArray out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

QByteArray labels(const kteStreamStatus::Snapshot& s) {
  return "station=\"" + labelValue(s.staID) + "\",mountpoint=\"" + labelValue(s.mountPoint.toLatin1()) + "\"";
}

// Rates and latencies to the millisecond: more digits would only show the clock's noise.
double rounded(double value) { return std::round(value * 1000.0) / 1000.0; }
QByteArray number(double value) { return QByteArray::number(rounded(value), 'g', 15); }

// One metric family: its help and type lines, then a sample per stream that has a value.
void family(QByteArray& out, const char* name, const char* type, const char* help,
            const QList<kteStreamStatus::Snapshot>& streams,
            const std::function<void(QByteArray&, const kteStreamStatus::Snapshot&, const QByteArray&)>& samples) {
  out += QByteArray("# HELP ") + name + " " + help + "\n";
  out += QByteArray("# TYPE ") + name + " " + type + "\n";
  for (const kteStreamStatus::Snapshot& s : streams) {
    samples(out, s, name);
  }
}
}  // namespace

kteStatusServer::kteStatusServer(Source source, QObject* parent)
    : QObject(parent), source(std::move(source)), server(std::make_unique<QTcpServer>()) {
  connect(server.get(), &QTcpServer::newConnection, this, &kteStatusServer::onNewConnection);
}

kteStatusServer::~kteStatusServer() {
  for (QTcpSocket* socket : clients) {
    socket->disconnect(this);
    socket->abort();
    delete socket;
  }
  clients.clear();
}

bool kteStatusServer::listen(const QString& address, quint16 port, QString& error) {
  QHostAddress host;
  if (!host.setAddress(address)) {
    error = "statusBind \"" + address + "\" is no IP address";
    return false;
  }
  if (port == 0 || !server->listen(host, port)) {
    error = "cannot listen on " + address + ":" + QString::number(port) + ": " + server->errorString();
    return false;
  }
  return true;
}

quint16 kteStatusServer::port() const { return server->serverPort(); }

void kteStatusServer::onNewConnection() {
  while (QTcpSocket* socket = server->nextPendingConnection()) {
    socket->setParent(nullptr);
    if (clients.size() >= maxClients) {
      socket->abort();
      delete socket;
      continue;
    }
    clients.append(socket);
    // The head of a request is all that is ever read: the buffer holds no more than that.
    socket->setReadBufferSize(maxRequestBytes + 1);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
    QTimer::singleShot(timeLimitMs, socket, [this, socket] {
      socket->abort();
      forget(socket);
    });
    if (socket->bytesAvailable() > 0) {
      onReadyRead(socket);
    }
  }
}

void kteStatusServer::onReadyRead(QTcpSocket* socket) {
  if (socket->property("answered").toBool()) {
    socket->readAll();  // whatever follows the head is not looked at
    return;
  }
  qsizetype headBytes = 0;
  switch (readRequest(socket->peek(maxRequestBytes + 1), headBytes)) {
    case Request::incomplete:
      return;  // the rest of the head is still to come
    case Request::tooLong:
      answer(socket, "400 Bad Request", "text/plain", "request too long\n");
      return;
    case Request::status:
      socket->read(headBytes);
      if (extra) {
        QJsonObject top = QJsonDocument::fromJson(json(source())).object();
        top["nats"] = QJsonDocument::fromJson(extra(true)).object();
        answer(socket, "200 OK", "application/json", QJsonDocument(top).toJson(QJsonDocument::Indented));
      } else {
        answer(socket, "200 OK", "application/json", json(source()));
      }
      return;
    case Request::metrics:
      socket->read(headBytes);
      answer(socket, "200 OK", "text/plain; version=0.0.4; charset=utf-8",
             metrics(source()) + (extra ? extra(false) : QByteArray()));
      return;
    case Request::other:
      socket->read(headBytes);
      answer(socket, "404 Not Found", "text/plain", "not found; try /status or /metrics\n");
      return;
  }
}

kteStatusServer::Request kteStatusServer::readRequest(const QByteArray& bytes, qsizetype& headBytes) {
  const QByteArray head = bytes.left(maxRequestBytes + 1);
  qsizetype end = head.indexOf("\r\n\r\n");
  if (end < 0) {
    end = head.indexOf("\n\n");
  }
  if (end < 0) {
    return head.size() > maxRequestBytes ? Request::tooLong : Request::incomplete;
  }
  headBytes = end;
  const QByteArray requestLine = head.left(head.indexOf('\n')).trimmed();
  const QList<QByteArray> parts = requestLine.split(' ');
  QByteArray path = parts.size() >= 2 ? parts[1] : QByteArray();
  const qsizetype query = path.indexOf('?');
  if (query >= 0) {
    path.truncate(query);
  }
  if (parts.size() >= 2 && parts[0] == "GET" && path == "/status") {
    return Request::status;
  }
  if (parts.size() >= 2 && parts[0] == "GET" && path == "/metrics") {
    return Request::metrics;
  }
  return Request::other;
}

void kteStatusServer::answer(QTcpSocket* socket, const QByteArray& status, const QByteArray& contentType,
                             const QByteArray& body) {
  socket->setProperty("answered", true);
  QByteArray reply = "HTTP/1.0 " + status + "\r\n";
  reply += "Content-Type: " + contentType + "\r\n";
  reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  reply += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  reply += body;
  socket->write(reply);
  socket->disconnectFromHost();  // once the answer is out
  socket->readAll();
}

void kteStatusServer::forget(QTcpSocket* socket) {
  if (clients.removeOne(socket)) {
    socket->disconnect(this);
    socket->deleteLater();
  }
}

QByteArray kteStatusServer::json(const QList<kteStreamStatus::Snapshot>& streams) {
  QJsonArray list;
  QDateTime taken;
  for (const kteStreamStatus::Snapshot& s : streams) {
    taken = s.taken;
    QJsonObject o;
    o["station"] = text(s.staID);
    o["mountpoint"] = s.mountPoint;
    o["format"] = text(s.format);
    o["entry"] = s.entryIndex;
    o["state"] = kteStreamStatus::Snapshot::stateName(s.state);
    o["stateText"] = s.stateText();
    o["retryInSeconds"] = s.state == State::waiting ? QJsonValue(s.waitSeconds) : QJsonValue(QJsonValue::Null);
    o["reason"] = s.state == State::failed ? QJsonValue(text(s.reason)) : QJsonValue(QJsonValue::Null);
    o["lastMessage"] = text(s.lastMessage);
    o["bytes"] = double(s.bytes);
    o["bytesPerSecond"] = rounded(s.bytesPerSecond);
    o["records"] = double(s.records);
    QJsonObject types;
    for (auto it = s.messageTypes.cbegin(); it != s.messageTypes.cend(); ++it) {
      types[QString::number(it.key())] = double(it.value());
    }
    o["messageTypes"] = types;
    o["lastData"] = timeOrNull(s.lastData);
    o["secondsSinceLastData"] =
        s.lastData.isValid() ? QJsonValue(s.lastData.msecsTo(s.taken) / 1000.0) : QJsonValue(QJsonValue::Null);
    o["latencySeconds"] = s.hasLatency ? QJsonValue(rounded(s.latencySeconds)) : QJsonValue(QJsonValue::Null);
    o["reconnections"] = s.reconnections;
    list.append(o);
  }
  QJsonObject top;
  top["time"] = timeOrNull(taken.isValid() ? taken : kteClock::nowUtc());
  top["streams"] = list;
  return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

QByteArray kteStatusServer::metrics(const QList<kteStreamStatus::Snapshot>& streams) {
  using Snap = kteStreamStatus::Snapshot;
  QByteArray out;
  out += "# HELP kte_streams Streams configured and usable.\n# TYPE kte_streams gauge\nkte_streams " +
         QByteArray::number(streams.size()) + "\n";
  family(out, "kte_stream_state", "gauge", "1 for the state the stream is in, 0 for the others.", streams,
         [](QByteArray& o, const Snap& s, const QByteArray& name) {
           for (State state : allStates) {
             o += name + "{" + labels(s) + ",state=\"" + Snap::stateName(state) + "\"} " +
                  (s.state == state ? "1" : "0") + "\n";
           }
         });
  family(out, "kte_stream_received_bytes_total", "counter", "Bytes received from the caster.", streams,
         [](QByteArray& o, const Snap& s, const QByteArray& name) {
           o += name + "{" + labels(s) + "} " + QByteArray::number(s.bytes) + "\n";
         });
  family(out, "kte_stream_receive_rate_bytes_per_second", "gauge", "Bytes per second over the last ten seconds.",
         streams, [](QByteArray& o, const Snap& s, const QByteArray& name) {
           o += name + "{" + labels(s) + "} " + number(s.bytesPerSecond) + "\n";
         });
  family(out, "kte_stream_records_total", "counter", "Records handed on to the outputs.", streams,
         [](QByteArray& o, const Snap& s, const QByteArray& name) {
           o += name + "{" + labels(s) + "} " + QByteArray::number(s.records) + "\n";
         });
  family(out, "kte_stream_reconnections_total", "counter", "Connection attempts after the first.", streams,
         [](QByteArray& o, const Snap& s, const QByteArray& name) {
           o += name + "{" + labels(s) + "} " + QByteArray::number(s.reconnections) + "\n";
         });
  family(out, "kte_stream_last_data_timestamp_seconds", "gauge", "Arrival of the latest data, Unix time.", streams,
         [](QByteArray& o, const Snap& s, const QByteArray& name) {
           if (s.lastData.isValid()) {
             o += name + "{" + labels(s) + "} " + number(s.lastData.toMSecsSinceEpoch() / 1000.0) + "\n";
           }
         });
  family(out, "kte_stream_latency_seconds", "gauge",
         "Arrival time minus epoch time, median of the last minute's epochs.", streams,
         [](QByteArray& o, const Snap& s, const QByteArray& name) {
           if (s.hasLatency) {
             o += name + "{" + labels(s) + "} " + number(s.latencySeconds) + "\n";
           }
         });
  family(out, "kte_stream_messages_total", "counter", "Frames received by message number.", streams,
         [](QByteArray& o, const Snap& s, const QByteArray& name) {
           for (auto it = s.messageTypes.cbegin(); it != s.messageTypes.cend(); ++it) {
             o += name + "{" + labels(s) + ",type=\"" + QByteArray::number(it.key()) + "\"} " +
                  QByteArray::number(it.value()) + "\n";
           }
         });
  return out;
}
