/*
 * Turns decoded records, ephemerides, station data and state changes into queued messages, and has
 * one sender thread carry them to JetStream. The publish methods build an item and queue it under
 * the mutex; run() takes sendings from the queue, send() hands them over with the mutex released,
 * and onAck() reports the server's answer back to the queue by sending number. Held epochs, queue
 * and counters share that mutex, and the wake condition brings the sender out of its waits.
 * start() has to succeed first: without a running sender, whatever is published is discarded.
 */
#include "kteNatsPublisher.h"

#include <nats/nats.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <cstring>

#include "kteEphemeris.h"
#include "kteEpoch.h"
#include "kteNatsRecords.h"
#include "kteNatsStation.h"
#include "kteNatsStatus.h"

namespace {
// A sending not acknowledged within this is sent again.
constexpr int ackWaitMs = 1500;
// The pause after a failed publication before the next try.
constexpr int retryPauseMs = 250;
}  // namespace

// The queue is built from queueLimit, which works because queueLimit is declared before it in the
// class. An option of 0 or less becomes a limit of 1.
kteNatsPublisher::kteNatsPublisher(const kteOptions& options, QObject* parent)
    : QObject(parent),
      settings(kteNatsConnection::settingsOf(options)),
      queueLimit(std::max(1, options.natsQueueLimit)),
      queue(queueLimit, sendWindow) {
  counters.queueLimit = queueLimit;
  statusTimer.setInterval(1000);
  connect(&statusTimer, &QTimer::timeout, this, &kteNatsPublisher::checkStatuses);
}

kteNatsPublisher::~kteNatsPublisher() { stop(); }

bool kteNatsPublisher::start() {
  if (nats) {
    return true;
  }
  // The library's callbacks come from its threads; a signal reaches the main thread queued.
  nats = std::make_unique<kteNatsConnection>(settings, [this](const QByteArray& line) { say(line); });
  QByteArray why;
  // On failure the connection object is dropped again, so a later start() makes a new attempt
  // instead of returning true at the check above.
  if (!nats->open(why)) {
    say(why + "; nothing is published");
    nats.reset();
    return false;
  }
  QByteArray servers;
  for (const QByteArray& s : settings.servers) {
    servers += (servers.isEmpty() ? "" : ", ") + s;
  }
  say("NATS: publishing to " + servers + " under " + settings.prefix + ".obs, " + settings.prefix + ".status, " +
      settings.prefix + ".station; queue of at most " + QByteArray::number(queueLimit) + " messages in memory");
  // Started last, because run() uses the connection at once and the publish methods take a
  // joinable sender as the sign that items may be queued.
  sender = std::thread([this] { run(); });
  return true;
}

void kteNatsPublisher::stop(int ms) {
  statusTimer.stop();
  // No thread to end: start() never succeeded, or stop() ran before. This makes the destructor's
  // call harmless after an explicit stop().
  if (!sender.joinable()) {
    nats.reset();
    return;
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    // Held epochs are queued in the same locked section that sets the stopping flag, so no stream
    // thread can add a record between the two that would stay behind unsent.
    for (auto& [station, epoch] : epochs) {
      flushEpoch(epoch);
    }
    stopping = true;
    stopDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  }
  wake.notify_all();
  sender.join();
  // Comes after the join, since only the sender thread creates the subscription, and before the
  // connection it belongs to is destroyed.
  unsubscribeAcks();
  qint64 lost = 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    // Counts what was sent but not acknowledged as well as what was never sent, since both are
    // still in the queue.
    lost = qint64(queue.size());
    counters.lostAtStop = lost;
    queue.clear();
    counters.queued = 0;
  }
  if (lost > 0) {
    say("NATS: " + QByteArray::number(lost) + " messages not acknowledged at the end are lost");
  }
  say("NATS: publisher ended: " + QByteArray::number(counters.acknowledged) + " acknowledged (" +
      QByteArray::number(counters.duplicates) + " already stored), " + QByteArray::number(counters.dropped) +
      " dropped from a full queue");
  nats.reset();
}

