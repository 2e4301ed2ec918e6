#include "kteCaster.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kteEpoch.h"
#include "kteGetThread.h"
#include "kteOutputClient.h"
#include "kteSyncFormat.h"

namespace {

// GPS week times 604800 plus the seconds of week rounded to the nearest second. False for a
// record whose seconds are not a usable number at all.
bool epochKey(const Observation& obs, qint64& key) {
  if (!std::isfinite(obs.GPSWeeks) || std::fabs(obs.GPSWeeks) > 1e12) {
    return false;
  }
  key = kteEpochKey(obs.GPSWeek, obs.GPSWeeks);
  return true;
}

}  // namespace

kteCaster::kteCaster(const kteOptions& options) {
  const bool append = options.rnxAppend;
  sampleInterval = options.rnxSampl;
  waitSeconds = std::max(1, options.waitTime);
  outputConfigured = !options.outFile.isEmpty() || !options.outPort.isEmpty();
  syncSystems = options.syncSystems.toLatin1();
  const int port = options.outPortNumber();

  if (!options.outFile.isEmpty()) {
    asciiPath = kteOptions::expanded(options.outFile);
    asciiFile = std::make_unique<QFile>(asciiPath);
    // Unbuffered: every record reaches the file as it is written (readers follow the file),
    // and a failing disk cannot make a buffer grow.
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | QIODevice::Unbuffered | (append ? QIODevice::Append : QIODevice::Truncate);
    if (!asciiFile->open(mode)) {
      asciiErrorReported = true;
      openingError = "kteCaster: cannot open output file " + asciiPath.toLocal8Bit() + ": " +
                     asciiFile->errorString().toLocal8Bit();
      reportLater(openingError);
    }
  }

  binaryPort = port;
  if (port != 0) {
    binaryServer = std::make_unique<QTcpServer>();
    connect(binaryServer.get(), &QTcpServer::newConnection, this, &kteCaster::slotNewConnection);
    if (!binaryServer->listen(QHostAddress::AnyIPv4, quint16(port))) {
      const QByteArray why = "kteCaster: cannot listen on port " + QByteArray::number(quint16(port)) + ": " +
                             binaryServer->errorString().toLocal8Bit();
      if (openingError.isEmpty()) {
        openingError = why;
      }
      reportLater(why);
    }
  }
}

kteCaster::~kteCaster() {
  closing = true;
  // Raise every stop first, so that all threads wind down together and the whole takes about
  // as long as the slowest one, however many are blocked in network waits.
  for (kteGetThread* thread : streamThreads) {
    thread->stop();
  }
  for (kteGetThread* thread : streamThreads) {
    thread->wait();
    delete thread;
  }
  streamThreads.clear();
  // Records the threads handed over just before they ended are still in the event queue; take
  // them now (newObs frees them while closing), or they would be lost with their events.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);

  qDeleteAll(outputClients);
  outputClients.clear();
  binaryServer.reset();
  asciiFile.reset();
  for (auto& [second, records] : pendingEpochs) {
    qDeleteAll(records);
  }
  pendingEpochs.clear();
}

void kteCaster::addGetThread(kteGetThread* thread) {
  connect(thread, &kteGetThread::newObs, this, &kteCaster::newObs);
  connect(thread, &kteGetThread::error, this, &kteCaster::slotGetThreadError);
  stationIds.append(thread->staID());
  streamThreads.append(thread);
}

int kteCaster::numStations() const { return int(stationIds.size()); }

void kteCaster::setClientLimits(qint64 queueLimit, int maxClientCount) {
  clientQueueLimit = queueLimit;
  maxClients = maxClientCount;
}

void kteCaster::reportLater(const QByteArray& msg) {
  QMetaObject::invokeMethod(
      this,
      [this, msg] {
        if (!closing) {
          emit newMessage(msg);
        }
      },
      Qt::QueuedConnection);
}

void kteCaster::newObs(QByteArray staID, bool firstObs, Observation* obs) {
  std::unique_ptr<Observation> record(obs);
  // Systems the outputs do not carry are left out here, before they could hold a second open.
  if (closing || !obs || !syncSystems.contains(obs->satSys)) {
    return;
  }
  qint64 key = 0;
  if (!epochKey(*obs, key)) {
    return;
  }
  std::memset(obs->StatID, 0, sizeof(obs->StatID));
  std::memcpy(obs->StatID, staID.constData(), std::min<size_t>(staID.size(), sizeof(obs->StatID) - 1));

  // The first record starts the clock; it is never released at once.
  if (lastOutputSecond == 0) {
    lastOutputSecond = key - 1;
  }

  if (key > lastOutputSecond) {
    pendingEpochs[key].push_back(record.release());
    if (key - waitSeconds > lastOutputSecond) {
      dumpEpochs(lastOutputSecond + 1, key - waitSeconds);
      lastOutputSecond = key - waitSeconds;
    }
    return;
  }

  // The second is out already. One line per decoder batch at most, and only for a user who
  // has an output that misses the record.
  if (firstObs && outputConfigured) {
    const qint64 seconds = qint64(std::floor(obs->GPSWeeks + 0.5));
    emit newMessage(staID + ": old epoch " + QByteArray::number(seconds) + " thrown away");
  }
}

