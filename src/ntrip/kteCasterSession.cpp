#include "kteCasterSession.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>

#include "kteCasterConnection.h"
#include "kteNtripRequest.h"
#include "kteStreamWorker.h"

namespace {

constexpr int maxLineBytes = kteCasterConnection::maxLineBytes;
constexpr int maxHeaderLines = kteCasterConnection::maxHeaderLines;
constexpr int maxInterimAnswers = kteCasterConnection::maxInterimAnswers;
constexpr qint64 readChunkBytes = kteCasterConnection::readChunkBytes;
// What one read of an unbuffered socket asks for: more than a second of a busy stream.
constexpr qint64 unbufferedPiece = 16384;

}  // namespace

kteCasterSession::kteCasterSession(int timeOutMs, Listener& listener) : timeOut(timeOutMs), listener(listener) {}

kteCasterSession::~kteCasterSession() {
  if (socket) {
    socket->disconnect(this);
    socket->abort();
  }
}

QByteArray kteCasterSession::casterName() const { return kteNtripRequest::hostAndPort(host, port); }

void kteCasterSession::setDeadline(int ms) { deadlineMs = kteStreamWorker::now() + std::max(ms, 0); }

void kteCasterSession::open(const QString& casterHost, int casterPort, const kteCasterLink& casterLink,
                            const QByteArray& requestBytes) {
  host = casterHost;
  port = casterPort;
  link = casterLink;
  request = requestBytes;
  if (link.tls) {
    if (!QSslSocket::supportsSsl()) {
      failNow({Failure::tls, "TLS error with " + casterName() + ": TLS is not available on this system"});
      return;
    }
    socket = std::make_unique<QSslSocket>();
    connect(static_cast<QSslSocket*>(socket.get()), &QSslSocket::encrypted, this, &kteCasterSession::onEncrypted);
  } else {
    socket = std::make_unique<QTcpSocket>();
  }
  // The proxy setting is ours to apply; the toolkit must not add one of its own.
  socket->setProxy(QNetworkProxy::NoProxy);
  // No answer and no stream piece can grow the socket's buffer past this.
  socket->setReadBufferSize(readChunkBytes);
  connect(socket.get(), &QTcpSocket::connected, this, &kteCasterSession::onConnected);
  connect(socket.get(), &QTcpSocket::readyRead, this, &kteCasterSession::onReadyRead);
  connect(socket.get(), &QTcpSocket::disconnected, this, &kteCasterSession::onDisconnected);
  connect(socket.get(), &QTcpSocket::errorOccurred, this, &kteCasterSession::onError);
  step = Step::connecting;
  setDeadline(timeOut);
  // A plain socket is read straight from the system into the session's own bytes: no buffer of
  // the socket's own (16 KiB a stream, kept between reads) and one copy fewer. TLS needs its
  // buffer.
  unbuffered = !link.tls;
  const QIODevice::OpenMode mode = unbuffered ? QIODevice::ReadWrite | QIODevice::Unbuffered : QIODevice::ReadWrite;
  if (link.proxy.isSet()) {
    socket->connectToHost(link.proxy.host, quint16(link.proxy.port), mode);
  } else {
    socket->connectToHost(host, quint16(port), mode);
  }
}

void kteCasterSession::close() {
  step = Step::over;
  deadlineMs = -1;
  if (socket) {
    socket->disconnect(this);
    socket->abort();
  }
}

void kteCasterSession::post(const QByteArray& bytes) {
  if (socket && socket->state() == QAbstractSocket::ConnectedState) {
    socket->write(bytes);
  }
}

void kteCasterSession::failNow(const kteCasterFailure& failure) {
  why = failure;
  const bool afterAnswer = step == Step::body;
  step = Step::over;
  deadlineMs = -1;
  if (socket) {
    socket->disconnect(this);
    socket->abort();
  }
  if (afterAnswer) {
    listener.sessionLost();
  } else {
    listener.sessionFailed();
  }
}

void kteCasterSession::onConnected() {
  if (step != Step::connecting) {
    return;
  }
  if (!link.tls) {
    sendRequest();
  } else if (link.proxy.isSet()) {
    // CONNECT host:port through the proxy; its answer is read like a caster's header.
    step = Step::tunnel;
    head = Head::firstLine;
    setDeadline(timeOut);
    socket->write(kteNtripRequest::tunnel(host, quint16(port)));
  } else {
    startTls();
  }
}

