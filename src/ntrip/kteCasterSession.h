#ifndef KTECASTERSESSION_H
#define KTECASTERSESSION_H

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

#include "kteCasterAnswer.h"
#include "kteCasterBody.h"
#include "kteCasterFailure.h"
#include "kteCasterLink.h"

class QTcpSocket;

// One stream's connection to its caster, driven by the socket's signals in the event loop of the
// worker that runs the stream: it connects (directly, through the HTTP proxy, over TLS, through
// the proxy's CONNECT tunnel for TLS), sends the request, reads and judges the answer, and hands
// the body on with chunked transfer encoding undone. It never waits: every step is a reaction to
// the socket, and the time-out of each step is a deadline its owner checks (checkDeadline) from
// the worker's one timer.
//
// It reads answers with the bounds and judges them with the rules of kteCasterConnection (the
// blocking connection of the source-table fetch and the skeleton download), and fails with the
// same kinds and texts (kteCasterFailure): a stream says the same of the same fault whichever
// reads it.
//
// Lives in the thread of its worker; so do its listener's calls.
class kteCasterSession : public QObject {
  Q_OBJECT

 public:
  using Failure = kteCasterFailure::Kind;
  // What the session tells its owner, in the worker's thread, from inside a socket's signal: the
  // owner may abort() or delete the session there, so nothing after a call touches it.
  class Listener {
   public:
    virtual ~Listener() = default;
    // The answer is read and judged; the body (if any) follows through sessionData.
    virtual void sessionAnswered(const kteCasterAnswer& answer) = 0;
    // No answer came (no connection, no tunnel, no handshake, no answer line in time).
    virtual void sessionFailed() = 0;
    // Body bytes are there for readBody.
    virtual void sessionData() = 0;
    // After the answer: the body cannot go on (the caster closed, the framing broke or ended).
    virtual void sessionLost() = 0;
  };

  kteCasterSession(int timeOutMs, Listener& listener);
  ~kteCasterSession() override;

  // Connects to host:port as link says and sends request once connected.
  void open(const QString& host, int port, const kteCasterLink& link, const QByteArray& request);
  // Aborts the connection and says nothing more (a stream that ends or gives the session up).
  void close();
  // Writes bytes without waiting (a GGA sentence); dropped when the connection is not up.
  void post(const QByteArray& bytes);
  // The body bytes there, at most maxBytes.
  QByteArray readBody(qint64 maxBytes);

  // The steady-clock millisecond (kteStreamWorker::now) by which the current step must be done;
  // -1 when no step waits (the body: its time-out is the stream's).
  qint64 deadline() const { return deadlineMs; }
  // Fails the step that waits when now is past its deadline.
  void checkDeadline(qint64 now);

  Failure failure() const { return why.kind; }
  QByteArray failureText() const { return why.text; }
  // "host:port" of the caster.
  QByteArray casterName() const;
  // The request went out, but no answer line came within the time-out.
  bool unanswered() const { return noAnswerLine; }

 private:
  enum class Step { idle, connecting, tunnel, handshake, answer, body, over };
  // Where the reading of an answer is: its first line, the header of an interim answer, the
  // header of the answer, the first bytes of the body that may hold a nested answer.
  enum class Head { firstLine, interimHeader, header, nestedPeek };
  enum class Line { complete, cut, unterminated, none };

  void onConnected();
  void onEncrypted();
  void onError(QAbstractSocket::SocketError error);
  void onReadyRead();
  void onDisconnected();
  void startTls();
  void sendRequest();
  void failNow(const kteCasterFailure& failure);
  void timedOut();
  // Takes what the socket holds into `in`, bounded.
  void pull();
  // Reads the answer (or the tunnel's) as far as the bytes go; final: no more bytes will come.
  void advanceHead(bool final);
  void advanceTunnel(bool final);
  void classify();
  void finishHeader(bool ended);
  void answered();
  // Moves `in` into `body` with the transfer encoding undone and hands the body out.
  void deliverBody();
  bool bodyOver() const;
  void lose();
  Line takeLine(QByteArray& line, bool final);
  void setDeadline(int ms);

  int timeOut;
  Listener& listener;
  std::unique_ptr<QTcpSocket> socket;
  QString host;
  int port = 0;
  kteCasterLink link;
  QByteArray request;
  Step step = Step::idle;
  qint64 deadlineMs = -1;
  bool expired = false;
  bool unbuffered = false;  // a plain socket, read without a buffer of its own  // the answer's deadline passed: lines
                            // end with what came

  QByteArray in;    // bytes from the socket not yet taken
  QByteArray body;  // body bytes not yet handed out
  Head head = Head::firstLine;
  int interim = 0;
  int headerLines = 0;
  bool nested = false;
  QByteArray first;
  kteCasterAnswer answer;
  kteCasterBody framing;
  kteCasterFailure why;
  bool noAnswerLine = false;
};

#endif
