#ifndef KTETESTPROXY_H
#define KTETESTPROXY_H

#include <QByteArray>
#include <QList>
#include <QThread>

// An HTTP proxy for tests that opens CONNECT tunnels, in a thread of its own on 127.0.0.1. It
// tunnels to loopback targets only (anything else gets 403), relays the bytes both ways without
// looking at them, and keeps the request line of every request. With refusing set it answers
// every request with "407 Proxy Authentication Required".
class kteTestProxy {
 public:
  kteTestProxy();
  ~kteTestProxy();
  kteTestProxy(const kteTestProxy&) = delete;
  kteTestProxy& operator=(const kteTestProxy&) = delete;

  quint16 port() const { return listenPort; }
  void setRefusing(bool refuse);
  QList<QByteArray> requestLines() const;

 private:
  class Server;
  QThread thread;
  Server* server = nullptr;
  quint16 listenPort = 0;
};

#endif