// Certificate errors are never ignored: the system's authorities and the file the user trusts
// decide, and the connection ends with the errors named.
void kteCasterSession::startTls() {
  auto* ssl = static_cast<QSslSocket*>(socket.get());
  kteCasterFailure failure;
  if (!kteCasterConnection::prepareTls(*ssl, link, host, casterName(), failure)) {
    failNow(failure);
    return;
  }
  step = Step::handshake;
  setDeadline(timeOut);
  ssl->startClientEncryption();
}

void kteCasterSession::onEncrypted() {
  if (step == Step::handshake) {
    sendRequest();
  }
}

void kteCasterSession::sendRequest() {
  // The answer has one deadline of the time-out, from the request on.
  step = Step::answer;
  head = Head::firstLine;
  interim = 0;
  nested = false;
  answer = kteCasterAnswer{};
  setDeadline(timeOut);
  socket->write(request);
  // Bytes that came with the tunnel's answer or the handshake are the answer's first ones.
  if (!in.isEmpty() || socket->bytesAvailable() > 0) {
    advanceHead(false);
  }
}

void kteCasterSession::onError(QAbstractSocket::SocketError error) {
  switch (step) {
    case Step::connecting: {
      if (error == QAbstractSocket::SocketResourceError) {
        // No descriptor (or buffer) for the socket: the process is at its limit.
        failNow({Failure::descriptors, "no file descriptor free"});
        return;
      }
      const QByteArray where =
          link.proxy.isSet() ? "proxy " + kteNtripRequest::hostAndPort(link.proxy.host, link.proxy.port) : casterName();
      failNow(kteCasterFailure::notConnected(error, socket->errorString(), where,
                                             link.proxy.isSet() ? link.proxy.host : host, timeOut));
      return;
    }
    case Step::handshake:
      failNow(kteCasterFailure::handshake(*static_cast<QSslSocket*>(socket.get()), casterName(), false, timeOut));
      return;
    case Step::tunnel:
    case Step::answer:
    case Step::body:
      // A closed or reset connection: what it sent before is read first.
      onDisconnected();
      return;
    case Step::idle:
    case Step::over:
      return;
  }
}

void kteCasterSession::onDisconnected() {
  switch (step) {
    case Step::connecting:
    case Step::handshake:
      onError(socket->error());
      return;
    case Step::tunnel:
      pull();
      advanceTunnel(true);
      return;
    case Step::answer:
      pull();
      if (socket->bytesToWrite() > 0 && in.isEmpty()) {
        failNow({Failure::closed, "connection closed by " + casterName() + " before the request was sent"});
        return;
      }
      advanceHead(true);
      return;
    case Step::body:
      deliverBody();
      return;
    case Step::idle:
    case Step::over:
      return;
  }
}

void kteCasterSession::onReadyRead() {
  switch (step) {
    case Step::tunnel:
    case Step::answer:
      pull();
      // An unbuffered socket finds the end of the connection in the read itself.
      if (socket->state() != QAbstractSocket::ConnectedState) {
        onDisconnected();
      } else if (step == Step::tunnel) {
        advanceTunnel(false);
      } else {
        advanceHead(false);
      }
      return;
    case Step::body:
      deliverBody();
      return;
    default:
      return;
  }
}

void kteCasterSession::checkDeadline(qint64 now) {
  if (deadlineMs < 0 || now < deadlineMs) {
    return;
  }
  deadlineMs = -1;
  timedOut();
}

void kteCasterSession::timedOut() {
  switch (step) {
    case Step::connecting:
      failNow({Failure::timedOut,
               "no connection to " +
                   (link.proxy.isSet() ? "proxy " + kteNtripRequest::hostAndPort(link.proxy.host, link.proxy.port)
                                       : casterName()) +
                   " within " + kteCasterFailure::seconds(timeOut)});
      return;
    case Step::handshake:
      failNow(kteCasterFailure::handshake(*static_cast<QSslSocket*>(socket.get()), casterName(), true, timeOut));
      return;
    case Step::tunnel:
      expired = true;
      pull();
      advanceTunnel(true);
      return;
    case Step::answer:
      if (socket->bytesToWrite() > 0) {
        failNow({Failure::timedOut,
                 "the request to " + casterName() + " was not sent within " + kteCasterFailure::seconds(timeOut)});
        return;
      }
      expired = true;
      pull();
      advanceHead(true);
      return;
    default:
      return;
  }
}

