#include "kteNatsPublisher.h"

#include <nats/nats.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstring>

#include "kteEphemeris.h"
#include "kteEpoch.h"
#include "kteNatsRecords.h"
#include "kteNatsStatus.h"

namespace {
// A publication not acknowledged within this is sent again.
constexpr int ackWaitMs = 1500;
// The pause after a failed publication before the next try.
constexpr int retryPauseMs = 250;
}  // namespace

kteNatsPublisher::kteNatsPublisher(const kteOptions& options, QObject* parent)
    : QObject(parent),
      settings(kteNatsConnection::settingsOf(options)),
      queueLimit(std::max(1, options.natsQueueLimit)) {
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
  if (!nats->open(why)) {
    say(why + "; nothing is published");
    nats.reset();
    return false;
  }
  QByteArray servers;
  for (const QByteArray& s : settings.servers) {
    servers += (servers.isEmpty() ? "" : ", ") + s;
  }
  say("NATS: publishing to " + servers + " under " + settings.prefix + ".obs, " + settings.prefix +
      ".status; queue of at most " + QByteArray::number(queueLimit) + " messages in memory");
  sender = std::thread([this] { run(); });
  return true;
}

void kteNatsPublisher::stop(int ms) {
  statusTimer.stop();
  if (!sender.joinable()) {
    nats.reset();
    return;
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    for (auto& [station, epoch] : epochs) {
      flushEpoch(epoch);
    }
    stopping = true;
    stopDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  }
  wake.notify_all();
  sender.join();
  qint64 lost = 0;
  {
    std::lock_guard<std::mutex> guard(lock);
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
    if (key != epoch.key) {
      flushEpoch(epoch);
      epoch.key = key;
    }
    auto system = std::find_if(epoch.bySystem.begin(), epoch.bySystem.end(),
                               [&](const std::vector<Observation>& r) { return r.front().satSys == obs.satSys; });
    if (system == epoch.bySystem.end()) {
      epoch.bySystem.emplace_back();
      system = epoch.bySystem.end() - 1;
    }
    system->push_back(obs);
    epoch.lastRecord = std::chrono::steady_clock::now();
    Observation& kept = system->back();
    std::memset(kept.stationId, 0, sizeof(kept.stationId));
    std::memcpy(kept.stationId, id.constData(), size_t(id.size()));
  }
}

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
    const int part = epoch.parts[first.satSys]++;
    if (part > 0) {
      item.id += "." + QByteArray::number(part + 1);
    }
    item.data = kteNatsRecords::encode(records);
    enqueue(std::move(item));
  }
  epoch.bySystem.clear();
}

void kteNatsPublisher::flushQuiet() {
  const auto quiet = std::chrono::steady_clock::now() - std::chrono::milliseconds(holdMs);
  for (auto& [station, epoch] : epochs) {
    if (!epoch.bySystem.empty() && epoch.lastRecord <= quiet) {
      flushEpoch(epoch);
    }
  }
}

void kteNatsPublisher::enqueue(Item item) {
  if (int(queue.size()) >= queueLimit) {
    queue.pop_front();
    ++counters.dropped;
    if (!fullLogged) {
      fullLogged = true;
      say("NATS: queue full (" + QByteArray::number(queueLimit) + " messages), dropping the oldest");
    }
  }
  queue.push_back(std::move(item));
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

void kteNatsPublisher::watchStatuses(std::function<QList<kteStreamStatus::Snapshot>()> source) {
  statusSource = std::move(source);
  statusTimer.start();
}

void kteNatsPublisher::checkStatuses() {
  if (!statusSource || !nats) {
    return;
  }
  for (const kteStreamStatus::Snapshot& s : statusSource()) {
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
  if (nats) {
    s.server = nats->connectedServer();
  }
  return s;
}

bool kteNatsPublisher::sendOne(const Item& item, QByteArray& why, bool& duplicate) {
  natsMsg* msg = nullptr;
  natsStatus s = natsMsg_Create(&msg, item.subject.constData(), nullptr, item.data.constData(), int(item.data.size()));
  if (s == NATS_OK && !item.id.isEmpty()) {
    s = natsMsgHeader_Set(msg, "Nats-Msg-Id", item.id.constData());
  }
  jsPubAck* ack = nullptr;
  jsErrCode jerr = jsErrCode(0);
  if (s == NATS_OK) {
    jsPubOptions o;
    jsPubOptions_Init(&o);
    o.MaxWait = ackWaitMs;
    s = js_PublishMsg(&ack, nats->jetStream(), msg, &o, &jerr);
  }
  natsMsg_Destroy(msg);
  if (s != NATS_OK) {
    why = natsStatus_GetText(s);
    if (jerr) {
      why += " (JetStream error " + QByteArray::number(int(jerr)) + ")";
    }
    return false;
  }
  duplicate = ack && ack->Duplicate;
  jsPubAck_Destroy(ack);
  return true;
}

void kteNatsPublisher::run() {
  bool streamReady = false;
  bool waiting = false;  // publications fail since the last success
  qint64 droppedBefore = 0;
  auto nextQuietCheck = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    if (stopping && (queue.empty() || std::chrono::steady_clock::now() >= stopDeadline)) {
      return;
    }
    if (std::chrono::steady_clock::now() >= nextQuietCheck) {
      flushQuiet();
      nextQuietCheck = std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs / 3);
    }
    if (queue.empty()) {
      wake.wait_for(guard, std::chrono::milliseconds(holdMs / 3));
      continue;
    }
    if (!streamReady) {
      guard.unlock();
      QByteArray report;
      streamReady = nats->ensureStream(report);
      if (streamReady || !waiting) {
        say(report);
      }
      waiting = waiting || !streamReady;
      guard.lock();
      if (!streamReady) {
        wake.wait_for(guard, std::chrono::milliseconds(retryPauseMs));
      }
      continue;
    }
    // The oldest first; it stays queued until acknowledged (or dropped meanwhile from a full queue).
    const Item item = queue.front();
    const qint64 droppedNow = counters.dropped;
    guard.unlock();
    QByteArray why;
    bool duplicate = false;
    const bool sent = sendOne(item, why, duplicate);
    guard.lock();
    if (sent) {
      if (!queue.empty() && queue.front().data.constData() == item.data.constData() && queue.front().id == item.id) {
        queue.pop_front();
      }
      ++counters.acknowledged;
      counters.duplicates += duplicate ? 1 : 0;
      counters.queued = qint64(queue.size());
      if (waiting) {
        waiting = false;
        say("NATS: publishing again through " + nats->connectedServer() + ", " + QByteArray::number(queue.size()) +
            " queued messages follow in order; " + QByteArray::number(counters.dropped - droppedBefore) +
            " dropped meanwhile from a full queue");
        fullLogged = false;
      }
      continue;
    }
    if (!waiting) {
      waiting = true;
      droppedBefore = droppedNow;
      say("NATS: publishing waits for a server (" + why + "); messages are queued, at most " +
          QByteArray::number(queueLimit));
    }
    wake.wait_for(guard, std::chrono::milliseconds(retryPauseMs));
  }
}

namespace {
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
