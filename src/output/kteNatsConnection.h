#ifndef KTENATSCONNECTION_H
#define KTENATSCONNECTION_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

#include "kteOptions.h"

struct __natsConnection;
struct __jsCtx;

// One connection to a NATS server of the configured cluster, with its JetStream context, for
// the publisher and the collector. The client library runs the connection in threads of its own,
// reconnects on its own to whichever server of natsUrl answers (forever), and is safe to use
// from any thread.
//
// Settings: natsUrl (servers, comma-separated, nats:// or tls://; an account in a URL is
// percent-encoded as in mountpoint entries), natsCreds (a credentials file, which wins over an
// account in the URLs), natsSubject (the subject prefix, "kte" when empty), natsReplicas (the
// stream's replicas; 0 or less: 3 with several servers, 1 with one). No account and no
// credentials ever reach the log: servers are named by scheme, host and port only.
class kteNatsConnection {
 public:
  struct Settings {
    QList<QByteArray> servers;  // without account
    QByteArray user;
    QByteArray password;
    QString credsFile;
    QString caFile;
    bool tls = false;
    QByteArray prefix;  // subject prefix
    QByteArray stream;  // the JetStream stream: the prefix in capitals, '.' and the like as '_'
    int replicas = 1;
    QByteArray problem;  // why the settings cannot be used; empty when they can
  };
  static Settings settingsOf(const kteOptions& options);

  using Say = std::function<void(const QByteArray& line)>;
  // say: log lines of the connection's own events (disconnected, reconnected, closed), from the
  // client library's threads.
  kteNatsConnection(Settings settings, Say say);
  ~kteNatsConnection();
  kteNatsConnection(const kteNatsConnection&) = delete;
  kteNatsConnection& operator=(const kteNatsConnection&) = delete;

  // Opens the connection; while no server answers it keeps trying in the background (true then
  // too, with connected() false). False with why only when the settings cannot make one.
  bool open(QByteArray& why);
  bool connected() const;
  // The server connected to now ("nats://127.0.0.1:4222"), empty when none.
  QByteArray connectedServer() const;
  // The JetStream stream of the prefix: looked up, created when it does not exist, its subjects
  // completed when it lacks one of them (a stream made by an older version); what was found or
  // made goes to report. False (with report saying why) while no server answers.
  bool ensureStream(QByteArray& report);

  const Settings& settings() const { return config; }

  // What the client library's callbacks reach. It outlives this object until the library has
  // delivered the connection's last callback (closed): the library's thread may be delivering
  // one while this object is destroyed.
  struct Events;
  __natsConnection* connection() const { return conn; }
  __jsCtx* jetStream() const { return js; }

  // Subjects under the prefix.
  QByteArray obsSubject(const QByteArray& station) const { return config.prefix + ".obs." + station; }
  QByteArray statusSubject(const QByteArray& station) const { return config.prefix + ".status." + station; }
  QByteArray ephSubject(char system) const { return config.prefix + ".eph." + system; }
  QByteArray stationSubject(const QByteArray& station) const { return config.prefix + ".station." + station; }

  // How long JetStream keeps messages and recognises a message id again.
  static constexpr qint64 maxAgeSeconds = 24 * 3600;
  static constexpr qint64 duplicateWindowSeconds = 10 * 60;

 private:
  // The stream's subjects: PREFIX.obs.>, .status.>, .eph.>, .station.>.
  QList<QByteArray> streamSubjects() const;

  Settings config;
  Events* events;
  __natsConnection* conn = nullptr;
  __jsCtx* js = nullptr;
};

#endif
