#ifndef KTECASTERCONNECTION_H
#define KTECASTERCONNECTION_H

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <memory>

#include "kteCasterAnswer.h"
#include "kteCasterBody.h"
#include "kteCasterFailure.h"
#include "kteCasterLink.h"

class QSslSocket;
class QTcpSocket;

// One blocking connection to a caster (or a skeleton's HTTP server): it connects (directly,
// through the HTTP proxy, over TLS, through the proxy's CONNECT tunnel for TLS), sends the
// request, reads and judges the answer with one bounded line reader, and hands the body on with
// chunked transfer encoding undone. The source-table fetch, the skeleton download and
// kteStream::request use it, each in a thread of its own; streams use its event-driven
// counterpart, kteCasterSession, which shares its bounds, framing and failure texts.
//
// Every wait is bounded by the time-out given at construction (or by the caller's deadline) and
// ends at once when the calling thread's stop flag is raised (kteStop). Nothing read from the
// caster is kept beyond a bound: one line, one read piece, one header.
//
// Lives in the thread that created it; the socket is that thread's.
class kteCasterConnection {
 public:
  // Why the connection gave up; failureText() says it for the log.
  using Failure = kteCasterFailure::Kind;

  // What one line read gave: a line with its end, a line cut at the bound, the last bytes before
  // the end without line end, or nothing (failure() says why).
  enum class Line { complete, cut, unterminated, none };

  explicit kteCasterConnection(int timeOutMs);
  ~kteCasterConnection();
  kteCasterConnection(const kteCasterConnection&) = delete;
  kteCasterConnection& operator=(const kteCasterConnection&) = delete;

  // Connects to host:port as link says. False with failure() set when it did not come up.
  bool open(const QString& host, int port, const kteCasterLink& link);
  // Writes bytes and waits until they are sent.
  bool send(const QByteArray& bytes);
  // Writes bytes without waiting; they go out while the connection waits for data.
  void post(const QByteArray& bytes);

  // Reads the answer line and, for an HTTP answer, its header, and judges them (one deadline
  // of the time-out for all of it). False when no answer line came (failure() says why).
  bool readAnswer(kteCasterAnswer& answer);

  // The body after the answer, chunked encoding undone. waitForBody is true as soon as body
  // bytes are there; bytes that came before the connection ended are handed out first.
  bool waitForBody(int ms);
  QByteArray readBody(qint64 maxBytes);
  Line readBodyLine(QByteArray& line, int maxBytes, int silenceMs, const QDeadlineTimer& deadline);

  Failure failure() const { return why; }
  // The failure for the log: our own words and the caster's address, e.g. "connection refused
  // by caster.example:2101", "TLS error with caster.example:443: The certificate has expired".
  QByteArray failureText() const { return whyText; }
  // "host:port" of the caster.
  QByteArray casterName() const;

  // Hands the socket to the caller (the request() of NTRIP 1.0 that returns a socket).
  QTcpSocket* releaseSocket();

  // Readies a TLS socket for host as link says: the system's authorities and the file the user
  // trusts, the peer verified, the name it must carry (and asks for). False, with the failure,
  // when the trusted file holds no certificate.
  static bool prepareTls(QSslSocket& socket, const kteCasterLink& link, const QString& host,
                         const QByteArray& casterName, kteCasterFailure& failure);
  // Takes one line from the front of buffer: complete (with its end), cut at maxBytes, or none
  // yet.
  static Line takeLine(QByteArray& buffer, QByteArray& line, int maxBytes);
  // Whether the bytes after a proxy's "200 OK" header begin an NTRIP 1.0 caster's own answer (1),
  // may still (0: too few bytes to tell), or do not (-1).
  static int nestedAnswer(const QByteArray& bytes);

  // What one answer line may hold; a longer line is cut there.
  static constexpr int maxLineBytes = 8192;
  // Header lines of one answer (a proxy's and the caster's together).
  static constexpr int maxHeaderLines = 200;
  // Interim answers (HTTP 1xx) skipped before the answer; a caster that sends more is judged by
  // the next one's status line.
  static constexpr int maxInterimAnswers = 8;
  // The most the connection takes from its socket in one piece.
  static constexpr qint64 readChunkBytes = 1 << 20;

 private:
  bool fail(Failure failure, const QByteArray& text);
  bool fail(const kteCasterFailure& failure) { return fail(failure.kind, failure.text); }
  bool failConnect(const QByteArray& where);
  bool failLost();
  bool startTls();
  bool openTunnel();
  bool readHead(kteCasterAnswer& answer, const QDeadlineTimer& deadline, bool nested);
  void pull();
  bool noMoreBytes() const;
  Line readLine(bool fromBody, QByteArray& line, int maxBytes, int silenceMs, const QDeadlineTimer& deadline);

  int timeOut;
  std::unique_ptr<QTcpSocket> socket;
  QString host;
  int port = 0;
  kteCasterLink link;

  QByteArray in;    // bytes from the socket not yet taken
  QByteArray body;  // body bytes not yet handed out
  bool inBody = false;
  bool gaveUp = false;  // a line read ended in silence: the reading is over
  kteCasterBody framing;

  Failure why = Failure::none;
  QByteArray whyText;
};

#endif
