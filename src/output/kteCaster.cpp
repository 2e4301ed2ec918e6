#include "kteCaster.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "kteClock.h"
#include "kteEpoch.h"
#include "kteGetThread.h"
#include "kteGpsTime.h"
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

kteCaster::kteCaster(const kteOptions& options) : lastInTimeMs(clockMs()) {
  fallbackTimer.setSingleShot(true);
  connect(&fallbackTimer, &QTimer::timeout, this, &kteCaster::releaseHeld);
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
  // Every IPv4 interface unless the setting names one address (127.0.0.1: engines on this host).
  const QString bindText = options.outBind.trimmed();
  const QHostAddress bind = bindText.isEmpty() ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(bindText);
  if (port != 0 && bind.isNull()) {
    // Not all interfaces instead: the setting may have been meant to keep the output local.
    reportLater("kteCaster: binary output address \"" + bindText.toLocal8Bit().left(100) +
                "\" is not an IP address; no binary output");
  } else if (port != 0) {
    binaryServer = std::make_unique<QTcpServer>();
    connect(binaryServer.get(), &QTcpServer::newConnection, this, &kteCaster::slotNewConnection);
    if (!binaryServer->listen(bind, quint16(port))) {
      const QByteArray why = "kteCaster: cannot listen on " +
                             (bindText.isEmpty() ? QByteArray() : bindText.toLocal8Bit() + " ") + "port " +
                             QByteArray::number(quint16(port)) + ": " + binaryServer->errorString().toLocal8Bit();
      if (openingError.isEmpty()) {
        openingError = why;
      }
      reportLater(why);
    }
  }
}

kteCaster::~kteCaster() {
  closing = true;
  fallbackTimer.stop();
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
  // Batches the threads handed over just before they ended are still in the event queue; take
  // them now (newObs frees their records while closing), or they would be lost with their events.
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
  connect(thread, &kteGetThread::newRecords, this, &kteCaster::newRecords);
  connect(thread, &kteGetThread::error, this, &kteCaster::slotGetThreadError);
  stationIds.append(thread->staID());
  streamThreads.append(thread);
}

int kteCaster::numStations() const { return int(stationIds.size()); }

QHostAddress kteCaster::binaryAddress() const {
  return binaryServer && binaryServer->isListening() ? binaryServer->serverAddress() : QHostAddress();
}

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

qint64 kteCaster::clockMs() { return kteClock::nowMs(); }

void kteCaster::report(const QByteArray& key, double value, const QByteArray& msg,
                       const kteMessageLimiter::Describe& describe) {
  if (limiter.admit(key, value, describe)) {
    emit newMessage(msg);
  }
  reportDue();
}

void kteCaster::reportDue() {
  for (const QByteArray& line : limiter.due()) {
    emit newMessage(line);
  }
}

void kteCaster::newRecords(QByteArray staID, kteRecordBatch records) {
  bool first = true;
  for (Observation* obs : records.take()) {
    newObs(staID, first, obs);
    first = false;
  }
}

void kteCaster::newObs(QByteArray staID, bool firstObs, Observation* obs) {
  std::unique_ptr<Observation> record(obs);
  // Systems the outputs do not carry are left out here, before they could hold a second open.
  if (closing || !obs || !syncSystems.contains(obs->satSys)) {
    return;
  }
  reportDue();
  qint64 key = 0;
  if (!epochKey(*obs, key)) {
    return;
  }
  std::memset(obs->StatID, 0, sizeof(obs->StatID));
  std::memcpy(obs->StatID, staID.constData(), std::min<size_t>(staID.size(), sizeof(obs->StatID) - 1));

  int week = 0;
  double seconds = 0.0;
  kteGpsTime::now(week, seconds);
  const qint64 ahead = clockRule ? key - kteEpochKey(week, seconds) : 0;
  const bool farAhead = ahead > waitSeconds + aheadAllowanceSeconds;
  const qint64 now = clockMs();
  if (farAhead && firstObs) {
    const QByteArray offset = QByteArray::number(ahead);
    report(staID + "/ahead", double(ahead),
           staID + ": record " + offset + " s ahead of the clock" +
               (ahead > maxAheadSeconds
                    ? QByteArray(", left out of the synchronised output")
                    : QByteArray("; records ahead wait for the stations near the clock to reach their second, or " +
                                 QByteArray::number(aheadFallbackMs / 1000) + " s without any")),
           [staID](const kteMessageLimiter::Summary& s) {
             return staID + ": " + QByteArray::number(s.count) + " more records ahead of the clock in the last " +
                    QByteArray::number(s.seconds) + " s, " + kteMessageLimiter::rangeText(s) + " s ahead";
           });
  }
  if (farAhead && ahead > maxAheadSeconds) {
    return;
  }
  // Any record near the clock, old or not, says that the clock is right: an ahead station that
  // released seconds while the others were away stops doing so when they are back.
  if (!farAhead) {
    lastInTimeMs = now;
  }
  const bool releases = !farAhead || now - lastInTimeMs > aheadFallbackMs || now < lastInTimeMs;

  if (key > lastOutputSecond) {
    pendingEpochs[key].push_back(record.release());
    if (releases) {
      releaseUpTo(key);
    } else if (!fallbackTimer.isActive()) {
      fallbackTimer.start(int(std::clamp<qint64>(aheadFallbackMs - (now - lastInTimeMs), 0, aheadFallbackMs) + 100));
    }
    return;
  }

  // The second is out already. One line per decoder batch at most, and only for a user who
  // has an output that misses the record; a station that keeps sending old records is
  // summarised once a minute.
  if (firstObs && outputConfigured) {
    const qint64 second = qint64(std::floor(obs->GPSWeeks + 0.5));
    report(staID + "/old", double(second), staID + ": old epoch " + QByteArray::number(second) + " thrown away",
           [staID](const kteMessageLimiter::Summary& s) {
             return staID + ": " + QByteArray::number(s.count) + " more old epochs thrown away in the last " +
                    QByteArray::number(s.seconds) + " s, seconds " + kteMessageLimiter::rangeText(s) +
                    " of the GPS week";
           });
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

void kteCaster::releaseUpTo(qint64 key) {
  // The first record that releases seconds starts the clock, at the oldest second held so far;
  // it is never released at once.
  if (lastOutputSecond == 0) {
    lastOutputSecond = std::min(key, pendingEpochs.empty() ? key : pendingEpochs.begin()->first) - 1;
  }
  if (key - waitSeconds > lastOutputSecond) {
    dumpEpochs(lastOutputSecond + 1, key - waitSeconds);
    lastOutputSecond = key - waitSeconds;
  }
}

void kteCaster::releaseHeld() {
  // Records ahead of the clock and nothing near it for a while: they release seconds as they
  // would have on arrival.
  const qint64 now = clockMs();
  if (closing || pendingEpochs.empty()) {
    return;
  }
  if (now - lastInTimeMs <= aheadFallbackMs && now >= lastInTimeMs) {
    fallbackTimer.start(int(aheadFallbackMs - (now - lastInTimeMs)) + 100);
    return;
  }
  releaseUpTo(pendingEpochs.rbegin()->first);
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
  // Newest arrival first; the whole second in one piece.
  if (asciiFile && asciiFile->isOpen()) {
    // Kept at its size from second to second (resize never shrinks it): a second is written
    // without a new allocation once the buffer has grown to the busiest one.
    lineBuffer.resize(0);
    lineBuffer.append("A\n");
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      kteSyncFormat::appendAsciiLine(**it, lineBuffer);
    }
    lineBuffer.append("C\n");
    writeAscii(lineBuffer);
  }

  if (binaryServer && !outputClients.isEmpty()) {
    blockBuffer.resize(0);
    blockBuffer.reserve(2 + qsizetype(records.size()) * (1 + kteSyncFormat::recordSize));
    blockBuffer.append(kteSyncFormat::begEpoch);
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      kteSyncFormat::appendBinaryObs(**it, blockBuffer);
    }
    blockBuffer.append(kteSyncFormat::endEpoch);
    sendToClients(blockBuffer);
  }
}

