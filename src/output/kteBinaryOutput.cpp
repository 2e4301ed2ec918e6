/*
 * Formats each observation into a caller-supplied record buffer as it arrives and, when the epoch
 * is written, passes the framed buffer to a kteBinaryFeed, which does the sending. The constructor
 * creates the feed only for a nonzero port and a usable address, so the other methods must cope
 * with there being none. Signals from the feed come back to the report methods, which word them
 * for the log.
 */
#include "kteBinaryOutput.h"

#include "kteSyncFormat.h"

kteBinaryOutput::kteBinaryOutput(const kteOptions& options) : port(options.outPortNumber()) {
  const QString bindText = options.outBind.trimmed();
  const QHostAddress bind = bindText.isEmpty() ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(bindText);
  if (port != 0 && bind.isNull()) {
    // Not all interfaces instead: the setting may have been meant to keep the output local.
    noteAtOpening("kteSynchroniser: binary output address \"" + bindText.toLocal8Bit().left(100) +
                  "\" is not an IP address; no binary output");
  } else if (port != 0) {
    feed = std::make_unique<kteBinaryFeed>(bind, quint16(port));
    connect(feed.get(), &kteBinaryFeed::clientCutOff, this, &kteBinaryOutput::reportCutOff);
    connect(feed.get(), &kteBinaryFeed::connectionRefused, this, &kteBinaryOutput::reportRefused);
    connect(feed.get(), &kteBinaryFeed::fellBehind, this, &kteBinaryOutput::reportFellBehind);
    // The feed has already tried to listen when its constructor returns, so the result can be read
    // here. A feed that failed is kept, but isOn() stays false and nothing is written to it.
    if (!feed->isListening()) {
      failedToOpen("kteSynchroniser: cannot listen on " +
                   (bindText.isEmpty() ? QByteArray() : bindText.toLocal8Bit() + " ") + "port " +
                   QByteArray::number(quint16(port)) + ": " + feed->errorString().toLocal8Bit());
    }
  }
}

kteBinaryOutput::~kteBinaryOutput() = default;

QHostAddress kteBinaryOutput::address() const { return isOn() ? feed->serverAddress() : QHostAddress(); }

void kteBinaryOutput::setClientLimits(qint64 queueLimit, int maxClients) {
  if (feed) {
    feed->setClientLimits(queueLimit, maxClients);
  }
}

void kteBinaryOutput::setClientStallLimitMs(qint64 ms) {
  // Kept here even without a feed, because reportCutOff names the limit in its message.
  stallLimitMs = ms;
  if (feed) {
    feed->setStallLimitMs(ms);
  }
}

void kteBinaryOutput::reserve(Records& records, qsizetype bytes, size_t starts) const {
  (void)starts;
  // Records of fixed length need no list of where each one starts, so only the bytes are reserved.
  records.newestFirst.reserve(bytes);
}

void kteBinaryOutput::formatRecord(const Observation& obs, Records& records) {
  // Newest arrival first, fixed length: each record goes in front of the epoch's records so far.
  char* at = records.newestFirst.prepend(1 + kteSyncFormat::recordSize);
  // The marker byte takes the first of the 1 + recordSize bytes just made room for; the record
  // fills the rest.
  at[0] = kteSyncFormat::begObs;
  kteSyncFormat::writeBinaryRecord(obs, at + 1);
}

void kteBinaryOutput::writeEpoch(Records& records) {
  // isOn() has to come first: after stop() there is no feed to ask for its clients.
  if (!isOn() || feed->numClients() == 0 || records.newestFirst.isEmpty()) {
    return;
  }
  // The epoch's own buffer is the block: the feed's thread holds it until its clients took it.
  const char head[] = {kteSyncFormat::begEpoch};
  const char tail[] = {kteSyncFormat::endEpoch};
  // Records that arrived as 1, 2, 3 leave as A, B3, B2, B1, C.
  feed->send(records.newestFirst.take(QByteArrayView(head, 1), QByteArrayView(tail, 1)));
}

void kteBinaryOutput::reportRefused(int maxClients) {
  report(
      "refused", 0,
      "kteSynchroniser: binary output has " + QByteArray::number(maxClients) + " clients, further connections refused",
      [](const kteMessageLimiter::Summary& s) {
        return "kteSynchroniser: " + QByteArray::number(s.count) +
               " more binary output connections refused in the last " + QByteArray::number(s.seconds) + " s";
      });
}

void kteBinaryOutput::reportCutOff(const QString& peer, qint64 queuedBytes, bool stalled) {
  // The limit is rounded to the nearest second: 2499 ms is shown as 2 s, 2500 ms as 3 s.
  const QByteArray why =
      QByteArray::number(queuedBytes) + " bytes not taken" +
      (stalled ? " (no whole second taken in " + QByteArray::number((stallLimitMs + 500) / 1000) + " s)"
               : QByteArray());
  // Per address: a client that comes back and stalls again is summarised once a minute.
  const QByteArray host = peer.toLatin1().left(peer.lastIndexOf(':'));
  // The key leaves out the port, which usually differs each time a client reconnects; the message
  // itself keeps it.
  report("cut/" + host, 0, "kteSynchroniser: binary output client " + peer.toLatin1() + " cut off, " + why,
         [host](const kteMessageLimiter::Summary& s) {
           return "kteSynchroniser: " + QByteArray::number(s.count) + " more binary output clients from " + host +
                  " cut off in the last " + QByteArray::number(s.seconds) + " s";
         });
}

void kteBinaryOutput::reportFellBehind(qint64 bytesWaiting) {
  report("behind", 0,
         "kteSynchroniser: binary output " + QByteArray::number(bytesWaiting) +
             " bytes behind the released seconds, every binary output client cut off",
         [](const kteMessageLimiter::Summary& s) {
           return "kteSynchroniser: binary output fell behind " + QByteArray::number(s.count) +
                  " more times in the last " + QByteArray::number(s.seconds) + " s";
         });
}

void kteBinaryOutput::addCounters(kteOutputCounters& counters) const {
  // Without a listening feed the counters keep the values they came with.
  if (isOn()) {
    counters.binaryPort = port;
    counters.binaryClients = numClients();
  }
}
