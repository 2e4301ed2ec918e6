#include "kteCaster.h"

#include "kteGetThread.h"

// Placeholder until the synchroniser lands: registration and failure counting only.
kteCaster::kteCaster(const QString&, int) {}

kteCaster::~kteCaster() {
  for (kteGetThread* thread : streamThreads) {
    thread->stop();
  }
  qDeleteAll(streamThreads);
}

void kteCaster::addGetThread(kteGetThread* thread) {
  connect(thread, &kteGetThread::newObs, this, &kteCaster::newObs);
  connect(thread, &kteGetThread::error, this, &kteCaster::slotGetThreadError);
  stationIds.append(thread->staID());
  streamThreads.append(thread);
}

int kteCaster::numStations() const { return int(stationIds.size()); }

void kteCaster::newObs(QByteArray, bool, Observation* obs) { delete obs; }

void kteCaster::slotNewConnection() {}

void kteCaster::slotGetThreadError(QByteArray staID) {
  stationIds.removeAll(staID);
  if (stationIds.isEmpty()) {
    emit getThreadErrors();
  }
}
