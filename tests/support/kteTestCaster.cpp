/*
 * Plays scripted replies to loopback clients from a thread of its own. A connection goes through
 * accept, onRead until the header is complete, start and pump, and ends in finish, which frees its
 * Conn. Replies, counters and records are shared with the test's thread under the mutex; sockets
 * and the connection list belong to the caster's thread, so the public methods reach them by
 * blocking queued calls. Those calls would deadlock if made from the caster's own thread.
 */
#include "kteTestCaster.h"

#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <algorithm>

kteTestCasterReply kteTestCasterReply::stream(const QByteArray& data, int chunkBytes, int intervalMs, bool repeat) {
  kteTestCasterReply r;
  r.head = "ICY 200 OK\r\n";
  r.body = data;
  r.chunkBytes = chunkBytes;
  r.intervalMs = intervalMs;
  r.repeat = repeat;
  return r;
}

kteTestCasterReply kteTestCasterReply::answer(const QByteArray& text, bool closeAtEnd) {
  kteTestCasterReply r;
  r.head = text;
  r.closeAtEnd = closeAtEnd;
  return r;
}

// Empty head and body with closeAtEnd false: start has nothing to send and the connection stays
// open. A path without any reply is closed instead.
kteTestCasterReply kteTestCasterReply::silence() { return kteTestCasterReply{}; }

QByteArray kteTestCasterReply::sourceTable(const QByteArray& records) {
  // The end line is part of the table, so Content-Length counts its 16 bytes too.
  const QByteArray table = records + "ENDSOURCETABLE\r\n";
  return "SOURCETABLE 200 OK\r\nServer: NTRIP Test Caster\r\nContent-Type: text/plain\r\nContent-Length: " +
         QByteArray::number(table.size()) + "\r\n\r\n" + table;
}

kteTestCasterReply kteTestCasterReply::httpStatus(int code, const QByteArray& reason, const QByteArray& headers) {
  return answer("HTTP/1.1 " + QByteArray::number(code) + " " + reason + "\r\nServer: NTRIP Test Caster\r\n" + headers +
                "Content-Length: 0\r\n\r\n");
}

QByteArray kteTestCasterReply::ntrip2Head(const QByteArray& contentType) {
  return "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nServer: NTRIP Test Caster\r\nContent-Type: " + contentType +
         "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
}

// 25 bytes with chunkSize 10 give the size lines "A", "a;name="value"" and "5". chunkSize must be
// positive, as it is the loop's step. Without zeroChunk the body simply stops after the last
// chunk.
QByteArray kteTestCasterReply::chunked(const QByteArray& data, int chunkSize, bool zeroChunk) {
  QByteArray wire;
  int n = 0;
  for (qsizetype at = 0; at < data.size(); at += chunkSize, ++n) {
    const QByteArray chunk = data.mid(at, chunkSize);
    // Upper and lower case hex digits, and a chunk-extension on every other size line.
    QByteArray size = QByteArray::number(chunk.size(), 16);
    wire += (n % 2 == 0 ? size.toUpper() : size + ";name=\"value\"") + "\r\n" + chunk + "\r\n";
  }
  if (zeroChunk) {
    wire += "0\r\nX-Trailer: yes\r\n\r\n";
  }
  return wire;
}

kteTestCasterReply kteTestCasterReply::ntrip2(const QByteArray& data, int chunkSize, bool zeroChunk, int pieceBytes,
                                              int intervalMs) {
  kteTestCasterReply r;
  r.head = ntrip2Head();
  r.body = chunked(data, chunkSize, zeroChunk);
  r.chunkBytes = pieceBytes;
  r.intervalMs = intervalMs;
  // The connection stays open after the body, so a client has to recognise the end by the zero
  // chunk.
  r.closeAtEnd = false;
  return r;
}

namespace {
constexpr int maxRecordedBytes = 64 * 1024;
constexpr qint64 maxQueuedBytes = 256 * 1024;

QByteArray pathOf(const QByteArray& target) {
  QByteArray path = target;
  if (path.startsWith("http://")) {
    // The search starts behind the seven characters of the scheme, so its own slashes are not
    // taken for the path. A target with no path becomes "/".
    const int slash = int(path.indexOf('/', 7));
    path = slash < 0 ? QByteArray() : path.mid(slash);
  }
  return path.isEmpty() ? QByteArray("/") : path;
}
}  // namespace

