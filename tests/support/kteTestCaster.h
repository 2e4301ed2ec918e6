#ifndef KTETESTCASTER_H
#define KTETESTCASTER_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThread>
#include <QUrl>
#include <functional>
#include <memory>

// What the test caster sends on one connection, once the request's header (up to its empty
// line) has arrived: first `head` at once, then `body` in pieces of `chunkBytes` (0: all at once)
// every `intervalMs` (0: as fast as the client takes them), again and again with `repeat`.
// After the body the connection is closed with `closeAtEnd`, else it stays open and silent
// until the client leaves. `delayMs` holds everything back for a while (a slow caster).
struct kteTestCasterReply {
  QByteArray head;
  QByteArray body;
  int chunkBytes = 0;
  int intervalMs = 0;
  bool repeat = false;
  bool closeAtEnd = false;
  int delayMs = 0;

  // "ICY 200 OK" and a stream paced as given; the connection stays open after the data.
  static kteTestCasterReply stream(const QByteArray& data, int chunkBytes = 0, int intervalMs = 0, bool repeat = false);
  // A fixed answer (status line, header, table, garbage ...), closed after it unless told.
  static kteTestCasterReply answer(const QByteArray& text, bool closeAtEnd = true);
  // Accepts the connection and the request and then says nothing at all.
  static kteTestCasterReply silence();
  // A complete source-table answer around the given records (each ending in CR LF).
  static QByteArray sourceTable(const QByteArray& records);

  // An HTTP status answer ("HTTP/1.1 404 Not Found") with the given header lines, closed after it.
  static kteTestCasterReply httpStatus(int code, const QByteArray& reason, const QByteArray& headers = {});
  // NTRIP 2.0: "HTTP/1.1 200 OK" with Ntrip-Version and chunked transfer encoding around data cut
  // into chunks of chunkSize bytes (every other size line with a chunk-extension); zeroChunk ends
  // the body with the zero chunk and a trailer. The wire bytes go out in pieces of pieceBytes
  // (0: all at once) every intervalMs, so that size lines and their line ends are split across
  // reads.
  static kteTestCasterReply ntrip2(const QByteArray& data, int chunkSize, bool zeroChunk, int pieceBytes = 0,
                                   int intervalMs = 0);
  static QByteArray ntrip2Head(const QByteArray& contentType = "gnss/data");
  static QByteArray chunked(const QByteArray& data, int chunkSize, bool zeroChunk);
};

// A loopback NTRIP caster for tests, in a thread of its own, on 127.0.0.1 at a port the system
// chose. It serves any number of mountpoints (and the source-table at "/") each with its own
// scripted replies, keeps every byte each client sent, and can drop its clients or stop and
// resume listening on the same port, like a caster that restarts.
class kteTestCaster {
 public:
  kteTestCaster();
  ~kteTestCaster();
  kteTestCaster(const kteTestCaster&) = delete;
  kteTestCaster& operator=(const kteTestCaster&) = delete;

  QString host() const { return QStringLiteral("127.0.0.1"); }
  quint16 port() const { return listenPort; }
  // //user:password@127.0.0.1:port/mount, the form of a mountpoint entry's first field.
  QString entryUrl(const QString& mount, const QString& user = "user", const QString& password = "pass") const;
  // A whole mountpoint entry for this caster.
  QString entry(const QString& mount, const QString& format, const QString& lat = "50.09", const QString& lon = "8.66",
                const QString& nmea = "no") const;

  // The n-th connection for path (counted from 0) gets replies[n]; later ones the last reply.
  // A path is the request's path ("/M0"; "/" for the source-table, also for an absolute URL
  // of a proxy request). A path without replies gets the default reply (none: closed at once).
  void setReplies(const QByteArray& path, const QList<kteTestCasterReply>& replies);
  void setReply(const QByteArray& path, const kteTestCasterReply& reply) { setReplies(path, {reply}); }
  void setDefaultReply(const kteTestCasterReply& reply);
  // "/" answers with a source-table of these records.
  void setSourceTable(const QByteArray& records) {
    setReply("/", kteTestCasterReply::answer(kteTestCasterReply::sourceTable(records)));
  }

  struct Request {
    QByteArray path;   // empty until the request line has arrived
    QByteArray bytes;  // everything the client sent on this connection (first 64 KiB)
  };
  // Every connection so far, in the order they came.
  QList<Request> requests() const;
  int connectionCount() const;
  int connectionCount(const QByteArray& path) const;
  int openConnections() const;

  // Waits (processing the caller's events, so queued signals arrive) until pred holds.
  static bool waitFor(const std::function<bool()>& pred, int ms);
  bool waitForConnections(int n, int ms) const;
  bool waitForConnections(const QByteArray& path, int n, int ms) const;

  // From now on every connection speaks TLS with this certificate and key (PEM files).
  void setTls(const QString& certificateFile, const QString& keyFile);

  // Closes every open connection at once, as a broken link would.
  void dropConnections();
  // A caster that goes down and comes back on the same port.
  void stopListening();
  bool resumeListening();

 private:
  class Server;
  QThread thread;
  Server* server = nullptr;
  quint16 listenPort = 0;
};

#endif
