#ifndef KTEHTTPGET_H
#define KTEHTTPGET_H

#include <QByteArray>
#include <QList>

// A plain HTTP client for tests of the status endpoint: sends the request bytes as given to
// 127.0.0.1:port and collects the answer until the server closes, processing the caller's events
// meanwhile (the server may live in the caller's thread).
struct kteHttpReply {
  bool closed = false;  // the server closed the connection within the time
  int status = 0;       // from the status line; 0 when there was none
  QByteArray head;      // status line and header
  QByteArray body;

  QByteArray header(const QByteArray& name) const;
};

kteHttpReply kteHttpRequest(quint16 port, const QByteArray& request, int ms = 5000);
inline kteHttpReply kteHttpGet(quint16 port, const QByteArray& path, int ms = 5000) {
  return kteHttpRequest(port, "GET " + path + " HTTP/1.0\r\n\r\n", ms);
}

// A port nothing listens on at the moment of the call.
quint16 kteFreePort();

#endif
