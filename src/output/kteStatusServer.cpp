/*
 * Answers HTTP GET requests with the status as JSON, metrics as text and the operator's page, one
 * request per connection. A new connection is entered in clients, its bytes are peeked at until
 * the head is complete, respond picks the body by path, and answer writes it and closes. A socket
 * leaves through makeRoom, forget or the destructor, and whichever takes it out of clients also
 * disposes of it. Two time limits bound the wait, one for the head and one for taking the answer.
 * Beside this, a timer feeds the history behind the page's plots.
 */
#include "kteStatusServer.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "kteApp.h"
#include "kteClock.h"
#include "kteRinexCounters.h"
#include "kteRinexFilePool.h"
#include "kteStatusPage.h"

namespace {
using State = kteStreamStatus::State;
// The state metric writes one line per entry for each stream. A state missing here would leave its
// streams with 0 on every line.
constexpr State allStates[] = {State::notStarted, State::connecting,          State::streaming, State::connected,
                               State::waiting,    State::waitingForResources, State::failed};

// The first moment the endpoint module runs: the start of the program, near enough.
const qint64 processStartMs = QDateTime::currentMSecsSinceEpoch();

QString text(const QByteArray& bytes) { return QString::fromLatin1(bytes); }

QJsonValue timeOrNull(const QDateTime& t) {
  return t.isValid() ? QJsonValue(t.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue(QJsonValue::Null);
}

// A label value of the exposition format: backslash, double quote and line feed escaped.
QByteArray labelValue(const QByteArray& value) {
  // One pass over the input, so the backslashes added here are not escaped again: a"b becomes
  // a\"b.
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

// Returned without the braces, so that a family can add a label of its own behind these two.
QByteArray labels(const kteStreamStatus::Snapshot& s) {
  return "station=\"" + labelValue(s.staID) + "\",mountpoint=\"" + labelValue(s.mountPoint.toLatin1()) + "\"";
}

// Rates and latencies to the millisecond: more digits would only show the clock's noise.
double rounded(double value) { return std::round(value * 1000.0) / 1000.0; }
// Up to 15 significant digits, enough for a Unix time in seconds with its thousandths. With the
// default of 6, 1234567.891 would come out as 1.23457e+06.
QByteArray number(double value) { return QByteArray::number(rounded(value), 'g', 15); }

// One metric family: its help and type lines, then a sample per stream that has a value.
void family(QByteArray& out, const char* name, const char* type, const char* help,
            const QList<kteStreamStatus::Snapshot>& streams,
            const std::function<void(QByteArray&, const kteStreamStatus::Snapshot&, const QByteArray&)>& samples) {
  out += QByteArray("# HELP ") + name + " " + help + "\n";
  out += QByteArray("# TYPE ") + name + " " + type + "\n";
  // The exposition format wants all samples of a family in one group under its header, hence a
  // pass over the streams for each family instead of one pass writing all families. The header is
  // written even when no stream has a value.
  for (const kteStreamStatus::Snapshot& s : streams) {
    samples(out, s, name);
  }
}
}  // namespace

// Only wires the signals. The sampler stays stopped until listen has succeeded.
kteStatusServer::kteStatusServer(Source source, CounterSource counters, QObject* parent)
    : QObject(parent),
      source(std::move(source)),
      counterSource(std::move(counters)),
      server(std::make_unique<QTcpServer>()),
      sampler(new QTimer(this)) {
  connect(server.get(), &QTcpServer::newConnection, this, &kteStatusServer::onNewConnection);
  connect(sampler, &QTimer::timeout, this, &kteStatusServer::sample);
}

kteStatusServer::~kteStatusServer() {
  for (const Client& client : clients) {
    // Must come before abort, whose disconnected signal would otherwise call forget and remove
    // entries from clients while this loop walks over it.
    client.socket->disconnect(this);
    client.socket->abort();
    // Deleted at once and not later: the time limit callbacks capture this server but live as long
    // as the socket, so no socket may outlast the server.
    delete client.socket;
  }
  clients.clear();
}

// Takes effect for timers started from now on. A connection already waiting keeps the limit it
// began with.
void kteStatusServer::setTimeLimitMs(int headMs, int answerMs) {
  headTimeLimitMs = headMs;
  answerTimeLimitMs = answerMs;
}

void kteStatusServer::setHistoryIntervalMs(int ms) {
  // A new history starts empty, so the samples taken so far are gone.
  history = kteStatusHistory(ms);
  // A stopped sampler is left alone, as listen starts it with the new interval.
  if (sampler->isActive()) {
    sampler->start(history.intervalMs());
  }
}

bool kteStatusServer::listen(const QString& address, quint16 port, QString& error) {
  QHostAddress host;
  // Only a literal address is accepted; no host name is looked up.
  if (!host.setAddress(address)) {
    error = "statusBind \"" + address + "\" is no IP address";
    return false;
  }
  // Port 0 would let the system choose one, so it is refused before listening is tried.
  if (port == 0 || !server->listen(host, port)) {
    error = "cannot listen on " + address + ":" + QString::number(port) + ": " + server->errorString();
    return false;
  }
  // The first sample at the start, so that the plots begin where the run began.
  sample();
  sampler->start(history.intervalMs());
  return true;
}

quint16 kteStatusServer::port() const { return server->serverPort(); }

void kteStatusServer::sample() {
  // The counter source may be unset, and default counters then stand in. The stream source is
  // called without a test and has to be set.
  history.add(kteClock::nowMs(), source(), counterSource ? counterSource() : kteOutputCounters());
}

// The pointer leads into clients and holds only until an entry is added or removed. Null means
// that the socket has already been given up.
kteStatusServer::Client* kteStatusServer::find(QTcpSocket* socket) {
  for (Client& client : clients) {
    if (client.socket == socket) {
      return &client;
    }
  }
  return nullptr;
}

// Needs at least one client. Entries are appended as they arrive, so the first match in the list
// is also the oldest.
void kteStatusServer::makeRoom() {
  // The oldest that has not asked for anything yet goes first: it holds a place and wants
  // nothing. Only when every one waits for its answer does the oldest of them give way.
  auto victim = std::find_if(clients.begin(), clients.end(), [](const Client& c) { return !c.answered; });
  if (victim == clients.end()) {
    victim = clients.begin();
  }
  QTcpSocket* socket = victim->socket;
  clients.erase(victim);
  // The entry is gone and the connection cut before abort, so its disconnected signal does not
  // reach forget for a socket already dealt with.
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

void kteStatusServer::onNewConnection() {
  // One signal can stand for several waiting connections, so they are taken until none is left.
  while (QTcpSocket* socket = server->nextPendingConnection()) {
    // Takes the socket from the QTcpServer, its parent so far. From here on the entry in clients
    // stands for its ownership.
    socket->setParent(nullptr);
    while (clients.size() >= maxClients) {
      makeRoom();
    }
    clients.append({socket, false});
    // The head of a request is all that is ever read: the buffer holds no more than that.
    socket->setReadBufferSize(maxRequestBytes + 1);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
    // The socket is the timer's context, so the callback cannot run once the socket is deleted. A
    // client already answered is left to the limit set in answer.
    QTimer::singleShot(headTimeLimitMs, socket, [this, socket] {
      const Client* client = find(socket);
      if (client && !client->answered) {
        socket->abort();
        // Usually abort has led here already through the disconnected signal. A second call finds
        // no entry and does nothing.
        forget(socket);
      }
    });
    // Bytes that came before readyRead was connected may bring no further signal, so they are
    // handled here.
    if (socket->bytesAvailable() > 0) {
      onReadyRead(socket);
    }
  }
}

void kteStatusServer::onReadyRead(QTcpSocket* socket) {
  Client* client = find(socket);
  if (!client || client->answered) {
    socket->readAll();  // whatever follows the head is not looked at
    return;
  }
  // Peeking leaves the bytes in the buffer, so each call parses the head from its first byte and
  // no partial state has to be kept between signals.
  const kteStatusRequest request = kteStatusRequest::parse(socket->peek(maxRequestBytes + 1), maxRequestBytes);
  switch (request.result) {
    case kteStatusRequest::Result::incomplete:
      return;  // the rest of the head is still to come
    case kteStatusRequest::Result::tooLong:
      answer(socket, "400 Bad Request", "text/plain", "request too long\n");
      return;
    case kteStatusRequest::Result::bad:
      answer(socket, "400 Bad Request", "text/plain", "no request line\n");
      return;
    case kteStatusRequest::Result::complete:
      // Takes the head out of the buffer. What may follow it is dropped in answer or by a later
      // call.
      socket->read(request.headBytes);
      respond(socket, request);
      return;
  }
}

void kteStatusServer::respond(QTcpSocket* socket, const kteStatusRequest& request) {
  // Exact match, so HEAD is refused as well.
  if (request.method != "GET") {
    answer(socket, "405 Method Not Allowed", "text/plain", "only GET is answered\n");
    return;
  }
  const QByteArray& path = request.path;
  if (path == "/status") {
    if (extra) {
      // The JSON is parsed again to put one more key at the top level. If the extra source returns
      // something that is no JSON object, "nats" becomes an empty object and the rest stays whole.
      QJsonObject top = QJsonDocument::fromJson(json(source())).object();
      top["nats"] = QJsonDocument::fromJson(extra(true)).object();
      answer(socket, "200 OK", "application/json", QJsonDocument(top).toJson(QJsonDocument::Indented));
    } else {
      answer(socket, "200 OK", "application/json", json(source()));
    }
    return;
  }
  if (path == "/metrics") {
    // The extra text is appended as it is, so it must be complete lines of the same format, with
    // family names not used in metrics.
    answer(socket, "200 OK", "text/plain; version=0.0.4; charset=utf-8",
           metrics(source(), counterSource ? counterSource() : kteOutputCounters()) +
               (extra ? extra(false) : QByteArray()));
    return;
  }
  if (path == "/" || path == "/index.html") {
    answer(socket, "200 OK", "text/html; charset=utf-8", kteStatusPage::page());
    return;
  }
  if (path.startsWith("/api/")) {
    // Sources holds references, so the list and counters are kept in locals that outlive the calls
    // below.
    const QList<kteStreamStatus::Snapshot> streams = source();
    const kteOutputCounters counters = counterSource ? counterSource() : kteOutputCounters();
    const kteStatusPage::Sources in{streams, counters, history, kteClock::nowMs()};
    QByteArray body;
    if (path == "/api/summary") {
      body = kteStatusPage::summary(in);
    } else if (path == "/api/streams") {
      body = kteStatusPage::streams(in, request);
    } else if (path == "/api/history") {
      body = kteStatusPage::history(in, request);
    }
    // An empty body means an unknown path under /api/ or a history request without a usable
    // position. Both fall through to the 404.
    if (!body.isEmpty()) {
      answer(socket, "200 OK", "application/json", body);
      return;
    }
  }
  answer(socket, "404 Not Found", "text/plain", "not found; try /, /status or /metrics\n");
}

void kteStatusServer::answer(QTcpSocket* socket, const QByteArray& status, const QByteArray& contentType,
                             const QByteArray& body) {
  if (Client* client = find(socket)) {
    // Set before anything is written: it stops the head's time limit from aborting the answer,
    // makes later input be discarded, and puts the client behind the silent ones when makeRoom
    // looks for a place.
    client->answered = true;
  }
  // Taking the answer has a limit of its own: a reader too slow for it gives its place back.
  QTimer::singleShot(answerTimeLimitMs, socket, [this, socket] {
    socket->abort();
    forget(socket);
  });
  QByteArray reply = "HTTP/1.0 " + status + "\r\n";
  reply += "Content-Type: " + contentType + "\r\n";
  // Counts bytes, not characters, as the body is already encoded.
  reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  reply += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  reply += body;
  socket->write(reply);
  // Closing waits for the pending bytes; the disconnected signal then calls forget. Should that
  // happen within this call, the socket still exists for the next line, because forget only
  // schedules its deletion.
  socket->disconnectFromHost();  // once the answer is out
  socket->readAll();
}

// Can be reached from the disconnected signal and from both time limits. The first call removes
// the entry, later ones find nothing, so deletion is scheduled once.
void kteStatusServer::forget(QTcpSocket* socket) {
  for (qsizetype i = 0; i < clients.size(); ++i) {
    if (clients[i].socket == socket) {
      clients.removeAt(i);
      socket->disconnect(this);
      // Not deleted directly, since this often runs inside a signal of the same socket.
      socket->deleteLater();
      return;
    }
  }
}

QByteArray kteStatusServer::json(const QList<kteStreamStatus::Snapshot>& streams) {
  QJsonArray list;
  QDateTime taken;
  for (const kteStreamStatus::Snapshot& s : streams) {
    // The last snapshot's time ends up as the time of the whole answer. Without streams it stays
    // invalid and the clock is asked instead.
    taken = s.taken;
    QJsonObject o;
    o["station"] = text(s.staID);
    o["mountpoint"] = s.mountPoint;
    o["format"] = text(s.format);
    o["entry"] = s.entryIndex;
    o["state"] = kteStreamStatus::Snapshot::stateName(s.state);
    o["stateText"] = s.stateText();
    // Shown only while waiting, so that seconds left from an earlier wait cannot be taken for a
    // running countdown. The reason below is tied to its two states in the same way.
    o["retryInSeconds"] = s.state == State::waiting ? QJsonValue(s.waitSeconds) : QJsonValue(QJsonValue::Null);
    o["reason"] = s.state == State::failed || s.state == State::waitingForResources ? QJsonValue(text(s.reason))
                                                                                    : QJsonValue(QJsonValue::Null);
    o["lastMessage"] = text(s.lastMessage);
    o["bytes"] = double(s.bytes);
    o["bytesPerSecond"] = rounded(s.bytesPerSecond);
    o["records"] = double(s.records);
    QJsonObject types;
    for (auto it = s.messageTypes.cbegin(); it != s.messageTypes.cend(); ++it) {
      // JSON keys are text, so the message number is written as a string.
      types[QString::number(it.key())] = double(it.value());
    }
    o["messageTypes"] = types;
    QJsonObject ephemerides;  // new broadcast ephemeris sets by system letter
    for (auto it = s.ephemerides.cbegin(); it != s.ephemerides.cend(); ++it) {
      ephemerides[QString(QLatin1Char(it.key()))] = double(it.value());
    }
    o["ephemerides"] = ephemerides;
    o["lastData"] = timeOrNull(s.lastData);
    // Measured against the moment of the snapshot and not the present, so it agrees with the
    // stream's other values: data 1500 ms before it gives 1.5.
    o["secondsSinceLastData"] =
        s.lastData.isValid() ? QJsonValue(s.lastData.msecsTo(s.taken) / 1000.0) : QJsonValue(QJsonValue::Null);
    o["latencySeconds"] = s.hasLatency ? QJsonValue(rounded(s.latencySeconds)) : QJsonValue(QJsonValue::Null);
    o["reconnections"] = s.reconnections;
    o["satellites"] = s.satellites;
    o["systems"] = text(s.systems);
    list.append(o);
  }
  QJsonObject top;
  top["time"] = timeOrNull(taken.isValid() ? taken : kteClock::nowUtc());
  top["streams"] = list;
  return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

// Writes the program-wide families first, then those with a sample per stream. Counters are given
// as running totals since rates are left to the reader of the metrics.
QByteArray kteStatusServer::metrics(const QList<kteStreamStatus::Snapshot>& streams, const kteOutputCounters& c) {
  using Snap = kteStreamStatus::Snapshot;
  QByteArray out;
  out +=
      "# HELP kte_build_info The program's version and toolkit; always 1.\n# TYPE kte_build_info gauge\n"
      "kte_build_info{version=\"" +
      labelValue(kteApp::kteVersion()) + "\",qt=\"" + labelValue(qVersion()) + "\"} 1\n";
  // Header and sample of a family that has a single value and no labels.
  const auto single = [&out](const char* name, const char* type, const char* help, double value) {
    out += QByteArray("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" + name + " " +
           number(value) + "\n";
  };
  single("kte_epochs_released_total", "counter", "Epochs the synchroniser handed to its outputs.",
         double(c.epochsReleased));
  single("kte_records_dropped_late_total", "counter",
         "Records that came after their epoch was released, left out of the synchronised output.",
         double(c.recordsDroppedLate));
  single("kte_ascii_lines_written_total", "counter", "Observation lines written to the ASCII file.",
         double(c.asciiLinesWritten));
  single("kte_ascii_output_failing", "gauge",
         "1 while the ASCII file cannot be written (a full disk, a lost directory), else 0.", c.asciiFailing ? 1 : 0);
  single("kte_binary_clients", "gauge", "Clients connected to the binary output now.", c.binaryClients);
  single("kte_rinex_files_closed_total", "counter", "RINEX files written and closed.",
         double(kteRinexCounters::filesClosed()));
  single("kte_rinex_script_failures_total", "counter", "RINEX script runs that could not be started.",
         double(kteRinexCounters::scriptRunsFailed()));
  single("kte_rinex_files_open", "gauge", "RINEX files holding a descriptor now (at most rnxOpenFiles).",
         kteRinexFilePool::instance().openFiles());
  single("kte_rinex_files_reopened_total", "counter",
         "RINEX files opened again to append after the bound of open files had closed them.",
         double(kteRinexCounters::filesReopened()));
  out += "# HELP kte_streams Streams configured and usable.\n# TYPE kte_streams gauge\nkte_streams " +
         QByteArray::number(streams.size()) + "\n";
  family(out, "kte_stream_state", "gauge", "1 for the state the stream is in, 0 for the others.", streams,
         [](QByteArray& o, const Snap& s, const QByteArray& name) {
           // Each stream gets a line for every state, so a state it has left drops to 0 instead of
           // vanishing: a streaming one has 1 on that line and 0 on the other six.
           for (State state : allStates) {
             o += name + "{" + labels(s) + ",state=\"" + Snap::stateName(state) + "\"} " +
                  (s.state == state ? "1" : "0") + "\n";
           }
         });
  family(out, "kte_stream_received_bytes_total", "counter", "Bytes received from the caster.", streams,
         [](QByteArray& o, const Snap& s, const QByteArray& name) {
           // Written as an integer and not through number, so that large counts keep all their
           // digits.
           o += name + "{" + labels(s) + "} " + QByteArray::number(s.bytes) + "\n";
         });
  family(out, "kte_stream_records_total", "counter", "Records handed on to the outputs.", streams,
         [](QByteArray& o, const Snap& s, const QByteArray& name) {
           o += name + "{" + labels(s) + "} " + QByteArray::number(s.records) + "\n";
         });
  family(out, "kte_stream_reconnections_total", "counter", "Connection attempts after the first.", streams,
         [](QByteArray& o, const Snap& s, const QByteArray& name) {
           o += name + "{" + labels(s) + "} " + QByteArray::number(s.reconnections) + "\n";
         });
  // A stream that never delivered counts from the start of the program, so that a rule on the
  // age of the latest data sees it as well.
  family(out, "kte_stream_last_data_timestamp_seconds", "gauge",
         "Arrival of the latest data, Unix time; the program's start for a stream without any.", streams,
         [](QByteArray& o, const Snap& s, const QByteArray& name) {
           const qint64 ms = s.lastData.isValid() ? s.lastData.toMSecsSinceEpoch() : processStartMs;
           o += name + "{" + labels(s) + "} " + number(double(ms) / 1000.0) + "\n";
         });
  family(out, "kte_stream_latency_seconds", "gauge",
         "Arrival time minus epoch time, median of the last minute's epochs.", streams,
         [](QByteArray& o, const Snap& s, const QByteArray& name) {
           // Without a known latency the stream has no line at all, as a 0 would read as a perfect
           // one.
           if (s.hasLatency) {
             o += name + "{" + labels(s) + "} " + number(s.latencySeconds) + "\n";
           }
         });
  family(out, "kte_stream_messages_total", "counter", "Frames received by message number.", streams,
         [](QByteArray& o, const Snap& s, const QByteArray& name) {
           // One line per message number seen. A stream without any adds nothing here.
           for (auto it = s.messageTypes.cbegin(); it != s.messageTypes.cend(); ++it) {
             o += name + "{" + labels(s) + ",type=\"" + QByteArray::number(it.key()) + "\"} " +
                  QByteArray::number(it.value()) + "\n";
           }
         });
  family(out, "kte_stream_ephemerides_total", "counter", "New broadcast ephemeris sets by satellite system.", streams,
         [](QByteArray& o, const Snap& s, const QByteArray& name) {
           for (auto it = s.ephemerides.cbegin(); it != s.ephemerides.cend(); ++it) {
             // The key is a single character, made into a one-byte array so that it is written as
             // a letter and not as its code.
             o += name + "{" + labels(s) + ",system=\"" + QByteArray(1, it.key()) + "\"} " +
                  QByteArray::number(it.value()) + "\n";
           }
         });
  return out;
}
