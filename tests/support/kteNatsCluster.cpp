/*
 * Runs nats-server processes on loopback and puts a test's questions to them through the NATS C
 * client. The constructor picks the ports, startNode() writes a node's configuration and launches
 * it, and start() brings up the nodes before it waits for JetStream. Ports and store paths belong
 * to the node's index, so a node killed and restarted returns at the same address with its stored
 * data. Each question opens a short-lived Client of its own.
 */
#include "kteNatsCluster.h"

#include <nats/nats.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <vector>

namespace {
// Port 0 lets the system choose. The probe stops listening on return, so the port is free only at
// that moment; start() retries for that reason.
quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// PATH is searched first, then the system directories, since a user's PATH may lack /usr/sbin.
// Empty when neither has it.
QString binary() {
  QString path = QStandardPaths::findExecutable("nats-server");
  if (path.isEmpty()) {
    path = QStandardPaths::findExecutable("nats-server", {"/usr/sbin", "/usr/bin"});
  }
  return path;
}

// A connection to one of the servers with its JetStream context, for the test's own questions.
struct Client {
  // Both pointers stay null when the connection fails, so callers test js before they ask
  // anything.
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  explicit Client(const QString& urls) {
    natsOptions* o = nullptr;
    natsOptions_Create(&o);
    // Owns the characters that servers points to, so it must live until the options have taken
    // them.
    std::vector<QByteArray> list;
    std::vector<const char*> servers;
    for (const QString& u : urls.split(',')) list.push_back(u.toLatin1());
    for (const QByteArray& u : list) servers.push_back(u.constData());
    natsOptions_SetServers(o, servers.data(), int(servers.size()));
    natsOptions_SetTimeout(o, 1000);
    // No reconnecting: a lost connection ends this client, and a caller that wants another try
    // makes a new one.
    natsOptions_SetMaxReconnect(o, 0);
    if (natsConnection_Connect(&nc, o) == NATS_OK) {
      natsConnection_JetStream(&js, nc, nullptr);
    }
    natsOptions_Destroy(o);
  }
  ~Client() {
    // The context goes before the connection it was made from.
    if (js) jsCtx_Destroy(js);
    if (nc) natsConnection_Destroy(nc);
  }
};
}  // namespace

kteNatsCluster::kteNatsCluster(int count) {
  for (int i = 0; i < count; ++i) {
    nodes.push_back(std::make_unique<Node>());
  }
  choosePorts();
}

void kteNatsCluster::choosePorts() {
  for (auto& node : nodes) {
    node->port = freePort();
    node->routePort = freePort();
  }
}

kteNatsCluster::~kteNatsCluster() {
  for (int i = 0; i < size(); ++i) {
    kill(i);
  }
}

bool kteNatsCluster::available() { return !binary().isEmpty(); }

bool kteNatsCluster::startNode(int i) {
  Node& node = *nodes[size_t(i)];
  QString routes;
  for (const auto& n : nodes) {
    // The list names every node, this one included, so all route ports must be chosen before the
    // first node starts.
    routes += QString("nats-route://127.0.0.1:%1, ").arg(n->routePort);
  }
  const QString store = dir.path() + QString("/store%1").arg(i);
  const QString config = dir.path() + QString("/node%1.conf").arg(i);
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    return false;
  }
  file.write(QString("server_name: n%1\nlisten: 127.0.0.1:%2\njetstream { store_dir: \"%3\" }\n")
                 .arg(i)
                 .arg(node.port)
                 .arg(store)
                 .toUtf8());
  // One node is a server of its own: a cluster of one would never elect JetStream's leader.
  if (size() > 1) {
    file.write(QString("cluster { name: kte, listen: 127.0.0.1:%1, routes: [%2] }\n")
                   .arg(node.routePort)
                   .arg(routes)
                   .toUtf8());
  }
  file.close();
  node.proc = std::make_unique<QProcess>();
  // Append keeps the output from before a restart in the same log.
  node.proc->setStandardOutputFile(dir.path() + QString("/node%1.log").arg(i), QIODevice::Append);
  node.proc->setStandardErrorFile(dir.path() + QString("/node%1.log").arg(i), QIODevice::Append);
  node.proc->start(binary(), {"-c", config});
  if (!node.proc->waitForStarted(5000)) {
    return false;
  }
  // A started process is not yet a listening server, so the client port is tried until it accepts
  // a connection.
  QDeadlineTimer deadline(20000);
  while (!deadline.hasExpired() && node.proc->state() == QProcess::Running) {
    QTcpSocket probe;
    probe.connectToHost("127.0.0.1", node.port);
    if (probe.waitForConnected(200)) {
      probe.abort();
      return true;
    }
    QThread::msleep(50);
  }
  return false;
}

