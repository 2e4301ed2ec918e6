#ifndef KTESTATUSREQUEST_H
#define KTESTATUSREQUEST_H

#include <QByteArray>
#include <QMap>
#include <QString>

// The head of one HTTP request to the status endpoint, read from the bytes a client sent so
// far. A pure function of those bytes, so that it can be fed anything (fuzzing, tests) without
// a socket: it never reads past the head and never past maxBytes.
struct kteStatusRequest {
  enum class Result {
    incomplete,  // the head has not ended yet: wait for more
    tooLong,     // no end of the head within maxBytes
    bad,         // no "METHOD PATH VERSION" line
    complete
  };
  Result result = Result::incomplete;
  QByteArray method;
  QByteArray path;               // without the query, percent-decoded
  QMap<QString, QString> query;  // name -> value, percent-decoded, '+' as space
  qsizetype headBytes = 0;       // the head's length with its blank line

  static kteStatusRequest parse(const QByteArray& bytes, qsizetype maxBytes);

  // A query value as a number in [low, high]; fallback when absent or no number.
  int intQuery(const QString& name, int fallback, int low, int high) const;
};

#endif
