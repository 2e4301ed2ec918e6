/*
 * Renders the same state, a role, a server and a list of named counts, as JSON, as metrics text
 * and as a log line. An empty server means not connected in all three: null, the value 0 and "no
 * server".
 */
#include "kteNatsStatus.h"

#include <QJsonDocument>
#include <QJsonObject>

QByteArray kteNatsStatus::json(const QByteArray& role, const QByteArray& server, const Counts& counts) {
  QJsonObject o;
  o["role"] = QString::fromLatin1(role);
  o["server"] = server.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(QString::fromLatin1(server));
  for (const auto& [name, value] : counts) {
    // A double holds whole numbers exactly up to 2^53.
    o[QString::fromLatin1(name)] = double(value);
  }
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray kteNatsStatus::metrics(const QByteArray& role, const QByteArray& server, const Counts& counts) {
  const QByteArray label = "{role=\"" + role + "\"}";
  QByteArray out = "# HELP kte_nats_connected Whether a NATS server is connected.\n# TYPE kte_nats_connected gauge\n";
  out += "kte_nats_connected" + label + (server.isEmpty() ? " 0\n" : " 1\n");
  for (const auto& [name, value] : counts) {
    const QByteArray metric = "kte_nats_" + name;
    // These two can fall as well as rise; any other name is declared a counter, so a new count
    // that can fall has to be added here.
    out += "# TYPE " + metric + (name == "queued" || name == "pending" ? " gauge\n" : " counter\n");
    out += metric + label + " " + QByteArray::number(value) + "\n";
  }
  return out;
}

QByteArray kteNatsStatus::logLine(const QByteArray& role, const QByteArray& server, const Counts& counts) {
  QByteArray line = "NATS " + role + ": " + (server.isEmpty() ? QByteArray("no server") : "connected to " + server);
  for (const auto& [name, value] : counts) {
    line += ", " + QByteArray::number(value) + " " + name;
  }
  return line;
}