void kteNatsPublisher::publishRecords(const QByteArray& staID, const kteRecordBatch& batch) {
  std::lock_guard<std::mutex> guard(lock);
  if (stopping || !sender.joinable()) {
    return;
  }
  StreamEpoch& epoch = epochs[staID];
  const QByteArray id = staID.left(20);
  for (int i = 0; i < batch.size(); ++i) {
    const Observation& obs = batch.at(i);
    const qint64 key = kteEpochKeyMs(obs.gpsWeek, obs.gpsSeconds);
    // A record of another epoch pushes out the one held: with records of second 100 held, the
    // first of second 101 queues them. The initial key of -1 makes the first record come through
    // here too, where flushEpoch() finds nothing to do.
    if (key != epoch.key) {
      flushEpoch(epoch);
      epoch.key = key;
    }
    // A group is created and given its first record under the same lock, so front() is valid for
    // every group found here.
    auto system = std::find_if(epoch.bySystem.begin(), epoch.bySystem.end(),
                               [&](const std::vector<Observation>& r) { return r.front().satSys == obs.satSys; });
    if (system == epoch.bySystem.end()) {
      epoch.bySystem.emplace_back();
      system = epoch.bySystem.end() - 1;
    }
    system->push_back(obs);
    epoch.lastRecord = std::chrono::steady_clock::now();
    // The copy carries the stream's station id instead of the one in the record. The array is
    // zeroed first and at most 20 bytes are copied, so the text stays terminated.
    Observation& kept = system->back();
    std::memset(kept.stationId, 0, sizeof(kept.stationId));
    std::memcpy(kept.stationId, id.constData(), size_t(id.size()));
  }
}

// Makes one message per system group held. The epoch's key is kept afterwards, so late records of
// the same epoch collect again and leave as further parts.
void kteNatsPublisher::flushEpoch(StreamEpoch& epoch) {
  if (epoch.bySystem.empty()) {
    return;
  }
  if (epoch.key != epoch.publishedKey) {
    epoch.publishedKey = epoch.key;
    epoch.parts.clear();
  }
  for (std::vector<Observation>& records : epoch.bySystem) {
    const Observation& first = records.front();
    Item item;
    item.subject = nats ? nats->obsSubject(first.stationId) : QByteArray();
    item.id = kteNatsRecords::messageId(first.stationId, first.satSys, first.gpsWeek, first.gpsSeconds);
    // The first message of a system has the plain id, the next ones get a number from 2 on:
    // ABCD.G.2300.345600000, then ABCD.G.2300.345600000.2. Under the same id the server would
    // discard the second as a duplicate and its records would be missing.
    const int part = epoch.parts[first.satSys]++;
    if (part > 0) {
      item.id += "." + QByteArray::number(part + 1);
    }
    item.data = kteNatsRecords::encode(records);
    enqueue(std::move(item));
  }
  epoch.bySystem.clear();
}

// run() calls this about every 50 ms (holdMs / 3), so a finished epoch usually leaves 150 to 200
// ms after its last record when no next epoch pushes it out.
void kteNatsPublisher::flushQuiet() {
  const auto quiet = std::chrono::steady_clock::now() - std::chrono::milliseconds(holdMs);
  for (auto& [station, epoch] : epochs) {
    if (!epoch.bySystem.empty() && epoch.lastRecord <= quiet) {
      flushEpoch(epoch);
    }
  }
}

// The caller must hold the lock. A true result from push() means an older message had to go; that
// is logged once, until succeeded() clears the flag at the end of an outage.
void kteNatsPublisher::enqueue(Item item) {
  if (queue.push(std::move(item))) {
    ++counters.dropped;
    if (!fullLogged) {
      fullLogged = true;
      say("NATS: queue full (" + QByteArray::number(queueLimit) + " messages), dropping the oldest");
    }
  }
  counters.queued = qint64(queue.size());
  wake.notify_one();
}

void kteNatsPublisher::publishEphemeris(const kteEphemeris& eph) {
  if (!nats || eph.frame.isEmpty()) {
    return;
  }
  Item item;
  item.subject = nats->ephSubject(eph.system);
  // The set as the satellite broadcast it: the same from every stream and every instance.
  item.id = "eph." + QByteArray(1, eph.system) + "." + QByteArray::number(eph.prn) + "." +
            QByteArray::number(eph.source) + "." + QByteArray::number(eph.toeWeek) + "." +
            QByteArray::number(qint64(eph.toeSeconds)) + "." + QByteArray::number(eph.iode);
  item.data = eph.frame;
  std::lock_guard<std::mutex> guard(lock);
  if (!stopping && sender.joinable()) {
    enqueue(std::move(item));
  }
}

