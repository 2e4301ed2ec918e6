#include "kteCollector.h"

#include <nats/nats.h>

#include <QCoreApplication>
#include <QUrl>
#include <algorithm>

#include "kteCollectAcks.h"
#include "kteEpoch.h"
#include "kteNatsRecords.h"
#include "kteNatsStation.h"
#include "kteNatsStatus.h"
#include "ktePipeline.h"
#include "kteRecordBatch.h"
#include "kteRinex.h"
#include "kteSynchroniser.h"

namespace {
// Messages asked for at once, and how long one fetch waits for them.
constexpr int fetchBatch = 256;
constexpr int fetchWaitMs = 500;
// A message not acknowledged within this comes again: far longer than the synchroniser holds an
// epoch (waitTime), so that only a collector that ended without giving its messages back (killed)
// sees them again, this long after.
constexpr qint64 ackWaitSeconds = 30;
// Messages handed on and not yet acknowledged: the server sends no more until some are.
constexpr int maxAckPending = 200000;
// The longest wait for one of the stations' last messages at the start.
constexpr int stationReadWaitMs = 2000;
}  // namespace

kteCollector::kteCollector(const kteOptions& options, QObject* parent)
    : QObject(parent),
      options(options),
      settings(kteNatsConnection::settingsOf(options)),
      sync(std::make_unique<kteSynchroniser>(options)) {
  ktePipeline::addOutputs(*sync, options);
  // Last, so that it hears of an epoch once every output before it has written it.
  sync->addOutput(std::make_unique<kteCollectAcks>([this](qint64 key) { written(key); }));
  connect(sync.get(), &kteSynchroniser::newMessage, this, &kteCollector::newMessage);
}

kteCollector::~kteCollector() {
  stopping = true;
  if (fetcher.joinable()) {
    fetcher.join();
  }
  // Messages fetched last are taken like the others, so that each is acknowledged or given back.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  // The outputs end here (an epoch they write at the end is acknowledged as any other). Epochs
  // still held for late stations are not written, unlike a stream instance's at its stop: their
  // messages are given back below, so that the next start writes them whole, with the records of
  // those seconds that had not come yet.
  sync.reset();
  // Each RINEX writer holds its station's newest epoch, which may lack a system whose message
  // had not come yet: unless the synchronised outputs wrote that epoch (its messages are done
  // with), it is not written, and its messages, given back below, bring it whole to the next
  // start, which appends it after the file's last epoch.
  for (const auto& writer : rinex) {
    writer.second->dropHeldEpochs(newestWritten);
  }
  rinex.clear();
  ackUpTo(newestWritten);
  // What was not written is given back at once, for the next start, rather than after the
  // acknowledgement wait; acknowledgements and refusals leave before the connection closes.
  for (const Pending& p : pending) {
    natsMsg_Nak(p.msg, nullptr);
    natsMsg_Destroy(p.msg);
  }
  pending.clear();
  if (nats && nats->connection()) {
    natsConnection_FlushTimeout(nats->connection(), 2000);
  }
  if (subscription) {
    // The durable consumer stays on the server: the next start goes on from it.
    natsSubscription_Destroy(subscription);
  }
  nats.reset();
}

QByteArray kteCollector::outputError() const { return sync->outputError(); }

bool kteCollector::start() {
  nats = std::make_unique<kteNatsConnection>(settings, [this](const QByteArray& line) { emit newMessage(line); });
  QByteArray why;
  if (!nats->open(why)) {
    emit newMessage(why + "; nothing is collected");
    nats.reset();
    return false;
  }
  emit newMessage("NATS: collecting " + settings.prefix + ".obs.> and " + settings.prefix + ".station.> of stream " +
                  settings.stream + " as consumer " + options.natsDurable.toLatin1());
  fetcher = std::thread([this] { run(); });
  return true;
}