void kteCaster::writeAscii(const QByteArray& block) {
  // Written by the descriptor, so that a write the disk takes only in part is known as such: a
  // full disk takes the head of a block and refuses the rest. Then the file is cut back to where
  // the block began, so that it holds whole seconds only and the next second does not continue
  // a cut line; the refusal names the reason.
  // Each block goes to the end of the file as it is now, also after a cut-back and when someone
  // emptied the file meanwhile, so that no run of NUL bytes opens before it.
  const int fd = asciiFile->handle();
  const off_t start = ::lseek(fd, 0, SEEK_END);
  qsizetype written = 0;
  int error = 0;
  while (written < block.size()) {
    const ssize_t n = ::write(fd, block.constData() + written, size_t(block.size() - written));
    if (n > 0) {
      written += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error = n < 0 ? errno : EIO;
      break;
    }
  }
  if (written == block.size()) {
    if (asciiErrorReported) {
      asciiErrorReported = false;
      emit newMessage("kteCaster: output file " + asciiPath.toLocal8Bit() + " written again");
    }
    return;
  }
  QByteArray lost = "this second is not in it";
  if (written > 0) {
    if (start >= 0 && ::ftruncate(fd, start) == 0 && ::lseek(fd, start, SEEK_SET) == start) {
      lost = "the part of this second written is taken back";
    } else {
      lost = "a cut line of this second stays in it";
    }
  }
  // Once until the file is written again: a full disk would otherwise fill the log as well.
  if (!asciiErrorReported) {
    asciiErrorReported = true;
    emit newMessage("kteCaster: cannot write output file " + asciiPath.toLocal8Bit() + ": " +
                    QByteArray(std::strerror(error)) + "; " + lost +
                    ", and seconds are left out until it can be written again");
  }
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
      reportCutOff(client, QByteArray::number(queued) + " bytes not taken" +
                               (client->stalled() ? " (no whole second taken in " +
                                                        QByteArray::number((clientStallLimitMs + 500) / 1000) + " s)"
                                                  : QByteArray()));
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
      report("refused", 0,
             "kteCaster: binary output has " + QByteArray::number(maxClients) + " clients, further connections refused",
             [](const kteMessageLimiter::Summary& s) {
               return "kteCaster: " + QByteArray::number(s.count) +
                      " more binary output connections refused in the last " + QByteArray::number(s.seconds) + " s";
             });
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto* client = new kteOutputClient(socket, clientQueueLimit, clientStallLimitMs, this);
    connect(client, &kteOutputClient::closed, this, &kteCaster::slotClientClosed);
    outputClients.append(client);
  }
}

void kteCaster::slotClientClosed(kteOutputClient* client) {
  outputClients.removeOne(client);
  client->deleteLater();
}

void kteCaster::reportCutOff(kteOutputClient* client, const QByteArray& why) {
  // Per address: a client that comes back and stalls again is summarised once a minute.
  const QByteArray host = client->peerName().toLatin1().left(client->peerName().lastIndexOf(':'));
  report("cut/" + host, 0, "kteCaster: binary output client " + client->peerName().toLatin1() + " cut off, " + why,
         [host](const kteMessageLimiter::Summary& s) {
           return "kteCaster: " + QByteArray::number(s.count) + " more binary output clients from " + host +
                  " cut off in the last " + QByteArray::number(s.seconds) + " s";
         });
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
