#include "kteCasterConnection.h"

#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>

#include "kteNtripRequest.h"
#include "kteStop.h"

namespace {

QByteArray seconds(int ms) { return kteCasterFailure::seconds(ms); }

// The system's certificate authorities, read once: a trusted file is added to them, never put in
// their place.
const QList<QSslCertificate>& systemAuthorities() {
  static const QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
  return authorities;
}

// The first bytes of the answers an NTRIP 1.0 caster may have behind a proxy's "200 OK" header.
const QByteArray nestedMarkers[] = {"ICY 200 OK", "SOURCETABLE 200 OK", "HTTP/1."};

}  // namespace

kteCasterConnection::kteCasterConnection(int timeOutMs) : timeOut(timeOutMs) {}

kteCasterConnection::~kteCasterConnection() {
  if (socket) {
    socket->abort();
  }
}

QByteArray kteCasterConnection::casterName() const { return kteNtripRequest::hostAndPort(host, port); }

QTcpSocket* kteCasterConnection::releaseSocket() { return socket.release(); }

bool kteCasterConnection::fail(Failure failure, const QByteArray& text) {
  why = failure;
  whyText = text;
  return false;
}

bool kteCasterConnection::open(const QString& casterHost, int casterPort, const kteCasterLink& casterLink) {
  host = casterHost;
  port = casterPort;
  link = casterLink;
  if (link.tls) {
    if (!QSslSocket::supportsSsl()) {
      return fail(Failure::tls, "TLS error with " + casterName() + ": TLS is not available on this system");
    }
    socket = std::make_unique<QSslSocket>();
  } else {
    socket = std::make_unique<QTcpSocket>();
  }
  // The proxy setting is ours to apply; the toolkit must not add one of its own.
  socket->setProxy(QNetworkProxy::NoProxy);
  // No answer and no stream piece can grow the socket's buffer past this.
  socket->setReadBufferSize(readChunkBytes);
  const QByteArray where =
      link.proxy.isSet() ? "proxy " + kteNtripRequest::hostAndPort(link.proxy.host, link.proxy.port) : casterName();
  if (link.proxy.isSet()) {
    socket->connectToHost(link.proxy.host, quint16(link.proxy.port));
  } else {
    socket->connectToHost(host, quint16(port));
  }
  if (!kteStop::waitForConnected(*socket, timeOut)) {
    return failConnect(where);
  }
  if (!link.tls) {
    return true;
  }
  if (link.proxy.isSet() && !openTunnel()) {
    return false;
  }
  return startTls();
}

bool kteCasterConnection::failConnect(const QByteArray& where) {
  const QAbstractSocket::SocketError error = socket->error();
  const QString detail = socket->errorString();
  socket->abort();
  if (kteStop::requested()) {
    return fail(Failure::stopped, "stopped");
  }
  return fail(
      kteCasterFailure::notConnected(error, detail, where, link.proxy.isSet() ? link.proxy.host : host, timeOut));
}

// CONNECT host:port through the proxy; its answer is read like a caster's header.
bool kteCasterConnection::openTunnel() {
  const QByteArray proxyName = kteNtripRequest::hostAndPort(link.proxy.host, link.proxy.port);
  if (!send(kteNtripRequest::tunnel(host, quint16(port)))) {
    return false;
  }
  kteCasterAnswer answer;
  const QDeadlineTimer deadline(timeOut);
  QByteArray line;
  if (readLine(false, line, maxLineBytes, timeOut, deadline) == Line::none) {
    if (why == Failure::stopped) {
      return false;
    }
    return fail(kteCasterFailure::tunnelUnanswered(proxyName, casterName()));
  }
  answer.takeStatusLine(line);
  for (int n = 0;; ++n) {
    QByteArray header;
    if (n >= maxHeaderLines || readLine(false, header, maxLineBytes, timeOut, deadline) != Line::complete) {
      if (why == Failure::stopped) {
        return false;
      }
      return fail(kteCasterFailure::tunnelRefused(proxyName, casterName(), answer.firstLine));
    }
    if (header.trimmed().isEmpty()) {
      break;
    }
  }
  if (answer.status < 200 || answer.status >= 300 || !answer.firstLine.startsWith("HTTP/")) {
    return fail(kteCasterFailure::tunnelRefused(proxyName, casterName(), answer.firstLine));
  }
  return true;
}