void kteCollector::run() {
  // One consumer over all the prefix's subjects: a station's information comes in the order it
  // was stored among its observations (JetStream 2.9 filters a consumer by one subject only).
  const QByteArray subject = settings.prefix + ".>";
  const QByteArray obsPrefix = settings.prefix + ".obs.";
  const QByteArray stationPrefix = settings.prefix + ".station.";
  const QByteArray durable = options.natsDurable.isEmpty() ? QByteArray("kte-collect") : options.natsDurable.toLatin1();
  natsSubscription* sub = nullptr;
  bool waitingLogged = false;
  while (!stopping) {
    if (!sub) {
      QByteArray report;
      if (!nats->ensureStream(report)) {
        if (!waitingLogged) {
          emit newMessage(report + "; the collector waits");
          waitingLogged = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        continue;
      }
      jsOptions jo;
      jsOptions_Init(&jo);
      jo.Wait = 5000;
      // Before the consumer's first message: what every station told last, which the
      // consumer does not bring again once acknowledged (a start after a stop).
      readStationInfo(jo);
      jsSubOptions so;
      jsSubOptions_Init(&so);
      so.Stream = settings.stream.constData();
      so.Config.AckPolicy = js_AckExplicit;
      so.Config.DeliverPolicy = js_DeliverAll;
      so.Config.AckWait = ackWaitSeconds * 1000000000LL;
      so.Config.MaxAckPending = maxAckPending;
      jsErrCode jerr = jsErrCode(0);
      const natsStatus s =
          js_PullSubscribe(&sub, nats->jetStream(), subject.constData(), durable.constData(), &jo, &so, &jerr);
      if (s != NATS_OK) {
        sub = nullptr;
        if (!waitingLogged) {
          // A consumer an older version made reads PREFIX.obs.> only, which JetStream 2.9 does
          // not let a new subscription change.
          emit newMessage("NATS: consumer " + durable + " cannot be made: " + natsStatus_GetText(s) +
                          (jerr ? " (JetStream error " + QByteArray::number(int(jerr)) + ")" : QByteArray()) +
                          "; trying again (a consumer that reads other subjects than " + subject +
                          " must be deleted on the server, or natsDurable named anew)");
          waitingLogged = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        continue;
      }
      emit newMessage(report);
      emit newMessage("NATS: consumer " + durable + " reads " + subject);
      waitingLogged = false;
    }
    natsMsgList list = {nullptr, 0};
    jsErrCode jerr = jsErrCode(0);
    const natsStatus s = natsSubscription_Fetch(&list, sub, fetchBatch, fetchWaitMs, &jerr);
    if (s != NATS_OK && s != NATS_TIMEOUT) {
      // The connection is away or the consumer's leader moves: ask again shortly.
      natsMsgList_Destroy(&list);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    for (int i = 0; i < list.Count; ++i) {
      natsMsg* msg = list.Msgs[i];
      list.Msgs[i] = nullptr;  // ours from here on
      quint64 sequence = 0, delivered = 1;
      jsMsgMetaData* meta = nullptr;
      if (natsMsg_GetMetaData(&meta, msg) == NATS_OK) {
        sequence = meta->Sequence.Stream;
        delivered = meta->NumDelivered;
        jsMsgMetaData_Destroy(meta);
      }
      const QByteArray msgSubject(natsMsg_GetSubject(msg));
      const QByteArray body(natsMsg_GetData(msg), natsMsg_GetDataLength(msg));
      if (msgSubject.startsWith(stationPrefix)) {
        QByteArray station;
        kteStationInfo info;
        const bool known = kteNatsStation::decode(body, station, info);
        natsMsg_Ack(msg, nullptr);
        natsMsg_Destroy(msg);
        if (known) {
          QMetaObject::invokeMethod(
              this, [this, station, info] { takeStationInfo(station, info); }, Qt::QueuedConnection);
        }
        continue;
      }
      if (!msgSubject.startsWith(obsPrefix)) {
        // Status and ephemerides: not the collector's outputs.
        natsMsg_Ack(msg, nullptr);
        natsMsg_Destroy(msg);
        continue;
      }
      std::vector<Observation> records;
      if (!kteNatsRecords::decode(body, records)) {
        records.clear();
      }
      QMetaObject::invokeMethod(
          this,
          [this, msg, sequence, delivered, records = std::move(records)]() mutable {
            take(msg, sequence, delivered, std::move(records));
          },
          Qt::QueuedConnection);
    }
    natsMsgList_Destroy(&list);
  }
  // The subscription stays until the messages are acknowledged or given back (the destructor).
  subscription = sub;
}

void kteCollector::take(__natsMsg* msg, quint64 sequence, quint64 delivered, std::vector<Observation> records) {
  {
    std::lock_guard<std::mutex> guard(countersLock);
    counters.redelivered += delivered > 1 ? 1 : 0;
  }
  if (records.empty()) {
    // Not a message of this version (or none at all): acknowledged, so that it does not come again.
    natsMsg_Ack(msg, nullptr);
    natsMsg_Destroy(msg);
    std::lock_guard<std::mutex> guard(countersLock);
    ++counters.refused;
    ++counters.acknowledged;
    return;
  }
  if (sequence != 0 && pendingSequences.count(sequence)) {
    // Sent again while its first delivery still waits for its epoch: handed on once.
    natsMsg_Destroy(msg);
    return;
  }
  const QByteArray station(records.front().stationId);
  const qint64 key = kteEpochKeyMs(records.front().gpsWeek, records.front().gpsSeconds);
  // Also a message the server delivers again: the writer leaves out what its file holds already
  // (kteRinex appends after the file's last epoch), and writes what a stop kept from it.
  kteRinex* writer = rinexOf(station);
  const qint64 heldBefore = writer ? writer->oldestHeldMs() : 0;
  if (writer) {
    for (const Observation& obs : records) {
      writer->newRecord(obs);
    }
  }
  kteRecordBatch batch;
  batch.reserve(int(records.size()));
  for (Observation& obs : records) {
    batch.append(std::move(obs));
  }
  pending.push_back({msg, key, sequence, station});
  if (sequence != 0) {
    pendingSequences.insert(sequence);
  }
  {
    std::lock_guard<std::mutex> guard(countersLock);
    ++counters.received;
    counters.pending = qint64(pending.size());
  }
  sync->newRecords(station, std::move(batch));
  // An epoch older than one already written is not written again: it is done with now. So are
  // written epochs whose RINEX record the writer has just written.
  if (key <= newestWritten || (writer && heldBefore <= newestWritten && writer->oldestHeldMs() != heldBefore)) {
    ackUpTo(newestWritten);
  }
}

kteRinex* kteCollector::rinexOf(const QByteArray& station) {
  if (options.rnxPath.isEmpty()) {
    return nullptr;
  }
  std::unique_ptr<kteRinex>& writer = rinex[station];
  if (!writer) {
    writer = std::make_unique<kteRinex>(station, QUrl("nats:///" + QString::fromLatin1(station)), "RTCM_3", "", "",
                                        "no", options);
    // No caster to ask for a public skeleton (personal skeletons are read). Asking would wait for
    // a connection in the main thread, whose queued messages would reach the writer meanwhile.
    writer->setPublicSkeletons(false);
    const auto known = stationInfo.find(station);
    if (known != stationInfo.end()) {
      writer->newStationInfo(known->second);
    }
  }
  return writer.get();
}

void kteCollector::takeStationInfo(const QByteArray& station, const kteStationInfo& info) {
  kteStationInfo& known = stationInfo[station];
  const int revision = known.revision;
  kteNatsStation::merge(known, info);
  if (known.revision != revision) {
    if (kteRinex* writer = rinexOf(station)) {
      writer->newStationInfo(known);
    }
  }
}

void kteCollector::readStationInfo(jsOptions& jo) {
  const QByteArray subject = settings.prefix + ".station.>";
  jsSubOptions so;
  jsSubOptions_Init(&so);
  so.Stream = settings.stream.constData();
  so.Ordered = true;
  so.Config.DeliverPolicy = js_DeliverLastPerSubject;
  natsSubscription* sub = nullptr;
  jsErrCode jerr = jsErrCode(0);
  if (js_SubscribeSync(&sub, nats->jetStream(), subject.constData(), &jo, &so, &jerr) != NATS_OK) {
    emit newMessage("NATS: the stations' last information cannot be read; RINEX headers take it as it comes");
    return;
  }
  jsConsumerInfo* ci = nullptr;
  quint64 expected = 0;
  if (natsSubscription_GetConsumerInfo(&ci, sub, &jo, &jerr) == NATS_OK && ci) {
    expected = ci->NumPending + ci->Delivered.Consumer;
    jsConsumerInfo_Destroy(ci);
  }
  int stations = 0;
  for (quint64 got = 0; got < expected && !stopping; ++got) {
    natsMsg* msg = nullptr;
    if (natsSubscription_NextMsg(&msg, sub, stationReadWaitMs) != NATS_OK) {
      break;
    }
    QByteArray station;
    kteStationInfo info;
    if (kteNatsStation::decode(QByteArray(natsMsg_GetData(msg), natsMsg_GetDataLength(msg)), station, info)) {
      ++stations;
      QMetaObject::invokeMethod(
          this, [this, station, info] { takeStationInfo(station, info); }, Qt::QueuedConnection);
    }
    natsMsg_Destroy(msg);
  }
  natsSubscription_Unsubscribe(sub);
  natsSubscription_Destroy(sub);
  emit newMessage("NATS: last information of " + QByteArray::number(stations) + " station(s) read");
}

void kteCollector::written(qint64 newestKeyMs) {
  newestWritten = std::max(newestWritten, newestKeyMs);
  ackUpTo(newestWritten);
}

void kteCollector::ackUpTo(qint64 keyMs) {
  qint64 acked = 0;
  auto kept = std::remove_if(pending.begin(), pending.end(), [&](const Pending& p) {
    if (p.key > keyMs) {
      return false;
    }
    // Its records are in the station's RINEX file only once the writer holds no epoch of them:
    // until then a collector that ends (or is killed) gets the message again.
    if (const auto writer = rinex.find(p.station); writer != rinex.end() && writer->second->oldestHeldMs() <= p.key) {
      return false;
    }
    natsMsg_Ack(p.msg, nullptr);
    natsMsg_Destroy(p.msg);
    pendingSequences.erase(p.sequence);
    ++acked;
    return true;
  });
  pending.erase(kept, pending.end());
  std::lock_guard<std::mutex> guard(countersLock);
  counters.acknowledged += acked;
  counters.pending = qint64(pending.size());
}

kteCollector::State kteCollector::state() const {
  State s;
  {
    std::lock_guard<std::mutex> guard(countersLock);
    s = counters;
  }
  if (nats) {
    s.server = nats->connectedServer();
  }
  return s;
}

namespace {
kteNatsStatus::Counts countsOf(const kteCollector::State& s) {
  return {{"received", s.received},
          {"acknowledged", s.acknowledged},
          {"redelivered", s.redelivered},
          {"pending", s.pending},
          {"refused", s.refused}};
}
}  // namespace

QByteArray kteCollector::statusText(bool json) const {
  const State s = state();
  return json ? kteNatsStatus::json("collector", s.server, countsOf(s))
              : kteNatsStatus::metrics("collector", s.server, countsOf(s));
}

QByteArray kteCollector::statusLine() const {
  const State s = state();
  return kteNatsStatus::logLine("collector", s.server, countsOf(s));
}
