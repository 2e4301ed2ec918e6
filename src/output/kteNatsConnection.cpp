/*
 * Keeps a NATS connection and the JetStream stream behind it. settingsOf turns the options into
 * checked settings, open connects with them, in the background if no server answers yet, and
 * ensureStream then finds, creates or extends the stream, which needs a live connection. The
 * library's callbacks run on its own threads and reach the log through Events, a block shared with
 * the connection object and freed by whichever lets go last.
 */
#include "kteNatsConnection.h"

#include <nats/nats.h>

#include <QUrl>
#include <algorithm>
#include <mutex>
#include <vector>

// Outlives the connection object when the library's closed callback comes after the destructor,
// which is why it is counted and not a plain member.
struct kteNatsConnection::Events {
  std::mutex guard;
  Say say;         // empty once the connection is being closed: its own end is no news
  int owners = 1;  // the connection object, and the library from the connection's making to its closed callback

  void tell(const QByteArray& line) {
    // The lock is held while say runs, so that release cannot clear it halfway through a line. The
    // mutex is not recursive: say must not lead back into tell or release.
    const std::lock_guard<std::mutex> lock(guard);
    if (say) {
      say(line);
    }
  }
  // The last owner to let go frees it.
  static void release(Events* events, bool silence) {
    bool last = false;
    {
      const std::lock_guard<std::mutex> lock(events->guard);
      if (silence) {
        events->say = nullptr;
      }
      // Decided under the lock but deleted after it is given up, since the mutex is part of the
      // block being freed.
      last = --events->owners == 0;
    }
    if (last) {
      delete events;
    }
  }
};

namespace {

using Events = kteNatsConnection::Events;

QByteArray statusText(natsStatus s) { return QByteArray(natsStatus_GetText(s)); }

void onDisconnected(natsConnection*, void* closure) {
  static_cast<Events*>(closure)->tell("NATS: disconnected, trying the other servers");
}

void onReconnected(natsConnection* nc, void* closure) {
  char url[256] = {};
  natsConnection_GetConnectedUrl(nc, url, sizeof(url));
  // The library's URL may carry the account of the settings: only scheme, host and port.
  const QUrl u(QString::fromLatin1(url));
  static_cast<Events*>(closure)->tell("NATS: connected to " + u.scheme().toLatin1() + "://" + u.host().toLatin1() +
                                      ":" + QByteArray::number(u.port()));
}

// The library delivers a connection's callbacks in order on its own thread, closed the last (also
// when the library closed the connection itself, before this program did).
void onClosed(natsConnection*, void* closure) { Events::release(static_cast<Events*>(closure), false); }

}  // namespace

kteNatsConnection::Settings kteNatsConnection::settingsOf(const kteOptions& options) {
  Settings s;
  const QString prefix = options.natsSubject.trimmed();
  s.prefix = prefix.isEmpty() ? QByteArray("kte") : prefix.toLatin1();
  for (char c : s.prefix) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // The stream name is the prefix in capitals with everything but letters and digits made '_',
    // as a stream name may hold no dots: "kte.a1" gives "KTE_A1".
    s.stream += plain ? char(c >= 'a' && c <= 'z' ? c - 32 : c) : '_';
    if (c == ' ' || c == '*' || c == '>') {
      s.problem = "natsSubject " + s.prefix + ": a subject prefix holds no space, '*' or '>'";
    }
  }
  for (const QString& part : options.natsUrl.split(',', Qt::SkipEmptyParts)) {
    const QUrl url(part.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != "nats" && scheme != "tls")) {
      // Named by its place only: the text may hold a password.
      s.problem = "natsUrl: server " + QByteArray::number(s.servers.size() + 1) + " is no nats:// or tls:// URL";
      continue;
    }
    if (scheme == "tls") {
      s.tls = true;
    }
    // The first server that names a user gives the account for all; accounts in later URLs are
    // ignored. The server URL kept below is rebuilt without it.
    if (s.user.isEmpty() && !url.userName().isEmpty()) {
      s.user = url.userName(QUrl::FullyDecoded).toUtf8();
      s.password = url.password(QUrl::FullyDecoded).toUtf8();
    }
    s.servers.append(scheme.toLatin1() + "://" + url.host().toLatin1() + ":" + QByteArray::number(url.port(4222)));
  }
  if (s.servers.isEmpty() && s.problem.isEmpty()) {
    s.problem = "natsUrl: no server";
  }
  s.credsFile = kteOptions::expanded(options.natsCreds);
  s.caFile = kteOptions::expanded(options.tlsCaFile);
  // A positive natsReplicas is taken as given. Otherwise a single server gets 1 replica and a list
  // of two or more gets 3.
  s.replicas = options.natsReplicas > 0 ? options.natsReplicas : (s.servers.size() > 1 ? 3 : 1);
  return s;
}

