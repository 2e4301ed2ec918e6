/*
 * Turns the state of a socket, a TLS handshake or a body's framing into a Kind for the code to
 * branch on and a text for the log. The functions keep no state: each builds its value and returns
 * it, and the caller stores it. Socket error texts and the proxy's answer line pass through
 * kteCasterAnswer::quoted before they join a message.
 */
#include "kteCasterFailure.h"

#include <QSslSocket>

#include "kteCasterAnswer.h"
#include "kteChunkedDecoder.h"

// Dividing by 1000.0 keeps the fraction: 2500 gives "2.5 s", 3000 gives "3 s".
QByteArray kteCasterFailure::seconds(int ms) { return QByteArray::number(ms / 1000.0) + " s"; }

kteCasterFailure kteCasterFailure::notConnected(QAbstractSocket::SocketError error, const QString& errorString,
                                                const QByteArray& where, const QString& lookedUp, int timeOutMs) {
  const QByteArray detail = kteCasterAnswer::quoted(errorString.toLatin1());
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
      return {Kind::refused, "connection refused by " + where};
    case QAbstractSocket::HostNotFoundError:
      return {Kind::hostNotFound, "host not found: " + lookedUp.toLatin1()};
    case QAbstractSocket::SocketTimeoutError:
    // A socket that has met no error reports UnknownSocketError, so a wait that simply ran out
    // lands here too.
    case QAbstractSocket::UnknownSocketError:
      return {Kind::timedOut, "no connection to " + where + " within " + seconds(timeOutMs)};
    case QAbstractSocket::NetworkError:
      // The system's unreachable network or host, and its own connect time-out, all come as a
      // network error; its text tells them apart.
      if (detail.contains("nreachable")) {
        // The search leaves out the first letter, so "Unreachable" and "unreachable" both match.
        return {Kind::network, "no route to " + where + " (" + detail + ")"};
      }
      if (detail.contains("timed out")) {
        // The system's limit ended this attempt, not timeOutMs, so the text names no seconds.
        return {Kind::timedOut, "no connection to " + where + ": timed out"};
      }
      return {Kind::network, "no connection to " + where + ": " + detail};
    default:
      return {Kind::network, "no connection to " + where + ": " + detail};
  }
}

// Reads the live socket, so it must be called before abort(). timedOut counts only when the
// handshake left no certificate errors: those name the cause better.
kteCasterFailure kteCasterFailure::handshake(const QSslSocket& socket, const QByteArray& casterName, bool timedOut,
                                             int timeOutMs) {
  QByteArray detail;
  for (const QSslError& error : socket.sslHandshakeErrors()) {
    // Two faults are joined as "first; second".
    detail += (detail.isEmpty() ? "" : "; ") + error.errorString().toLatin1();
  }
  const Kind kind = detail.isEmpty() ? Kind::tls : Kind::certificate;
  if (detail.isEmpty()) {
    detail =
        timedOut ? "no handshake within " + seconds(timeOutMs) : "handshake failed: " + socket.errorString().toLatin1();
  }
  return {kind, "TLS error with " + casterName + ": " + kteCasterAnswer::quoted(detail)};
}

// A reset comes to the toolkit as a close, so both read "closed".
kteCasterFailure kteCasterFailure::lost(const kteChunkedDecoder& dechunk, bool ended,
                                        QAbstractSocket::SocketError error, const QString& errorString,
                                        const QByteArray& casterName) {
  // The order matters: broken framing outranks whatever the socket reports, and a body that
  // reached its end is told as ended even if the caster closed the connection right after it.
  if (dechunk.broken()) {
    return {Kind::broken, "broken chunked transfer from " + casterName + ": " + dechunk.error()};
  }
  if (ended) {
    return {Kind::ended, "stream ended by the caster"};
  }
  // An earlier wait that ran out can leave SocketTimeoutError on the socket, so it is no sign of a
  // network fault here.
  if (error == QAbstractSocket::RemoteHostClosedError || error == QAbstractSocket::UnknownSocketError ||
      error == QAbstractSocket::SocketTimeoutError) {
    return {Kind::closed, "connection closed by the caster"};
  }
  const QByteArray detail = kteCasterAnswer::quoted(errorString.toLatin1());
  if (error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::SslInternalError ||
      error == QAbstractSocket::SslInvalidUserDataError) {
    return {Kind::tls, "TLS error with " + casterName + ": " + detail};
  }
  return {Kind::network, "connection lost: " + detail};
}

kteCasterFailure kteCasterFailure::tunnelRefused(const QByteArray& proxyName, const QByteArray& casterName,
                                                 const QByteArray& firstLine) {
  return {Kind::proxy,
          "proxy " + proxyName + " refused the tunnel to " + casterName + ": " + kteCasterAnswer::quoted(firstLine)};
}

kteCasterFailure kteCasterFailure::tunnelUnanswered(const QByteArray& proxyName, const QByteArray& casterName) {
  return {Kind::proxy, "proxy " + proxyName + " gave no answer to the tunnel request for " + casterName};
}