void kteNatsPublisher::publishStationInfo(const QByteArray& staID, const kteStationInfo& info) {
  if (!nats) {
    return;
  }
  const QByteArray id = staID.left(20);
  Item item;
  item.subject = nats->stationSubject(id);
  item.order = nats->obsSubject(id);
  item.data = kteNatsStation::encode(id, info);
  item.id = kteNatsStation::messageId(id, item.data);
  // Locked only now, so that encoding the content does not hold up the stream threads or the
  // sender.
  std::lock_guard<std::mutex> guard(lock);
  if (!stopping && sender.joinable()) {
    enqueue(std::move(item));
  }
}

void kteNatsPublisher::watchStatuses(std::function<QList<kteStreamStatus::Snapshot>()> source) {
  statusSource = std::move(source);
  statusTimer.start();
}

void kteNatsPublisher::checkStatuses() {
  if (!statusSource || !nats) {
    return;
  }
  for (const kteStreamStatus::Snapshot& s : statusSource()) {
    // A station seen for the first time has no entry and therefore counts as changed, so its
    // initial state is published as well.
    auto last = lastStates.find(s.staID);
    if (last != lastStates.end() && last->second == s.state) {
      continue;
    }
    lastStates[s.staID] = s.state;
    QJsonObject o;
    o["station"] = QString::fromLatin1(s.staID);
    o["state"] = QString::fromLatin1(kteStreamStatus::Snapshot::stateName(s.state));
    o["text"] = s.stateText();
    o["time"] = s.taken.toString(Qt::ISODateWithMs);
    // The item has no id, so send() sets no Nats-Msg-Id header and a state that comes back later
    // is not taken for a duplicate.
    Item item;
    item.subject = nats->statusSubject(s.staID);
    item.data = QJsonDocument(o).toJson(QJsonDocument::Compact);
    std::lock_guard<std::mutex> guard(lock);
    if (!stopping && sender.joinable()) {
      enqueue(std::move(item));
    }
  }
}

kteNatsPublisher::State kteNatsPublisher::state() const {
  State s;
  {
    std::lock_guard<std::mutex> guard(lock);
    s = counters;
  }
  // The server is asked for after the lock is released; the counters never hold its name.
  if (nats) {
    s.server = nats->connectedServer();
  }
  return s;
}

bool kteNatsPublisher::subscribeAcks() {
  if (acks) {
    return true;
  }
  natsInbox* name = nullptr;
  if (natsInbox_Create(&name) != NATS_OK) {
    return false;
  }
  // Set before the first sending, which builds its reply subject from it. The wildcard below
  // stands for exactly one token, the sending's number.
  inbox = QByteArray(name);
  natsInbox_Destroy(name);
  natsSubscription* sub = nullptr;
  natsStatus s = natsConnection_Subscribe(&sub, nats->connection(), (inbox + ".*").constData(), onAck, this);
  if (s == NATS_OK) {
    // This callback is how unsubscribeAcks() learns that no handler is running any more.
    s = natsSubscription_SetOnCompleteCB(sub, onAcksEnded, this);
  }
  if (s != NATS_OK) {
    natsSubscription_Destroy(sub);
    return false;
  }
  acks = sub;
  return true;
}

void kteNatsPublisher::unsubscribeAcks() {
  if (!acks) {
    return;
  }
  natsSubscription_Unsubscribe(acks);
  {
    // The handler may be taking a last answer; it uses this object until it returns.
    std::unique_lock<std::mutex> guard(lock);
    // Waiting releases the lock, which a running onAck() needs to finish. The limit of 2 s lets
    // the stop go on even when the completion callback does not come.
    acksEndedWake.wait_for(guard, std::chrono::seconds(2), [this] { return acksEnded; });
  }
  natsSubscription_Destroy(acks);
  acks = nullptr;
}