// A listening socket whose connections speak TLS once a certificate is set.
class kteTestCasterListener : public QTcpServer {
 public:
  QSslCertificate certificate;
  QSslKey key;

 protected:
  // The certificate is looked at per connection, so setTls affects new connections and leaves open
  // ones as they are.
  void incomingConnection(qintptr descriptor) override {
    if (certificate.isNull()) {
      QTcpServer::incomingConnection(descriptor);
      return;
    }
    auto* s = new QSslSocket(this);
    if (!s->setSocketDescriptor(descriptor)) {
      delete s;
      return;
    }
    s->setLocalCertificate(certificate);
    s->setPrivateKey(key);
    s->setPeerVerifyMode(QSslSocket::VerifyNone);
    // The socket is queued before the handshake is done; its readyRead later delivers decrypted
    // bytes, so the server treats it like a plain one.
    addPendingConnection(s);
    s->startServerEncryption();
  }
};

// Lives in the caster's thread; everything shared with the test's thread is under `mutex`.
class kteTestCaster::Server : public QObject {
 public:
  struct Conn {
    QTcpSocket* socket = nullptr;
    int index = 0;  // into records
    bool answered = false;
    kteTestCasterReply reply;
    // Bytes of the body already given to the socket in the current pass.
    qsizetype pos = 0;
    QTimer* timer = nullptr;
    bool done = false;
  };

  kteTestCasterListener server;
  quint16 port = 0;
  // Used in the caster's thread only, hence outside the mutex.
  QList<Conn*> conns;

  mutable QMutex mutex;
  QHash<QByteArray, QList<kteTestCasterReply>> replies;
  // Counts connections whose request header was complete, whereas records gets an entry as soon as
  // a socket is accepted. The two connectionCount methods can therefore differ.
  QHash<QByteArray, int> perPath;
  kteTestCasterReply defaultReply = kteTestCasterReply::answer("");
  bool hasDefault = false;
  QList<Request> records;

  Server() {
    connect(&server, &QTcpServer::newConnection, this, [this] {
      // One signal may stand for several waiting connections, so the queue is drained.
      while (QTcpSocket* s = server.nextPendingConnection()) {
        accept(s);
      }
    });
  }

  ~Server() override {
    for (Conn* c : conns) {
      c->socket->abort();
      delete c->socket;
      delete c;
    }
  }

  bool listen(quint16 p) {
    server.setMaxPendingConnections(1000);
    if (!server.listen(QHostAddress::LocalHost, p)) {
      return false;
    }
    port = server.serverPort();
    return true;
  }

  void accept(QTcpSocket* s) {
    auto* c = new Conn;
    c->socket = s;
    {
      QMutexLocker lock(&mutex);
      // Records are only ever appended, so the index stays valid after the connection is gone.
      c->index = int(records.size());
      records.append(Request{});
    }
    conns.append(c);
    connect(s, &QTcpSocket::readyRead, this, [this, c] { onRead(c); });
    connect(s, &QTcpSocket::bytesWritten, this, [this, c] {
      // Paced replies advance by their timer alone; going on here as well would send pieces early.
      if (c->reply.intervalMs == 0) {
        pump(c);
      }
    });
    connect(s, &QTcpSocket::disconnected, this, [this, c] { finish(c); });
  }

  // May be called twice for one connection: dropAll's abort emits disconnected, which gets here
  // first. The second call only compares the pointer with the list and returns. Afterwards c is
  // dangling, so callers must not touch it.
  void finish(Conn* c) {
    if (!conns.contains(c)) {
      return;
    }
    conns.removeAll(c);
    if (c->timer) {
      c->timer->stop();
    }
    // The lambdas hold c, so they are cut off before it is deleted. The socket itself goes later
    // because this may be running inside one of its signals.
    c->socket->disconnect(this);
    c->socket->deleteLater();
    if (c->timer) {
      c->timer->deleteLater();
    }
    delete c;
  }