// Certificate errors are never ignored: the system's authorities and the file the user trusts
// decide, and the connection ends with the errors named.
bool kteCasterConnection::prepareTls(QSslSocket& ssl, const kteCasterLink& link, const QString& host,
                                     const QByteArray& casterName, kteCasterFailure& failure) {
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  if (!link.trustedCertificates.isEmpty()) {
    const QList<QSslCertificate> trusted = QSslCertificate::fromPath(link.trustedCertificates, QSsl::Pem);
    if (trusted.isEmpty()) {
      failure = {Failure::certificate, "TLS error with " + casterName +
                                           ": no certificate in the trusted certificate file " +
                                           link.trustedCertificates.toUtf8()};
      return false;
    }
    config.setCaCertificates(systemAuthorities() + trusted);
  }
  config.setPeerVerifyMode(QSslSocket::VerifyPeer);
  ssl.setSslConfiguration(config);
  // The name the certificate must carry, and the name the caster is asked for (SNI), also
  // through a proxy's tunnel.
  ssl.setPeerVerifyName(host);
  return true;
}

kteCasterConnection::Line kteCasterConnection::takeLine(QByteArray& buffer, QByteArray& line, int maxBytes) {
  const qsizetype end = buffer.indexOf('\n');
  if (end >= 0 && end < maxBytes) {
    line = buffer.left(end + 1);
    buffer.remove(0, end + 1);
    return Line::complete;
  }
  if (buffer.size() >= maxBytes) {
    line = buffer.left(maxBytes);
    buffer.remove(0, maxBytes);
    return Line::cut;
  }
  return Line::none;
}

int kteCasterConnection::nestedAnswer(const QByteArray& bytes) {
  bool prefix = false;
  for (const QByteArray& marker : nestedMarkers) {
    if (bytes.startsWith(marker)) {
      return 1;
    }
    prefix = prefix || marker.startsWith(bytes);
  }
  return prefix ? 0 : -1;
}

bool kteCasterConnection::startTls() {
  auto* ssl = static_cast<QSslSocket*>(socket.get());
  kteCasterFailure untrusted;
  if (!prepareTls(*ssl, link, host, casterName(), untrusted)) {
    socket->abort();
    return fail(untrusted);
  }
  ssl->startClientEncryption();
  if (kteStop::waitUntil(*ssl, timeOut, [ssl] { return ssl->isEncrypted(); })) {
    return true;
  }
  const kteCasterFailure failure =
      kteCasterFailure::handshake(*ssl, casterName(), ssl->state() != QAbstractSocket::UnconnectedState, timeOut);
  socket->abort();
  if (kteStop::requested()) {
    return fail(Failure::stopped, "stopped");
  }
  return fail(failure);
}

bool kteCasterConnection::send(const QByteArray& bytes) {
  socket->write(bytes);
  if (kteStop::waitForBytesWritten(*socket, timeOut)) {
    return true;
  }
  if (kteStop::requested()) {
    return fail(Failure::stopped, "stopped");
  }
  if (socket->state() != QAbstractSocket::ConnectedState) {
    return fail(Failure::closed, "connection closed by " + casterName() + " before the request was sent");
  }
  return fail(Failure::timedOut, "the request to " + casterName() + " was not sent within " + seconds(timeOut));
}

void kteCasterConnection::post(const QByteArray& bytes) {
  if (socket && socket->state() == QAbstractSocket::ConnectedState) {
    socket->write(bytes);
  }
}

// Moves what the socket has into `in` and, once the body has begun, from `in` into `body` with
// the transfer encoding undone. Nothing is taken while a full piece waits for its reader.
void kteCasterConnection::pull() {
  const qint64 available = socket->bytesAvailable();
  if (available > 0 && in.size() < readChunkBytes && body.size() < readChunkBytes) {
    // No more than the socket holds (a piece of a stream is a few hundred bytes, not the
    // megabyte a read may take at most), copied out of the socket's buffer: that keeps its
    // block for the next read, where taking the block itself (read(n) of all it holds) would
    // make the socket allocate a new one of 16 KiB for every piece.
    const qsizetype had = in.size();
    const qint64 wanted = std::min<qint64>(available, readChunkBytes - had);
    in.resize(had + qsizetype(wanted));
    const qint64 got = socket->read(in.data() + had, wanted);
    in.resize(had + qsizetype(std::max<qint64>(got, 0)));
  }
  if (!inBody || in.isEmpty()) {
    return;
  }
  framing.take(in, body);
}