void kteNatsPublisher::onAcksEnded(void* closure) {
  auto* self = static_cast<kteNatsPublisher*>(closure);
  std::lock_guard<std::mutex> guard(self->lock);
  self->acksEnded = true;
  self->acksEndedWake.notify_all();
}

// Runs in the sender thread without the lock. True only means that the client library took the
// message; whether it was stored is known when onAck() gets the answer or the deadline passes.
bool kteNatsPublisher::send(const kteNatsSendQueue::Sending& sending, QByteArray& why) {
  const Item& item = sending.item;
  const QByteArray reply = inbox + "." + QByteArray::number(sending.number);
  natsMsg* msg = nullptr;
  natsStatus s =
      natsMsg_Create(&msg, item.subject.constData(), reply.constData(), item.data.constData(), int(item.data.size()));
  if (s == NATS_OK && !item.id.isEmpty()) {
    s = natsMsgHeader_Set(msg, "Nats-Msg-Id", item.id.constData());
  }
  if (s == NATS_OK) {
    s = natsConnection_PublishMsg(nats->connection(), msg);
  }
  // Publishing leaves the message with the caller, so it is destroyed whether or not it was
  // accepted.
  natsMsg_Destroy(msg);
  if (s != NATS_OK) {
    why = natsStatus_GetText(s);
    return false;
  }
  return true;
}

void kteNatsPublisher::onAck(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
  auto* self = static_cast<kteNatsPublisher*>(closure);
  const QByteArray subject(natsMsg_GetSubject(msg));
  // The last token is the sending's number: INBOX.42 gives 42.
  const quint64 number = subject.mid(subject.lastIndexOf('.') + 1).toULongLong();
  // A stored message's answer: {"stream":"KTE","seq":N[,"duplicate":true]}; a refusal:
  // {"error":{"code":C,"err_code":E,"description":"..."}}; no stream for the subject: no
  // responders, a message without data.
  bool ok = false;
  bool duplicate = false;
  QByteArray why;
  if (natsMsg_IsNoResponders(msg)) {
    why = "No responders available for request";
  } else {
    const QJsonObject answer =
        QJsonDocument::fromJson(QByteArray(natsMsg_GetData(msg), natsMsg_GetDataLength(msg))).object();
    const QJsonValue error = answer.value("error");
    if (error.isObject()) {
      const QJsonObject e = error.toObject();
      why = e.value("description").toString().toUtf8() + " (JetStream error " +
            QByteArray::number(e.value("err_code").toInt()) + ")";
    } else if (answer.contains("seq")) {
      ok = true;
      duplicate = answer.value("duplicate").toBool();
    } else {
      why = "no acknowledgement in the server's answer";
    }
  }
  natsMsg_Destroy(msg);
  std::lock_guard<std::mutex> guard(self->lock);
  // Answers the queue does not accept, such as one for a sending it no longer tracks, change
  // neither counters nor log. An accepted one wakes the sender, which may now have something to
  // send.
  if (ok ? self->queue.acknowledged(number) : self->queue.failed(number)) {
    if (ok) {
      self->succeeded(duplicate);
    } else {
      self->failedWith(why);
    }
    self->wake.notify_one();
  }
}

void kteNatsPublisher::succeeded(bool duplicate) {
  ++counters.acknowledged;
  counters.duplicates += duplicate ? 1 : 0;
  counters.queued = qint64(queue.size());
  // Only the first success after a failure logs. The drops reported are those of this outage: 40
  // before it and 100 now give 60.
  if (waiting) {
    waiting = false;
    say("NATS: publishing again through " + nats->connectedServer() + ", " + QByteArray::number(queue.size()) +
        " queued messages follow in order; " + QByteArray::number(counters.dropped - droppedBefore) +
        " dropped meanwhile from a full queue");
    fullLogged = false;
  }
}

void kteNatsPublisher::failedWith(const QByteArray& why) {
  // Each failure renews the pause for all sending, but only the first of an outage is logged and
  // remembers the drop count.
  pauseUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(retryPauseMs);
  if (!waiting) {
    waiting = true;
    droppedBefore = counters.dropped;
    say("NATS: publishing waits for a server (" + why + "); messages are queued, at most " +
        QByteArray::number(queueLimit));
  }
}

