#ifndef KTECASTERFAILURE_H
#define KTECASTERFAILURE_H

#include <QAbstractSocket>
#include <QByteArray>

class QSslSocket;
class kteChunkedDecoder;

// Why a connection to a caster gave up, in the words the log uses: one place for the texts, so
// that a stream read by the blocking kteCasterConnection and one read by the event-driven
// kteCasterSession say the same thing of the same fault (tests and users match these lines).
struct kteCasterFailure {
  enum class Kind {
    none,
    refused,       // the caster (or the proxy) refused the connection
    hostNotFound,  // no address for the name
    timedOut,      // no connection, no answer or no data within the time-out
    closed,        // the caster closed (or reset) the connection
    certificate,   // the caster's certificate is not trusted (expired, self-signed, other name ...)
    tls,           // the TLS handshake failed otherwise (no TLS on the other side, time-out)
    proxy,         // the proxy would not open a tunnel
    broken,        // the chunked framing of the body is broken
    ended,         // the body ended (zero chunk, its length reached)
    stopped,       // the calling thread was asked to stop
    network,       // any other socket error
    descriptors    // no descriptor free for a socket
  };
  Kind kind = Kind::none;
  QByteArray text;

  // "2.5 s": a time-out as the log says it.
  static QByteArray seconds(int ms);
  // A connection that did not come up: error and errorString of the socket, where it went ("proxy
  // host:port" or the caster's "host:port"), the host name that was looked up.
  static kteCasterFailure notConnected(QAbstractSocket::SocketError error, const QString& errorString,
                                       const QByteArray& where, const QString& lookedUp, int timeOutMs);
  // A TLS handshake that did not finish: the certificate's faults when there are any, else why.
  static kteCasterFailure handshake(const QSslSocket& socket, const QByteArray& casterName, bool timedOut,
                                    int timeOutMs);
  // The body cannot go on: its framing broke or ended (ended: its zero chunk or its length was
  // reached), or the socket went.
  static kteCasterFailure lost(const kteChunkedDecoder& dechunk, bool ended, QAbstractSocket::SocketError error,
                               const QString& errorString, const QByteArray& casterName);
  // A tunnel the proxy would not open: its answer line.
  static kteCasterFailure tunnelRefused(const QByteArray& proxyName, const QByteArray& casterName,
                                        const QByteArray& firstLine);
  static kteCasterFailure tunnelUnanswered(const QByteArray& proxyName, const QByteArray& casterName);
};

#endif