bool kteCasterConnection::noMoreBytes() const {
  if (inBody && framing.over()) {
    return true;
  }
  return socket->state() != QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0 &&
         (inBody ? in.isEmpty() : true);
}

// Why no more bytes can come. A reset comes to the toolkit as a close, so both read "closed".
bool kteCasterConnection::failLost() {
  return fail(kteCasterFailure::lost(framing.decoder(), inBody && framing.ended(), socket->error(),
                                     socket->errorString(), casterName()));
}

kteCasterConnection::Line kteCasterConnection::readLine(bool fromBody, QByteArray& line, int maxBytes, int silenceMs,
                                                        const QDeadlineTimer& deadline) {
  line.clear();
  if (gaveUp) {
    return Line::none;
  }
  for (;;) {
    pull();
    QByteArray& buffer = fromBody ? body : in;
    const Line taken = takeLine(buffer, line, maxBytes);
    if (taken != Line::none) {
      return taken;
    }
    if (kteStop::requested()) {
      fail(Failure::stopped, "stopped");
      return Line::none;
    }
    if (fromBody ? noMoreBytes()
                 : (socket->state() != QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)) {
      if (!buffer.isEmpty()) {
        line = buffer;
        buffer.clear();
        return Line::unterminated;
      }
      if (fromBody) {
        failLost();
      } else {
        fail(Failure::closed, "connection closed by the caster");
      }
      return Line::none;
    }
    // Silence or the deadline: the bytes of a line never ended are the last ones taken.
    const auto silent = [&](const QByteArray& text) {
      fail(Failure::timedOut, text);
      if (buffer.isEmpty()) {
        return Line::none;
      }
      gaveUp = true;
      line = buffer;
      buffer.clear();
      return Line::unterminated;
    };
    if (deadline.hasExpired()) {
      return silent("no answer from " + casterName() + " within " + seconds(timeOut));
    }
    const qint64 before = buffer.size() + in.size() + socket->bytesAvailable();
    // A deadline without end (the dialog's fetch) leaves the silence as the only limit.
    const qint64 left = deadline.isForever() ? qint64(silenceMs) : deadline.remainingTime();
    const int wait = int(std::clamp<qint64>(left, 0, silenceMs));
    if (!kteStop::waitForReadyRead(*socket, wait)) {
      pull();
      const bool moved = buffer.size() + in.size() + socket->bytesAvailable() != before;
      const bool over = socket->state() != QAbstractSocket::ConnectedState;
      if (!moved && !over && !kteStop::requested()) {
        return silent("silent for " + seconds(wait));
      }
    }
  }
}

bool kteCasterConnection::readAnswer(kteCasterAnswer& answer) {
  answer = kteCasterAnswer{};
  return readHead(answer, QDeadlineTimer(timeOut), false);
}

