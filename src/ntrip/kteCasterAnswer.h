#ifndef KTECASTERANSWER_H
#define KTECASTERANSWER_H

#include <QByteArray>
#include <QList>

// A caster's (or an HTTP server's) answer to a request, as kteCasterConnection read and judged it:
// the first line, the header of an HTTP answer, and what kind of answer it is.
//
// The answers casters give: "ICY 200 OK" and the stream (NTRIP 1.0); "SOURCETABLE 200 OK" and
// the table (NTRIP 1.0, also for a mountpoint the caster lacks); "HTTP/1.x CODE reason" and a
// header (NTRIP 2.0, HTTP servers, casters' errors). An HTTP proxy that passes on an NTRIP 1.0
// caster's answer may put its own "200 OK" status line and header in front of it.
struct kteCasterAnswer {
  enum class Kind {
    ok,            // "ICY 200 OK" or HTTP 2xx: the stream (or the file) follows
    sourceTable,   // "SOURCETABLE 200 OK", or HTTP 200 of content type gnss/sourcetable
    unauthorized,  // HTTP 401, or any answer line that names "Unauthorized"
    notFound,      // HTTP 404
    redirect,      // HTTP 3xx; location holds the target
    otherStatus,   // any other HTTP status
    unfinished,    // an HTTP status line whose header never ended (too long, silence, closed)
    notAnAnswer    // a first line that is none of these
  };
  Kind kind = Kind::notAnAnswer;
  int status = 0;           // the HTTP status code; 0 for "ICY" and "SOURCETABLE" answers and others
  QByteArray firstLine;     // as received, line end included, cut at the line bound
  QList<QByteArray> lines;  // the HTTP answer's lines as received: first line, header, empty line
  QByteArray location;      // a redirect's target
  QByteArray contentType;   // lower case, without parameters
  bool chunked = false;     // Transfer-Encoding: chunked
  qint64 contentLength = -1;
  bool ntrip2 = false;    // an Ntrip-Version header came
  bool viaProxy = false;  // an HTTP proxy's "200 OK" header came first and was dropped

  // Outside text as the log quotes it: without its line end, every control byte (terminal
  // escapes, NUL, CR and LF inside) made "?", so that a caster can neither break the log's lines
  // nor start a line of its own.
  static QByteArray quoted(const QByteArray& text);

  // The steps of reading an HTTP answer: its status line, each header line, the header's end.
  void takeStatusLine(const QByteArray& line);
  void takeHeaderLine(const QByteArray& line);
  void judgeHttp();
  // Whether the header says the caster itself answered (NTRIP 2.0), rather than a proxy that may
  // have an NTRIP 1.0 answer behind it.
  bool fromNtrip2Caster() const;
};

#endif