  void onRead(Conn* c) {
    const QByteArray in = c->socket->readAll();
    QByteArray all;
    {
      QMutexLocker lock(&mutex);
      Request& r = records[c->index];
      r.bytes += in.left(std::max<qsizetype>(0, maxRecordedBytes - r.bytes.size()));
      all = r.bytes;
    }
    // A header may arrive in several reads, so the search covers all recorded bytes; it has to end
    // within the first 64 KiB. Bytes sent after the answer are still recorded above.
    if (c->answered || !all.contains("\r\n\r\n")) {
      return;
    }
    c->answered = true;
    const QList<QByteArray> parts = all.left(all.indexOf("\r\n")).split(' ');
    const QByteArray path = pathOf(parts.size() > 1 ? parts[1] : QByteArray());
    bool found = false;
    {
      QMutexLocker lock(&mutex);
      records[c->index].path = path;
      // n is the count before this connection. With two replies the third connection has n = 2 and
      // gets index min(2, 1) = 1, the last one.
      const int n = perPath.value(path, 0);
      perPath[path] = n + 1;
      const auto it = replies.constFind(path);
      // An empty list counts as no replies and falls through to the default.
      if (it != replies.constEnd() && !it->isEmpty()) {
        c->reply = it->at(std::min<qsizetype>(n, it->size() - 1));
        found = true;
      } else if (hasDefault) {
        c->reply = defaultReply;
        found = true;
      }
    }
    if (!found) {
      c->socket->disconnectFromHost();
      return;
    }
    if (c->reply.delayMs > 0) {
      QPointer<QTcpSocket> guard(c->socket);
      QTimer::singleShot(c->reply.delayMs, this, [this, c, guard] {
        // The client may have left during the delay and c been deleted. The list compares
        // addresses only, which a new Conn could reuse, so the guard also ties the check to the
        // original socket.
        if (guard && conns.contains(c)) {
          start(c);
        }
      });
    } else {
      start(c);
    }
  }

  void start(Conn* c) {
    c->socket->write(c->reply.head);
    if (c->reply.intervalMs > 0) {
      c->timer = new QTimer;
      connect(c->timer, &QTimer::timeout, this, [this, c] { pump(c); });
      c->timer->start(c->reply.intervalMs);
    }
    // The first piece goes out right behind the head, without waiting for a tick.
    pump(c);
  }

  // Sends the next piece (paced) or as much as the client takes (unpaced).
  void pump(Conn* c) {
    if (c->done || !c->answered || c->socket->state() != QAbstractSocket::ConnectedState) {
      return;
    }
    const kteTestCasterReply& r = c->reply;
    do {
      if (c->pos >= r.body.size()) {
        // Without the test for an empty body, an unpaced repeat would loop here forever.
        if (r.repeat && !r.body.isEmpty()) {
          c->pos = 0;
        } else {
          c->done = true;
          if (c->timer) {
            c->timer->stop();
          }
          if (r.closeAtEnd) {
            // Queued bytes are still sent before the close, unlike with abort. The disconnected
            // signal may come at once and delete c, so nothing may use c or r after this.
            c->socket->disconnectFromHost();
          }
          return;
        }
      }
      // Also what ends the loop for an endless unpaced stream. The test precedes the write, so one
      // piece can exceed the limit: with chunkBytes 0 the whole body is queued in one go.
      if (c->socket->bytesToWrite() > maxQueuedBytes) {
        return;  // the client does not keep up; the next bytesWritten or tick goes on
      }
      // A piece never runs past the end of the body: 25 bytes in pieces of 10 go out as 10, 10 and
      // 5, also when repeating.
      const qsizetype n =
          r.chunkBytes > 0 ? std::min<qsizetype>(r.chunkBytes, r.body.size() - c->pos) : r.body.size() - c->pos;
      c->socket->write(r.body.constData() + c->pos, n);
      c->pos += n;
    } while (r.intervalMs == 0);
  }

  void dropAll() {
    // Iterates over a copy because finish removes entries from conns.
    const QList<Conn*> all = conns;
    for (Conn* c : all) {
      c->socket->abort();
      finish(c);
    }
  }
};

kteTestCaster::kteTestCaster() {
  thread.setObjectName("kteTestCaster");
  thread.start();
  server = new Server;
  server->moveToThread(&thread);
  // The listener is a member without a parent, so moving the Server does not take it along.
  server->server.moveToThread(&thread);
  QMetaObject::invokeMethod(
      server, [this] { server->listen(0); }, Qt::BlockingQueuedConnection);
  // The blocking call has returned, so port is set; it is kept for resumeListening.
  listenPort = server->port;
}

