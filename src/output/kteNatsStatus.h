#ifndef KTENATSSTATUS_H
#define KTENATSSTATUS_H

#include <QByteArray>
#include <QList>
#include <utility>

// The state of the NATS publisher or collector as the status endpoint and the log show it: the
// server connected to and named counts ("queued", "acknowledged", ...), in the order given.
class kteNatsStatus {
 public:
  using Counts = QList<std::pair<QByteArray, qint64>>;
  // {"role": "publisher", "server": "nats://...", "queued": 3, ...}
  static QByteArray json(const QByteArray& role, const QByteArray& server, const Counts& counts);
  // kte_nats_connected{role="publisher"} 1, then kte_nats_NAME{role="publisher"} per count.
  static QByteArray metrics(const QByteArray& role, const QByteArray& server, const Counts& counts);
  // "NATS publisher: connected to nats://..., 3 queued, ..."
  static QByteArray logLine(const QByteArray& role, const QByteArray& server, const Counts& counts);
};

#endif