bool kteCasterConnection::readHead(kteCasterAnswer& answer, const QDeadlineTimer& deadline, bool nested) {
  QByteArray first;
  // An interim answer ("HTTP/1.1 100 Continue" and its header) comes before the real one; HTTP
  // says to skip it. A few are allowed, all within the answer's one deadline.
  for (int interim = 0;; ++interim) {
    if (readLine(false, first, maxLineBytes, timeOut, deadline) == Line::none) {
      if (why == Failure::timedOut) {
        whyText = "no answer from " + casterName() + " within " + seconds(timeOut);
      } else if (why == Failure::closed) {
        whyText = "connection closed by the caster before its answer";
      }
      return false;
    }
    kteCasterAnswer status;
    status.takeStatusLine(first);
    if (interim >= maxInterimAnswers || !first.startsWith("HTTP/") || status.status < 100 || status.status >= 200) {
      break;
    }
    for (int n = 0;; ++n) {
      QByteArray header;
      if (n >= maxHeaderLines || readLine(false, header, maxLineBytes, timeOut, deadline) != Line::complete) {
        if (why == Failure::stopped) {
          return false;
        }
        // An interim answer whose header never ends is what the caster said.
        answer.firstLine = first;
        answer.lines = {first};
        answer.kind = kteCasterAnswer::Kind::unfinished;
        inBody = true;
        return true;
      }
      if (header.trimmed().isEmpty()) {
        break;
      }
    }
  }
  answer.firstLine = first;
  answer.lines = {first};
  // What follows an NTRIP 1.0 answer line is its body: the stream, or the table with its header.
  inBody = true;
  if (first.startsWith("ICY 200 OK")) {
    answer.kind = kteCasterAnswer::Kind::ok;
    return true;
  }
  if (first.contains("Unauthorized") && !first.startsWith("HTTP/")) {
    answer.kind = kteCasterAnswer::Kind::unauthorized;
    return true;
  }
  if (first.startsWith("SOURCETABLE 200 OK")) {
    answer.kind = kteCasterAnswer::Kind::sourceTable;
    return true;
  }
  if (!first.startsWith("HTTP/")) {
    answer.kind = kteCasterAnswer::Kind::notAnAnswer;
    return true;
  }

  inBody = false;
  answer.takeStatusLine(first);
  // An error's header holds nothing KTE needs, and a caster may send none: the status line
  // judges it. Success and redirection need their header (encoding, length, type, target).
  if (answer.status < 200 || answer.status >= 400) {
    answer.judgeHttp();
    inBody = true;
    return true;
  }
  bool ended = false;
  for (int n = 0; n < maxHeaderLines && !ended; ++n) {
    QByteArray header;
    if (readLine(false, header, maxLineBytes, timeOut, deadline) != Line::complete) {
      if (why == Failure::stopped) {
        return false;
      }
      break;
    }
    if (header.trimmed().isEmpty()) {
      answer.lines.append(header);
      ended = true;
    } else {
      answer.takeHeaderLine(header);
    }
  }
  answer.judgeHttp();
  if (!ended && answer.kind != kteCasterAnswer::Kind::redirect) {
    answer.kind = kteCasterAnswer::Kind::unfinished;
    return true;
  }

  // A plain "200 OK" with nothing of NTRIP 2.0 about it may be a proxy's header in front of an
  // NTRIP 1.0 caster's own answer: the first bytes of the body tell.
  if (!nested && answer.status == 200 && !answer.fromNtrip2Caster()) {
    for (;;) {
      pull();
      const int nestedAt = nestedAnswer(in);
      if (nestedAt > 0) {
        kteCasterAnswer inner;
        if (!readHead(inner, deadline, true)) {
          return false;
        }
        inner.viaProxy = true;
        answer = inner;
        return true;
      }
      if (nestedAt < 0 || kteStop::requested() || deadline.hasExpired() ||
          (socket->state() != QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)) {
        break;
      }
      kteStop::waitForReadyRead(*socket, int(std::max<qint64>(deadline.remainingTime(), 0)));
    }
    if (kteStop::requested()) {
      fail(Failure::stopped, "stopped");
      return false;
    }
  }

  framing.frame(answer);
  inBody = true;
  return true;
}

bool kteCasterConnection::waitForBody(int ms) {
  const QDeadlineTimer deadline(std::max(ms, 0));
  for (;;) {
    pull();
    if (!body.isEmpty()) {
      return true;
    }
    if (noMoreBytes()) {
      return failLost();
    }
    if (kteStop::requested()) {
      return fail(Failure::stopped, "stopped");
    }
    if (deadline.hasExpired()) {
      return fail(Failure::timedOut, "no data within " + seconds(ms));
    }
    const qint64 before = in.size() + socket->bytesAvailable();
    if (!kteStop::waitForReadyRead(*socket, int(std::max<qint64>(deadline.remainingTime(), 0)))) {
      // Outside a stream thread a socket error ends the toolkit's wait early; nothing new came.
      if (in.size() + socket->bytesAvailable() == before && socket->state() == QAbstractSocket::ConnectedState &&
          !deadline.hasExpired() && !kteStop::requested()) {
        return failLost();
      }
    }
  }
}

QByteArray kteCasterConnection::readBody(qint64 maxBytes) {
  pull();
  if (body.size() <= maxBytes) {
    return std::exchange(body, QByteArray());
  }
  const QByteArray piece = body.left(maxBytes);
  body.remove(0, maxBytes);
  return piece;
}

kteCasterConnection::Line kteCasterConnection::readBodyLine(QByteArray& line, int maxBytes, int silenceMs,
                                                            const QDeadlineTimer& deadline) {
  return readLine(true, line, maxBytes, silenceMs, deadline);
}