kteTestCaster::~kteTestCaster() {
  // The server goes in its own thread: the thread's end runs its deferred deletion.
  QMetaObject::invokeMethod(
      server,
      [this] {
        server->server.close();
        server->dropAll();
        server->deleteLater();
      },
      Qt::BlockingQueuedConnection);
  thread.quit();
  thread.wait();
}

QString kteTestCaster::entryUrl(const QString& mount, const QString& user, const QString& password) const {
  // Credentials are left out only if both are empty; with one of them the colon and "@" stay.
  const QString auth = user.isEmpty() && password.isEmpty() ? QString() : user + ":" + password + "@";
  return "//" + auth + host() + ":" + QString::number(port()) + "/" + mount;
}

QString kteTestCaster::entry(const QString& mount, const QString& format, const QString& lat, const QString& lon,
                             const QString& nmea) const {
  return entryUrl(mount) + " " + format + " " + lat + " " + lon + " " + nmea;
}

void kteTestCaster::setReplies(const QByteArray& path, const QList<kteTestCasterReply>& replies) {
  QMutexLocker lock(&server->mutex);
  // The path's connection count is not reset: after two connections, a new list of two starts with
  // its last reply.
  server->replies[path] = replies;
}

void kteTestCaster::setDefaultReply(const kteTestCasterReply& reply) {
  QMutexLocker lock(&server->mutex);
  server->defaultReply = reply;
  server->hasDefault = true;
}

QList<kteTestCaster::Request> kteTestCaster::requests() const {
  QMutexLocker lock(&server->mutex);
  return server->records;
}

int kteTestCaster::connectionCount() const {
  QMutexLocker lock(&server->mutex);
  return int(server->records.size());
}

int kteTestCaster::connectionCount(const QByteArray& path) const {
  QMutexLocker lock(&server->mutex);
  return server->perPath.value(path, 0);
}

int kteTestCaster::openConnections() const {
  int n = 0;
  // Capturing n by reference works because the call blocks until the lambda has run.
  QMetaObject::invokeMethod(
      server, [&] { n = int(server->conns.size()); }, Qt::BlockingQueuedConnection);
  return n;
}

bool kteTestCaster::waitFor(const std::function<bool()>& pred, int ms) { return QTest::qWaitFor(pred, ms); }

bool kteTestCaster::waitForConnections(int n, int ms) const {
  return waitFor([&] { return connectionCount() >= n; }, ms);
}

bool kteTestCaster::waitForConnections(const QByteArray& path, int n, int ms) const {
  return waitFor([&] { return connectionCount(path) >= n; }, ms);
}

void kteTestCaster::setTls(const QString& certificateFile, const QString& keyFile) {
  QFile cert(certificateFile);
  QFile key(keyFile);
  cert.open(QIODevice::ReadOnly);
  key.open(QIODevice::ReadOnly);
  const QByteArray certPem = cert.readAll();
  const QByteArray keyPem = key.readAll();
  QMetaObject::invokeMethod(
      server,
      [&] {
        server->server.certificate = QSslCertificate(certPem, QSsl::Pem);
        server->server.key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
        // The key type is not known beforehand, so RSA is tried when the file does not parse as an
        // elliptic-curve key.
        if (server->server.key.isNull()) {
          server->server.key = QSslKey(keyPem, QSsl::Rsa, QSsl::Pem);
        }
      },
      Qt::BlockingQueuedConnection);
}

void kteTestCaster::dropConnections() {
  QMetaObject::invokeMethod(
      server, [this] { server->dropAll(); }, Qt::BlockingQueuedConnection);
}

void kteTestCaster::stopListening() {
  QMetaObject::invokeMethod(
      server,
      [this] {
        // Closing the listener first means a dropped client that reconnects at once is refused.
        server->server.close();
        server->dropAll();
      },
      Qt::BlockingQueuedConnection);
}

bool kteTestCaster::resumeListening() {
  bool ok = false;
  QMetaObject::invokeMethod(
      server, [&] { ok = server->listen(listenPort); }, Qt::BlockingQueuedConnection);
  return ok;
}
