#include "kteStreamThreads.h"

#include "kteStream.h"
#include "kteStreamWorkers.h"

kteStreamThreads::kteStreamThreads(int workerCount) : workers(std::make_unique<kteStreamWorkers>(workerCount)) {}

kteStreamThreads::~kteStreamThreads() {
  closing = true;
  // Raise every stop first: a registration page being looked up for a stream ends its fetch now.
  kteStream::stopAll(threads);
  for (kteStream* stream : threads) {
    stream->joinLookUp();
  }
  // One queued call per worker aborts all its sockets, in the order the streams started. A
  // stream its worker has ended is deleted here at once, side by side with the worker closing
  // the next sockets. The workers run on until the last stream is deleted, so that what a stream
  // hands back to its worker's thread on its way (a RINEX writer's look-ups) is taken there.
  workers->endAll();
  QList<kteStream*> late;
  bool waiting = true;  // once one stream's end is overdue, the others are only looked at
  for (kteStream* stream : threads) {
    // Under the stream's lock either way: its worker may still be about to let go of it.
    if (stream->waitEnded(waiting ? endWaitMs : 0)) {
      delete stream;
    } else {
      waiting = false;
      late.append(stream);  // deleted once its worker is joined: it may still be using it
    }
  }
  workers.reset();
  for (kteStream* stream : late) {
    delete stream;
  }
}

void kteStreamThreads::add(kteStream* stream) {
  connect(stream, &kteStream::error, this, &kteStreamThreads::streamEnded);
  stationIds.append(stream->staID());
  threads.append(stream);
}

void kteStreamThreads::start(kteStream* stream) { stream->start(*workers); }

void kteStreamThreads::streamEnded(QByteArray staID) {
  if (closing) {
    return;
  }
  stationIds.removeAll(staID);
  const int left = int(stationIds.size());
  emit newMessage(staID + ": stream ended for good; " +
                  (left == 0   ? QByteArray("no stream is left")
                   : left == 1 ? QByteArray("1 stream still runs")
                               : QByteArray::number(left) + " streams still run"));
  if (left == 0) {
    emit lastStreamEnded();
  }
}
