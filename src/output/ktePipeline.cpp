#include "ktePipeline.h"

#include <QCoreApplication>
#include <QUrl>
#include <algorithm>
#include <limits>

#include "kteAsciiOutput.h"
#include "kteBinaryOutput.h"
#include "kteCasterLink.h"
#include "kteEphemerisMerge.h"
#include "kteEphemerisPort.h"
#include "kteMountPoint.h"
#include "kteNatsEphemerisOutput.h"
#include "kteNatsPublisher.h"
#include "kteNatsStationSink.h"
#include "kteProxy.h"
#include "kteRinex.h"
#include "kteRinexFilePool.h"
#include "kteRinexNames.h"
#include "kteRinexNavOutput.h"
#include "kteSourceTable.h"
#include "kteStatusServer.h"
#include "kteStream.h"
#include "kteStreamThreads.h"
#include "kteSynchroniser.h"

namespace {
// Where an entry's stream comes from, as a status shows it: caster and mountpoint, no account.
QString streamSource(const QUrl& url) {
  QString text = url.host();
  if (url.port() != -1) {
    text += ":" + QString::number(url.port());
  }
  return text + url.path(QUrl::FullyEncoded);
}

// The caster an entry's stream is fetched from, as the start plan tells casters apart.
QString casterOf(const QUrl& url) { return url.host().toLower() + ":" + QString::number(url.port(0)); }
}  // namespace

ktePipeline::ktePipeline(const kteOptions& options, QObject* parent)
    : QObject(parent),
      options(options),
      sync(std::make_unique<kteSynchroniser>(options)),
      merge(std::make_unique<kteEphemerisMerge>()),
      streams(std::make_unique<kteStreamThreads>(options.streamWorkers)) {
  addOutputs(*sync, options);
  addEphemerisOutputs(*merge, options, true);
  kteRinexFilePool::instance().setLimit(options.rnxOpenFiles);
  // The streams' table look-ups (skeletons, country codes) see a caster's table of each file
  // period: new streams and skeleton directories reach the next files of a long run.
  if (!options.rnxPath.isEmpty()) {
    const kteRinexNames::Interval period = kteRinexNames::interval(options.rnxIntr, QDateTime::currentDateTimeUtc());
    kteSourceTable::setRefreshSeconds(period.start.secsTo(period.end));
  }
  // Every station ID in one pass: with thousands of entries, one entry's ID found on its own reads
  // all entries before it.
  const QList<QByteArray> stationIds = kteMountPoint::stationIds(options.mountPoints);
  QStringList casters;  // of the usable entries, for the start plan
  for (int i = 0; i < options.mountPoints.size(); ++i) {
    const QStringList fields = kteMountPoint::splitEntry(options.mountPoints[i]);
    if (fields.size() < kteMountPoint::usableFieldCount) {
      continue;
    }
    QString problem;
    const QUrl url = kteMountPoint::streamUrl(fields[0], &problem);
    if (url.isValid()) {
      usableEntries.append({i, fields, url, stationIds[i]});
      casters.append(casterOf(url));
      auto status = std::make_shared<kteStreamStatus>();
      status->setIdentity(i, stationIds[i], streamSource(url), fields[1].toLatin1());
      statuses.append(status);
    } else {
      // Named by its place and mountpoint: the address may hold a password.
      unusable.append("ktePipeline: " + kteMountPoint::entryName(options.mountPoints, i) +
                      " is not started: " + problem.toLatin1());
    }
  }
  plan = kteStartPlan(casters, options.startRate);
  if (!options.natsUrl.trimmed().isEmpty()) {
    nats = std::make_unique<kteNatsPublisher>(options);
    connect(nats.get(), &kteNatsPublisher::newMessage, this, &ktePipeline::newMessage);
    // Each broadcast ephemeris once, whichever streams brought it.
    merge->addOutput(std::make_unique<kteNatsEphemerisOutput>(*nats));
  }
  connect(sync.get(), &kteSynchroniser::newMessage, this, &ktePipeline::newMessage);
  connect(merge.get(), &kteEphemerisMerge::newMessage, this, &ktePipeline::newMessage);
  connect(streams.get(), &kteStreamThreads::newMessage, this, &ktePipeline::newMessage);
  connect(streams.get(), &kteStreamThreads::lastStreamEnded, this, &ktePipeline::onLastStreamEnded);
  starter.setInterval(plan.intervalMs());
  connect(&starter, &QTimer::timeout, this, &ktePipeline::startRound);
  connect(&statusLog, &QTimer::timeout, this, &ktePipeline::logStatus);
}

