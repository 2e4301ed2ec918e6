#ifndef KTENATSCLUSTER_H
#define KTENATSCLUSTER_H

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <vector>

// A real NATS cluster with JetStream on loopback: Debian's nats-server, one process per node, each
// with its configuration and store in a temporary directory, routes to the others. Nodes are
// stopped by their process id, never by name.
class kteNatsCluster {
 public:
  // nodes: 1 is a single server without a cluster.
  explicit kteNatsCluster(int nodes = 3);
  ~kteNatsCluster();
  kteNatsCluster(const kteNatsCluster&) = delete;
  kteNatsCluster& operator=(const kteNatsCluster&) = delete;

  static bool available();

  // Starts every node and returns once JetStream answers (a leader elected); false when it would
  // not come up within ms. Nodes that do not listen have the cluster tried again on other ports.
  bool start(int ms = 60000);
  // Kills node i (SIGKILL), as a crash would; its ports and store stay.
  void kill(int i);
  // Starts node i again on its ports and store; true once it listens.
  bool restart(int i);
  bool running(int i) const;
  int size() const { return int(nodes.size()); }

  // natsUrl for KTE: every node, comma-separated.
  QString url() const;
  quint16 clientPort(int i) const { return nodes[size_t(i)]->port; }
  // Waits until JetStream answers through any node and can place a stream replicated on every
  // node; false after ms.
  bool waitForJetStream(int ms) const;
  // Messages the stream holds on the subject filter (-1 when it cannot be asked).
  qint64 messages(const QByteArray& stream, const QByteArray& subject) const;

 private:
  struct Node {
    quint16 port = 0;
    quint16 routePort = 0;
    std::unique_ptr<QProcess> proc;
  };
  bool startNode(int i);
  void choosePorts();

  QTemporaryDir dir;
  std::vector<std::unique_ptr<Node>> nodes;
};

#endif