kteNatsConnection::kteNatsConnection(Settings settings, Say sayTo) : config(std::move(settings)), events(new Events) {
  events->say = std::move(sayTo);
}

kteNatsConnection::~kteNatsConnection() {
  // The JetStream context rests on the connection and goes first. The events are silenced before
  // closing, so that the disconnection made here is not logged; closing leads to onClosed, which
  // gives up the library's share.
  if (js) {
    jsCtx_Destroy(js);
  }
  // Once this returns no callback is saying anything, and none will.
  Events::release(events, true);
  if (conn) {
    natsConnection_Close(conn);
    natsConnection_Destroy(conn);
  }
}

bool kteNatsConnection::open(QByteArray& why) {
  if (!config.problem.isEmpty()) {
    why = config.problem;
    return false;
  }
  natsOptions* opts = nullptr;
  natsStatus s = natsOptions_Create(&opts);
  // The list below holds bare pointers into these arrays, which therefore have to stay unchanged
  // until the options have been set.
  std::vector<QByteArray> urls(config.servers.begin(), config.servers.end());
  std::vector<const char*> list;
  for (const QByteArray& u : urls) {
    list.push_back(u.constData());
  }
  if (s == NATS_OK) s = natsOptions_SetServers(opts, list.data(), int(list.size()));
  if (s == NATS_OK && !config.user.isEmpty())
    s = natsOptions_SetUserInfo(opts, config.user.constData(), config.password.constData());
  if (s == NATS_OK && !config.credsFile.isEmpty())
    s = natsOptions_SetUserCredentialsFromFiles(opts, config.credsFile.toLocal8Bit().constData(), nullptr);
  if (s == NATS_OK && config.tls) {
    s = natsOptions_SetSecure(opts, true);
    if (s == NATS_OK && !config.caFile.isEmpty())
      s = natsOptions_LoadCATrustedCertificates(opts, config.caFile.toLocal8Bit().constData());
  }
  // Forever, every half second, to whichever server answers; the servers in the order given.
  if (s == NATS_OK) s = natsOptions_SetMaxReconnect(opts, -1);
  if (s == NATS_OK) s = natsOptions_SetReconnectWait(opts, 500);
  if (s == NATS_OK) s = natsOptions_SetNoRandomize(opts, true);
  if (s == NATS_OK) s = natsOptions_SetTimeout(opts, 2000);
  // Lets the connect call succeed later: with no server up it returns at once with a connection
  // that keeps trying, and onReconnected is told of the first success.
  if (s == NATS_OK) s = natsOptions_SetRetryOnFailedConnect(opts, true, onReconnected, events);
  if (s == NATS_OK) s = natsOptions_SetDisconnectedCB(opts, onDisconnected, events);
  if (s == NATS_OK) s = natsOptions_SetReconnectedCB(opts, onReconnected, events);
  if (s == NATS_OK) s = natsOptions_SetClosedCB(opts, onClosed, events);
  if (s == NATS_OK) {
    {
      // Counted before connecting, because a callback may run on another thread before the connect
      // call returns.
      const std::lock_guard<std::mutex> lock(events->guard);
      ++events->owners;  // the library's, from here to the closed callback
    }
    s = natsConnection_Connect(&conn, opts);
    if (!conn) {
      Events::release(events, false);  // no connection was made: no callback will come
    }
    // Not an error here: the caller gets true, and connected() stays false until a server answers.
    if (s == NATS_NOT_YET_CONNECTED) {
      s = NATS_OK;  // connecting in the background
    } else if (s == NATS_OK) {
      // The library calls back for a first connection only when it was made in the background, so
      // an immediate one is announced here.
      onReconnected(conn, events);
    }
  }
  // Making the context needs no server, so this also works while the connection is still being
  // tried.
  if (s == NATS_OK) s = natsConnection_JetStream(&js, conn, nullptr);
  natsOptions_Destroy(opts);
  if (s != NATS_OK) {
    why = "NATS: cannot connect: " + statusText(s);
    return false;
  }
  return true;
}

bool kteNatsConnection::connected() const { return conn && natsConnection_Status(conn) == NATS_CONN_STATUS_CONNECTED; }

QByteArray kteNatsConnection::connectedServer() const {
  if (!connected()) {
    return {};
  }
  char url[256] = {};
  if (natsConnection_GetConnectedUrl(conn, url, sizeof(url)) != NATS_OK) {
    return {};
  }
  const QUrl u(QString::fromLatin1(url));
  return u.scheme().toLatin1() + "://" + u.host().toLatin1() + ":" + QByteArray::number(u.port());
}

