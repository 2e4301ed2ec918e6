#include "ktePipeline.h"

#include <QUrl>

#include "kteCaster.h"
#include "kteGetThread.h"
#include "kteMountPoint.h"
#include "kteProxy.h"
#include "kteRinex.h"

ktePipeline::ktePipeline(const kteOptions& options, QObject* parent)
    : QObject(parent), options(options), synchroniser(std::make_unique<kteCaster>(options)) {
  for (int i = 0; i < options.mountPoints.size(); ++i) {
    const QStringList fields = kteMountPoint::splitEntry(options.mountPoints[i]);
    if (fields.size() < kteMountPoint::usableFieldCount) {
      continue;
    }
    QString problem;
    const QUrl url = kteMountPoint::streamUrl(fields[0], &problem);
    if (url.isValid()) {
      usableEntries.append({i, fields, url});
    } else {
      // Named by its place and mountpoint: the address may hold a password.
      unusable.append("ktePipeline: " + kteMountPoint::entryName(options.mountPoints, i) +
                      " is not started: " + problem.toLatin1());
    }
  }
  connect(synchroniser.get(), &kteCaster::newMessage, this, &ktePipeline::newMessage);
  connect(synchroniser.get(), &kteCaster::getThreadErrors, this, &ktePipeline::onLastStreamEnded);
  starter.setInterval(defaultSpacingMs);
  connect(&starter, &QTimer::timeout, this, &ktePipeline::startNext);
}

ktePipeline::~ktePipeline() {
  starter.stop();
  // The synchroniser owns the stream threads; its destructor stops them all together.
  synchroniser.reset();
}

void ktePipeline::start() {
  if (started > 0 || starter.isActive()) {
    return;
  }
  for (const QByteArray& line : unusable) {
    emit newMessage(line);
  }
  unusable.clear();
  if (usableEntries.isEmpty()) {
    return;
  }
  startNext();
  if (isStarting()) {
    starter.start();
  }
}

void ktePipeline::startNext() {
  if (!isStarting()) {
    starter.stop();
    return;
  }
  const Entry& entry = usableEntries[started];
  const QStringList& f = entry.fields;
  const QUrl& url = entry.url;
  auto* thread = new kteGetThread(url, f[1].toLatin1(), f[2].toLatin1(), f[3].toLatin1(), f[4].toLatin1(), entry.index);
  thread->setStationId(kteMountPoint::stationId(options.mountPoints, entry.index));
  thread->setProxy(kteProxy::fromOptions(options));
  thread->setRawFileDirectory(options.rnxPath);
  if (!options.rnxPath.isEmpty()) {
    auto rinex = std::make_unique<kteRinex>(thread->staID(), url, f[1].toLatin1(), f[2].toLatin1(), f[3].toLatin1(),
                                            f[4].toLatin1(), options);
    // The writer works inside the stream thread; its complaints reach the log like the thread's.
    rinex->setMessageSink([thread](const QByteArray& msg) { thread->forwardMessage(msg); });
    thread->setRecordSink(std::move(rinex));
  }
  connect(thread, &kteGetThread::newMessage, this, &ktePipeline::newMessage);
  synchroniser->addGetThread(thread);
  ++started;
  emit streamStarted(entry.index, thread);
  thread->start();

  if (!isStarting()) {
    starter.stop();
    // Every stream may have ended while later ones were still being started; that is the end now.
    if (synchroniser->numStations() == 0) {
      emit allStreamsEnded();
    }
  }
}

void ktePipeline::onLastStreamEnded() {
  // While streams are still being started, the end of those running is not the end: the
  // synchroniser reports again when the last of the others ends.
  if (!isStarting()) {
    emit allStreamsEnded();
  }
}