void kteCasterSession::pull() {
  if (unbuffered) {
    // Read until the system has no more (or the piece is full). The end of the connection comes
    // as a failed read, which leaves the socket unconnected without a signal: callers look at its
    // state afterwards.
    while (in.size() < readChunkBytes && socket->state() == QAbstractSocket::ConnectedState) {
      const qsizetype had = in.size();
      const qint64 room = std::min<qint64>(readChunkBytes - had, unbufferedPiece);
      in.resize(had + qsizetype(room));
      const qint64 got = socket->read(in.data() + had, room);
      in.resize(had + qsizetype(std::max<qint64>(got, 0)));
      if (got < room) {
        break;
      }
    }
    return;
  }
  const qint64 available = socket->bytesAvailable();
  if (available > 0 && in.size() < readChunkBytes) {
    // No more than the socket holds, copied out of its buffer: that keeps its block for the next
    // read, where taking the block itself would make the socket allocate one for every piece.
    const qsizetype had = in.size();
    const qint64 wanted = std::min<qint64>(available, readChunkBytes - had);
    in.resize(had + qsizetype(wanted));
    const qint64 got = socket->read(in.data() + had, wanted);
    in.resize(had + qsizetype(std::max<qint64>(got, 0)));
  }
}

// One line of the answer from `in`: complete, cut at the bound, or, once no more bytes will
// come, what is left without its end.
kteCasterSession::Line kteCasterSession::takeLine(QByteArray& line, bool final) {
  line.clear();
  switch (kteCasterConnection::takeLine(in, line, maxLineBytes)) {
    case kteCasterConnection::Line::complete:
      return Line::complete;
    case kteCasterConnection::Line::cut:
      return Line::cut;
    default:
      break;
  }
  if (final && !in.isEmpty()) {
    line = std::exchange(in, QByteArray());
    return Line::unterminated;
  }
  return Line::none;
}

void kteCasterSession::advanceTunnel(bool final) {
  const QByteArray proxyName = kteNtripRequest::hostAndPort(link.proxy.host, link.proxy.port);
  for (;;) {
    QByteArray line;
    const Line got = takeLine(line, final || expired);
    if (got == Line::none && !final && !expired) {
      return;
    }
    if (head == Head::firstLine) {
      if (got == Line::none) {
        failNow(kteCasterFailure::tunnelUnanswered(proxyName, casterName()));
        return;
      }
      answer = kteCasterAnswer{};
      answer.takeStatusLine(line);
      head = Head::header;
      headerLines = 0;
      continue;
    }
    if (headerLines >= maxHeaderLines || got != Line::complete) {
      failNow(kteCasterFailure::tunnelRefused(proxyName, casterName(), answer.firstLine));
      return;
    }
    ++headerLines;
    if (!line.trimmed().isEmpty()) {
      continue;
    }
    if (answer.status < 200 || answer.status >= 300 || !answer.firstLine.startsWith("HTTP/")) {
      failNow(kteCasterFailure::tunnelRefused(proxyName, casterName(), answer.firstLine));
      return;
    }
    expired = false;
    startTls();
    return;
  }
}

// The answer as kteCasterConnection::readHead reads it, as far as the bytes there go.
void kteCasterSession::advanceHead(bool final) {
  final = final || expired;
  for (;;) {
    if (step != Step::answer) {
      return;
    }
    QByteArray line;
    switch (head) {
      case Head::firstLine: {
        const Line got = takeLine(line, final);
        if (got == Line::none) {
          if (!final) {
            return;
          }
          noAnswerLine = expired;
          failNow(expired ? kteCasterFailure{Failure::timedOut, "no answer from " + casterName() + " within " +
                                                                    kteCasterFailure::seconds(timeOut)}
                          : kteCasterFailure{Failure::closed, "connection closed by the caster before its answer"});
          return;
        }
        first = line;
        kteCasterAnswer status;
        status.takeStatusLine(first);
        // An interim answer ("HTTP/1.1 100 Continue" and its header) comes before the real one;
        // HTTP says to skip it. A few are allowed, all within the answer's one deadline.
        if (interim < maxInterimAnswers && first.startsWith("HTTP/") && status.status >= 100 && status.status < 200) {
          head = Head::interimHeader;
          headerLines = 0;
          continue;
        }
        classify();
        continue;
      }
      case Head::interimHeader: {
        const Line got = headerLines >= maxHeaderLines ? Line::none : takeLine(line, final);
        if (got == Line::none && !final && headerLines < maxHeaderLines) {
          return;
        }
        if (got != Line::complete) {
          // An interim answer whose header never ends is what the caster said.
          answer.firstLine = first;
          answer.lines = {first};
          answer.kind = kteCasterAnswer::Kind::unfinished;
          answered();
          return;
        }
        ++headerLines;
        if (line.trimmed().isEmpty()) {
          ++interim;
          head = Head::firstLine;
        }
        continue;
      }
      case Head::header: {
        if (headerLines >= maxHeaderLines) {
          finishHeader(false);
          continue;
        }
        const Line got = takeLine(line, final);
        if (got == Line::none && !final) {
          return;
        }
        if (got != Line::complete) {
          finishHeader(false);
          continue;
        }
        ++headerLines;
        if (line.trimmed().isEmpty()) {
          answer.lines.append(line);
          finishHeader(true);
        } else {
          answer.takeHeaderLine(line);
        }
        continue;
      }
      case Head::nestedPeek: {
        const int nestedAt = kteCasterConnection::nestedAnswer(in);
        if (nestedAt > 0) {
          // The caster's own answer behind the proxy's: read it as the answer.
          nested = true;
          interim = 0;
          head = Head::firstLine;
          answer = kteCasterAnswer{};
          answer.viaProxy = true;
          continue;
        }
        if (nestedAt == 0 && !final) {
          return;
        }
        answered();
        return;
      }
    }
  }
}