// ms limits only the wait for JetStream; each node has its own time limits in startNode().
bool kteNatsCluster::start(int ms) {
  // A port found free can be taken by another process before the node listens on it: a node
  // that does not come up has the whole cluster started again on other ports, a few times.
  constexpr int attempts = 3;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    bool up = true;
    for (int i = 0; i < size() && up; ++i) {
      up = startNode(i);
    }
    if (up) {
      return waitForJetStream(ms);
    }
    // Nodes already up have the old ports in their configuration, so all are stopped before new
    // ones are chosen.
    for (int i = 0; i < size(); ++i) {
      kill(i);
    }
    choosePorts();
  }
  return false;
}

// Does nothing for a node never started or already ended, so it can be called for every index.
void kteNatsCluster::kill(int i) {
  Node& node = *nodes[size_t(i)];
  if (node.proc && node.proc->state() != QProcess::NotRunning) {
    node.proc->kill();
    node.proc->waitForFinished(5000);
  }
}

bool kteNatsCluster::restart(int i) {
  kill(i);
  return startNode(i);
}

bool kteNatsCluster::running(int i) const {
  const Node& node = *nodes[size_t(i)];
  return node.proc && node.proc->state() == QProcess::Running;
}

QString kteNatsCluster::url() const {
  QStringList urls;
  for (const auto& n : nodes) {
    urls << QString("nats://127.0.0.1:%1").arg(n->port);
  }
  return urls.join(',');
}

bool kteNatsCluster::waitForJetStream(int ms) const {
  // Checked only between rounds: a request under way can run past ms by its own timeout.
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    Client c(url());
    if (c.js) {
      jsAccountInfo* info = nullptr;
      jsOptions o;
      jsOptions_Init(&o);
      o.Wait = 1000;
      if (js_GetAccountInfo(&info, c.js, &o, nullptr) == NATS_OK) {
        jsAccountInfo_Destroy(info);
        // Answering is not yet a whole cluster: a stream of a replica on every node can be
        // placed only once all of them have joined, and a test starts from that.
        const char* subjects[] = {"kte-cluster-probe"};
        jsStreamConfig config;
        jsStreamConfig_Init(&config);
        config.Name = "KTEPROBE";
        config.Subjects = subjects;
        config.SubjectsLen = 1;
        config.Storage = js_MemoryStorage;
        config.Replicas = int64_t(size());
        jsStreamInfo* placed = nullptr;
        if (js_AddStream(&placed, c.js, &config, &o, nullptr) == NATS_OK) {
          jsStreamInfo_Destroy(placed);
          // Removes the probe so that the test starts without it and a later call can place it
          // again.
          js_DeleteStream(c.js, "KTEPROBE", &o, nullptr);
          return true;
        }
      }
    }
    QThread::msleep(200);
  }
  return false;
}

qint64 kteNatsCluster::messages(const QByteArray& stream, const QByteArray& subject) const {
  Client c(url());
  if (!c.js) {
    return -1;
  }
  jsStreamInfo* info = nullptr;
  jsOptions o;
  jsOptions_Init(&o);
  o.Wait = 2000;
  // The server lists counts by subject only when given a filter. With two matching subjects of 3
  // and 4 messages the sum is 7; with none it is 0, not -1.
  o.Stream.Info.SubjectsFilter = subject.constData();
  if (js_GetStreamInfo(&info, c.js, stream.constData(), &o, nullptr) != NATS_OK || !info) {
    return -1;
  }
  qint64 count = 0;
  if (info->State.Subjects) {
    for (int i = 0; i < info->State.Subjects->Count; ++i) {
      count += qint64(info->State.Subjects->List[i].Msgs);
    }
  }
  jsStreamInfo_Destroy(info);
  return count;
}