void kteCaster::releaseAll() {
  if (pendingEpochs.empty()) {
    return;
  }
  const qint64 newest = pendingEpochs.rbegin()->first;
  dumpEpochs(lastOutputSecond + 1, newest);
  lastOutputSecond = newest;
}

void kteCaster::dumpEpochs(qint64 minTime, qint64 maxTime) {
  // Seconds without records produce nothing, so only the stored ones are visited.
  auto it = pendingEpochs.lower_bound(minTime);
  while (it != pendingEpochs.end() && it->first <= maxTime) {
    const qint64 second = it->first;
    std::vector<Observation*> records = std::move(it->second);
    it = pendingEpochs.erase(it);
    // Sampling goes by the epoch key and drops whole seconds.
    if (sampleInterval == 0 || second % sampleInterval == 0) {
      writeSecond(records);
    }
    qDeleteAll(records);
  }
}

void kteCaster::writeSecond(const std::vector<Observation*>& records) {
  if (records.empty()) {
    return;
  }
  // Newest arrival first.
  if (asciiFile && asciiFile->isOpen()) {
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      lineBuffer.clear();
      if (it == records.rbegin()) {
        lineBuffer.append("A\n");
      }
      kteSyncFormat::appendAsciiLine(**it, lineBuffer);
      if (std::next(it) == records.rend()) {
        lineBuffer.append("C\n");
      }
      writeAscii(lineBuffer);
    }
  }

  if (binaryServer && !outputClients.isEmpty()) {
    blockBuffer.clear();
    blockBuffer.reserve(2 + qsizetype(records.size()) * (1 + kteSyncFormat::recordSize));
    blockBuffer.append(kteSyncFormat::begEpoch);
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      kteSyncFormat::appendBinaryObs(**it, blockBuffer);
    }
    blockBuffer.append(kteSyncFormat::endEpoch);
    sendToClients(blockBuffer);
  }
}

void kteCaster::writeAscii(const QByteArray& lines) {
  if (asciiFile->write(lines) == lines.size() || asciiErrorReported) {
    return;
  }
  // Once: a full disk would otherwise fill the log as well.
  asciiErrorReported = true;
  emit newMessage("kteCaster: cannot write output file " + asciiPath.toLocal8Bit() + ": " +
                  asciiFile->errorString().toLocal8Bit() + "; further errors are not reported");
}

void kteCaster::sendToClients(const QByteArray& block) {
  // A client cut off here leaves the list while we walk it, so walk a copy.
  const QList<kteOutputClient*> clients = outputClients;
  for (kteOutputClient* client : clients) {
    if (!client->isConnected()) {
      if (outputClients.contains(client)) {
        slotClientClosed(client);  // ended without telling
      }
      continue;
    }
    const qint64 queued = client->queuedBytes();
    if (!client->send(block)) {
      emit newMessage("kteCaster: binary output client " + client->peerName().toLatin1() + " cut off, " +
                      QByteArray::number(queued) + " bytes not taken");
    }
  }
}

void kteCaster::slotNewConnection() {
  while (binaryServer && binaryServer->hasPendingConnections()) {
    QTcpSocket* socket = binaryServer->nextPendingConnection();
    if (socket->state() != QAbstractSocket::ConnectedState) {
      socket->deleteLater();  // gone before it was taken
      continue;
    }
    if (outputClients.size() >= maxClients) {
      if (!refusalReported) {
        refusalReported = true;
        emit newMessage("kteCaster: binary output has " + QByteArray::number(maxClients) +
                        " clients, further connections refused");
      }
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto* client = new kteOutputClient(socket, clientQueueLimit, this);
    connect(client, &kteOutputClient::closed, this, &kteCaster::slotClientClosed);
    outputClients.append(client);
  }
}

void kteCaster::slotClientClosed(kteOutputClient* client) {
  outputClients.removeOne(client);
  client->deleteLater();
  if (outputClients.size() < maxClients) {
    refusalReported = false;
  }
}

void kteCaster::slotGetThreadError(QByteArray staID) {
  if (closing) {
    return;
  }
  stationIds.removeAll(staID);
  const int left = int(stationIds.size());
  emit newMessage("Mountpoint size " + QByteArray::number(left));
  if (left == 0) {
    emit newMessage("kteCaster:: last get thread terminated");
    emit getThreadErrors();
  }
}