// The first line of an answer decides what follows it: NTRIP 1.0's answers are the line alone,
// an HTTP error is judged by its status line, success and redirection need their header.
void kteCasterSession::classify() {
  const bool viaProxy = answer.viaProxy;
  answer.firstLine = first;
  answer.lines = {first};
  answer.viaProxy = viaProxy;
  using Kind = kteCasterAnswer::Kind;
  if (first.startsWith("ICY 200 OK")) {
    answer.kind = Kind::ok;
  } else if (first.contains("Unauthorized") && !first.startsWith("HTTP/")) {
    answer.kind = Kind::unauthorized;
  } else if (first.startsWith("SOURCETABLE 200 OK")) {
    answer.kind = Kind::sourceTable;
  } else if (!first.startsWith("HTTP/")) {
    answer.kind = Kind::notAnAnswer;
  } else {
    answer.takeStatusLine(first);
    answer.viaProxy = viaProxy;
    if (answer.status >= 200 && answer.status < 400) {
      head = Head::header;
      headerLines = 0;
      return;
    }
    // An error's header holds nothing KTE needs, and a caster may send none.
    answer.judgeHttp();
  }
  answered();
}

void kteCasterSession::finishHeader(bool ended) {
  answer.judgeHttp();
  if (!ended && answer.kind != kteCasterAnswer::Kind::redirect) {
    answer.kind = kteCasterAnswer::Kind::unfinished;
    answered();
    return;
  }
  // A plain "200 OK" with nothing of NTRIP 2.0 about it may be a proxy's header in front of an
  // NTRIP 1.0 caster's own answer: the first bytes of the body tell.
  if (!nested && answer.status == 200 && !answer.fromNtrip2Caster()) {
    head = Head::nestedPeek;
    return;
  }
  framing.frame(answer);
  answered();
}

void kteCasterSession::answered() {
  if (head == Head::nestedPeek) {
    framing.frame(answer);
  }
  step = Step::body;
  deadlineMs = -1;
  expired = false;
  // The listener may end the session here; the body that came with the answer follows on the
  // next read, or now when the session goes on.
  QPointer<kteCasterSession> alive(this);
  listener.sessionAnswered(answer);
  if (alive && step == Step::body && answer.kind == kteCasterAnswer::Kind::ok) {
    deliverBody();
  }
}

bool kteCasterSession::bodyOver() const { return framing.over(); }

void kteCasterSession::deliverBody() {
  QPointer<kteCasterSession> alive(this);
  for (;;) {
    pull();
    if (!in.isEmpty() && body.size() < readChunkBytes) {
      framing.take(in, body);
    }
    if (!body.isEmpty()) {
      // Bytes that came before the connection ended are handed out first.
      listener.sessionData();
      if (!alive || step != Step::body) {
        return;
      }
      // A listener that leaves the bytes (a stream being stopped) is not asked again until
      // more come: asking on would spin the worker.
      if (!body.isEmpty()) {
        return;
      }
      // (An unbuffered socket was read until the system had no more.)
      if ((!unbuffered && socket->bytesAvailable() > 0) || !in.isEmpty()) {
        continue;
      }
    }
    if (bodyOver() || socket->state() != QAbstractSocket::ConnectedState) {
      if (socket->bytesAvailable() == 0 && in.isEmpty() && body.isEmpty()) {
        lose();
      }
    }
    return;
  }
}

void kteCasterSession::lose() {
  failNow(
      kteCasterFailure::lost(framing.decoder(), framing.ended(), socket->error(), socket->errorString(), casterName()));
}

QByteArray kteCasterSession::readBody(qint64 maxBytes) {
  if (body.size() <= maxBytes) {
    return std::exchange(body, QByteArray());
  }
  const QByteArray piece = body.left(maxBytes);
  body.remove(0, maxBytes);
  return piece;
}