bool kteNatsConnection::ensureStream(QByteArray& report) {
  // open may have returned true without a server having answered, so the state is checked afresh.
  if (!js || !connected()) {
    report = "NATS: no server answers";
    return false;
  }
  jsStreamInfo* info = nullptr;
  jsErrCode jerr = jsErrCode(0);
  jsOptions o;
  jsOptions_Init(&o);
  o.Wait = 5000;
  natsStatus s = js_GetStreamInfo(&info, js, config.stream.constData(), &o, &jerr);
  QByteArray how = "found";
  const QList<QByteArray> wanted = streamSubjects();
  // Only a definite "not found" leads to creation. Other failures, such as a timeout, fall through
  // to the error report.
  if (s == NATS_NOT_FOUND) {
    std::vector<const char*> list;
    for (const QByteArray& subject : wanted) {
      list.push_back(subject.constData());
    }
    jsStreamConfig sc;
    jsStreamConfig_Init(&sc);
    sc.Name = config.stream.constData();
    sc.Subjects = list.data();
    sc.SubjectsLen = int(list.size());
    sc.Storage = js_FileStorage;
    sc.Replicas = config.replicas;
    // JetStream takes both times in nanoseconds, hence the factor: 120 s would be 120000000000.
    sc.MaxAge = maxAgeSeconds * 1000000000LL;
    sc.Duplicates = duplicateWindowSeconds * 1000000000LL;
    s = js_AddStream(&info, js, &sc, &o, &jerr);
    how = "created";
  } else if (s == NATS_OK && info) {
    // A stream an older version made lacks the subjects added since: they join it, the rest of
    // its configuration as it is.
    QByteArray missing;
    std::vector<const char*> list(info->Config->Subjects, info->Config->Subjects + info->Config->SubjectsLen);
    for (const QByteArray& subject : wanted) {
      // A subject counts as covered when listed literally or when it lies under a listed wildcard:
      // "kte.>" covers "kte.eph.>", which begins with "kte.", but "kte.obs.>" does not.
      const bool covered = std::any_of(list.begin(), list.end(), [&](const char* have) {
        const QByteArray h(have);
        return h == subject || (h.endsWith(">") && subject.startsWith(h.chopped(1)));
      });
      if (!covered) {
        list.push_back(subject.constData());
        missing += (missing.isEmpty() ? "" : " ") + subject;
      }
    }
    if (!missing.isEmpty()) {
      // A shallow copy: its strings, and those in list, still belong to info, so info may be
      // destroyed only after the update call.
      jsStreamConfig sc = *info->Config;
      sc.Subjects = list.data();
      sc.SubjectsLen = int(list.size());
      jsStreamInfo* updated = nullptr;
      jsErrCode uerr = jsErrCode(0);
      if (js_UpdateStream(&updated, js, &sc, &o, &uerr) == NATS_OK && updated) {
        jsStreamInfo_Destroy(info);
        info = updated;
        how = "found and given " + missing;
      } else {
        // A refused update does not fail the call; the report names the subjects that are not
        // stored.
        how = "found without " + missing + " (it cannot be added: " + QByteArray::number(int(uerr)) +
              "; add it to the stream's subjects, or what it carries is not stored)";
      }
    }
  }
  if (s != NATS_OK || !info) {
    report = "NATS: stream " + config.stream + " cannot be looked up or created: " + statusText(s) +
             (jerr ? " (JetStream error " + QByteArray::number(int(jerr)) + ")" : QByteArray());
    return false;
  }
  QByteArray subjects;
  for (int i = 0; i < info->Config->SubjectsLen; ++i) {
    subjects += (i ? " " : "") + QByteArray(info->Config->Subjects[i]);
  }
  report = "NATS: stream " + config.stream + " " + how + ": subjects " + subjects + ", " +
           QByteArray::number(qint64(info->Config->Replicas)) + " replica(s), " +
           QByteArray::number(quint64(info->State.Msgs)) + " messages, last sequence " +
           QByteArray::number(quint64(info->State.LastSeq));
  if (info->Cluster && info->Cluster->Leader) {
    report += ", leader " + QByteArray(info->Cluster->Leader);
  }
  // The replica count of an existing stream is not changed, only the difference reported.
  if (info->Config->Replicas != config.replicas) {
    report += "; natsReplicas asks for " + QByteArray::number(config.replicas) + ", the stream is kept as it is";
  }
  const QByteArray obs = config.prefix + ".obs.>";
  bool carriesObs = false;
  for (int i = 0; i < info->Config->SubjectsLen; ++i) {
    carriesObs = carriesObs || obs == info->Config->Subjects[i];
  }
  jsStreamInfo_Destroy(info);
  if (!carriesObs) {
    report += "; it does not take " + obs + ", nothing can be published";
    return false;
  }
  return true;
}

QList<QByteArray> kteNatsConnection::streamSubjects() const {
  return {config.prefix + ".obs.>", config.prefix + ".status.>", config.prefix + ".eph.>",
          config.prefix + ".station.>"};
}