// Holds the lock except while waiting or talking to the client library. Each branch that waits or
// unlocks goes back to the top, because queue, stop flag and deadlines may have changed meanwhile.
void kteNatsPublisher::run() {
  using Clock = std::chrono::steady_clock;
  bool streamReady = false;
  auto nextQuietCheck = Clock::now();
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    if (stopping && (queue.empty() || Clock::now() >= stopDeadline)) {
      return;
    }
    if (Clock::now() >= nextQuietCheck) {
      flushQuiet();
      nextQuietCheck = Clock::now() + std::chrono::milliseconds(holdMs / 3);
    }
    if (queue.empty()) {
      // Waits end at the next quiet check at the latest, so held epochs still leave when nothing
      // wakes the thread.
      wake.wait_until(guard, nextQuietCheck);
      continue;
    }
    // The stream is looked up when the first message is queued, and again until it succeeds once.
    // The lock is released because the request may take long and stream threads must be able to go
    // on queueing.
    if (!streamReady) {
      guard.unlock();
      QByteArray report;
      streamReady = nats->ensureStream(report);
      if (streamReady && !subscribeAcks()) {
        streamReady = false;
        report += "; the server's acknowledgements cannot be subscribed to yet";
      }
      guard.lock();
      // Success is reported whenever it comes, failure only at the start of an outage; otherwise
      // the log would get a line at every retry.
      if (streamReady || !waiting) {
        say(report);
      }
      waiting = waiting || !streamReady;
      if (!streamReady) {
        wake.wait_for(guard, std::chrono::milliseconds(retryPauseMs));
      }
      continue;
    }
    const auto now = Clock::now();
    if (queue.expire(now) > 0) {
      failedWith("no acknowledgement within " + QByteArray::number(ackWaitMs) + " ms");
    }
    if (now < pauseUntil) {
      wake.wait_until(guard, std::min(pauseUntil, nextQuietCheck));
      continue;
    }
    if (!nats->connected()) {
      // Sets the pause as well, so the next turn waits above instead of spinning while
      // disconnected.
      failedWith("Not Connected");
      continue;
    }
    // The oldest first; each stays queued until acknowledged (or dropped meanwhile from a full
    // queue).
    const std::vector<kteNatsSendQueue::Sending> sendings = queue.take(now + std::chrono::milliseconds(ackWaitMs));
    // Messages are queued but none may leave now, as the window is full or their subjects have one
    // on the way. The wait also ends at the next acknowledgement deadline, so that expire() sees
    // it in time.
    if (sendings.empty()) {
      // Woken by an acknowledgement, a new message or the stop.
      wake.wait_until(guard, std::min(queue.nextDeadline(), nextQuietCheck));
      continue;
    }
    guard.unlock();
    // Refusals are collected and applied once the lock is held again, since the queue may only be
    // touched under it.
    std::vector<std::pair<quint64, QByteArray>> refused;
    for (const kteNatsSendQueue::Sending& sending : sendings) {
      QByteArray why;
      if (!send(sending, why)) {
        refused.emplace_back(sending.number, why);
      }
    }
    guard.lock();
    for (const auto& [number, why] : refused) {
      if (queue.failed(number)) {
        failedWith(why);
      }
    }
  }
}

namespace {
// The names go into the JSON, the metrics and the log line alike, so renaming one changes all
// three.
kteNatsStatus::Counts countsOf(const kteNatsPublisher::State& s) {
  return {{"queued", s.queued},
          {"acknowledged", s.acknowledged},
          {"duplicates", s.duplicates},
          {"dropped", s.dropped},
          {"lost_at_stop", s.lostAtStop}};
}
}  // namespace

QByteArray kteNatsPublisher::statusText(bool json) const {
  const State s = state();
  return json ? kteNatsStatus::json("publisher", s.server, countsOf(s))
              : kteNatsStatus::metrics("publisher", s.server, countsOf(s));
}

QByteArray kteNatsPublisher::statusLine() const {
  const State s = state();
  return kteNatsStatus::logLine("publisher", s.server, countsOf(s));
}