ktePipeline::~ktePipeline() {
  starter.stop();
  statusLog.stop();
  statusServer.reset();
  // Every stream thread stopped at once and ended before the synchroniser goes. The batches they
  // handed over last are taken, and every epoch still held for late stations is released, so
  // that the synchronised outputs end with the same epochs as the RINEX files.
  // A pipeline never started has no records, and its outputs' opening lines were said already.
  streams.reset();
  if (started > 0) {
    QCoreApplication::sendPostedEvents(sync.get(), QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(merge.get(), QEvent::MetaCall);
    sync->releaseAll();
  }
  merge.reset();
  // What the streams decoded last is queued by now; it gets a moment to leave.
  if (nats) {
    nats->stop();
  }
  sync.reset();
}

kteBinaryOutput* ktePipeline::addOutputs(kteSynchroniser& synchroniser, const kteOptions& options) {
  kteBinaryOutput* binary = nullptr;
  if (!options.outPort.isEmpty()) {
    binary = synchroniser.addOutput(std::make_unique<kteBinaryOutput>(options));
  }
  if (!options.outFile.isEmpty()) {
    synchroniser.addOutput(std::make_unique<kteAsciiOutput>(options));
  }
  return binary;
}

kteRinexNavOutput* ktePipeline::addEphemerisOutputs(kteEphemerisMerge& merge, const kteOptions& options,
                                                    bool withPort) {
  kteRinexNavOutput* file = nullptr;
  if (options.rnxNavMerged && !options.rnxPath.isEmpty()) {
    file = merge.addOutput(std::make_unique<kteRinexNavOutput>(options));
  }
  if (withPort && options.ephPort > 0 && options.ephPort <= 65535) {
    merge.addOutput(std::make_unique<kteEphemerisPort>(options));
  }
  return file;
}

int ktePipeline::streamsRunning() const { return streams->running(); }

QByteArray ktePipeline::outputError() const { return sync->outputError(); }

void ktePipeline::start() {
  if (started > 0 || starter.isActive()) {
    return;
  }
  for (const QByteArray& line : unusable) {
    emit newMessage(line);
  }
  unusable.clear();
  for (const QByteArray& line : merge->openingErrors()) {
    emit newMessage(line);
  }
  if (usableEntries.isEmpty()) {
    return;
  }
  startStatusServer();
  if (nats && nats->start()) {
    nats->watchStatuses([this] { return streamStatuses(); });
  }
  sinceStart.start();
  startRound();
  if (isStarting()) {
    starter.start();
  }
}

void ktePipeline::startRound() {
  ++rounds;
  for (const int position : plan.dueBy(sinceStart.elapsed())) {
    startStream(position);
  }
  if (!isStarting()) {
    starter.stop();
    // Every stream may have ended while later ones were still being started; that is the end now.
    if (streams->running() == 0) {
      emit allStreamsEnded();
    }
  }
}

void ktePipeline::startStream(int position) {
  const Entry& entry = usableEntries[position];
  const QStringList& f = entry.fields;
  const QUrl& url = entry.url;
  auto* thread = new kteStream(url, f[1].toLatin1(), f[2].toLatin1(), f[3].toLatin1(), f[4].toLatin1(), entry.index);
  thread->setStationId(entry.staID);
  thread->setCasterLink(kteCasterLink::fromEntry(f, options));
  thread->setGgaInterval(options.ggaInterval);
  thread->setRawFileDirectory(options.rnxPath);
  thread->setStatus(statuses[position]);
  if (streamTimeOutMs > 0) {
    thread->setTimeOut(streamTimeOutMs);
  }
  if (streamPauseUnitMs > 0) {
    thread->setPauseUnitMs(streamPauseUnitMs);
  }
  std::unique_ptr<kteRecordSink> sink;
  if (!options.rnxPath.isEmpty()) {
    auto rinex = std::make_unique<kteRinex>(thread->staID(), url, f[1].toLatin1(), f[2].toLatin1(), f[3].toLatin1(),
                                            f[4].toLatin1(), options);
    // The writer works inside the stream's worker; its complaints reach the log like the stream's,
    // and what it asks the caster for its headers is fetched beside the worker.
    rinex->setMessageSink([thread](const QByteArray& msg) { thread->forwardMessage(msg); });
    rinex->setLookUpsInBackground(true);
    sink = std::move(rinex);
  }
  if (nats) {
    sink = std::make_unique<kteNatsStationSink>(*nats, thread->staID(), std::move(sink));
  }
  if (sink) {
    thread->setRecordSink(std::move(sink));
  }
  connect(thread, &kteStream::newMessage, this, &ktePipeline::newMessage);
  if (nats) {
    // In the stream thread and before the synchroniser's queued call is even posted: the
    // publisher only looks at the records, which the synchroniser takes afterwards.
    kteNatsPublisher* publisher = nats.get();
    connect(
        thread, &kteStream::newRecords, publisher,
        [publisher](const QByteArray& staID, const kteRecordBatch& records) {
          publisher->publishRecords(staID, records);
        },
        Qt::DirectConnection);
  }
  connect(thread, &kteStream::newRecords, sync.get(), &kteSynchroniser::newRecords);
  if (!merge->isEmpty()) {
    connect(thread, &kteStream::newEphemerides, merge.get(), &kteEphemerisMerge::newEphemerides);
  }
  streams->add(thread);
  ++started;
  emit streamStarted(entry.index, thread);
  streams->start(thread);
}

void ktePipeline::onLastStreamEnded() {
  // While streams are still being started, the end of those running is not the end: the
  // stream threads report again when the last of the others ends.
  if (!isStarting()) {
    emit allStreamsEnded();
  }
}

QList<kteStreamStatus::Snapshot> ktePipeline::streamStatuses() const {
  QList<kteStreamStatus::Snapshot> list;
  list.reserve(statuses.size());
  for (const auto& status : statuses) {
    list.append(status->snapshot());
  }
  return list;
}

void ktePipeline::logStatusEvery(qint64 intervalMs) {
  // A new interval replaces the old one, and 0 or less leaves the log off.
  statusLog.stop();
  if (intervalMs > 0) {
    // QTimer takes an int: 3000000000 ms is cut to 2147483647, about 24.8 days, where a bare cast
    // would turn negative.
    statusLog.start(int(std::min<qint64>(intervalMs, std::numeric_limits<int>::max())));
  }
}

void ktePipeline::logStatus() {
  for (const kteStreamStatus::Snapshot& s : streamStatuses()) {
    emit newMessage(s.logLine());
  }
  if (nats) {
    emit newMessage(nats->statusLine());
  }
}

quint16 ktePipeline::statusPort() const { return statusServer ? statusServer->port() : 0; }

void ktePipeline::startStatusServer() {
  if (options.statusPort == 0) {
    return;
  }
  if (options.statusPort < 0 || options.statusPort > 65535) {
    emit newMessage("Status port " + QByteArray::number(options.statusPort) + ": no port number, no status endpoint");
    return;
  }
  auto server =
      std::make_unique<kteStatusServer>([this] { return streamStatuses(); }, [this] { return sync->outputCounters(); });
  if (nats) {
    kteNatsPublisher* publisher = nats.get();
    server->setExtra([publisher](bool json) { return publisher->statusText(json); });
  }
  QString error;
  if (!server->listen(options.statusBind, quint16(options.statusPort), error)) {
    emit newMessage("Status endpoint: " + error.toLatin1());
    return;
  }
  emit newMessage("Status endpoint on " + options.statusBind.toLatin1() + ":" + QByteArray::number(options.statusPort) +
                  " (GET / for the status page, GET /status, GET /metrics)");
  statusServer = std::move(server);
}
