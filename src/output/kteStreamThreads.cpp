#include "kteStreamThreads.h"

#include "kteStreamThread.h"

kteStreamThreads::~kteStreamThreads() {
  closing = true;
  // Raise every stop first, so that all threads wind down together and the whole takes about
  // as long as the slowest one, however many are blocked in network waits.
  kteStreamThread::stopAll(threads);
  // All ended before any is deleted: thousands of threads end together, each giving its stack and
  // memory back, and deleting among them was slower than after them.
  for (kteStreamThread* thread : threads) {
    thread->wait();
  }
  for (kteStreamThread* thread : threads) {
    delete thread;
  }
}

void kteStreamThreads::add(kteStreamThread* thread) {
  connect(thread, &kteStreamThread::error, this, &kteStreamThreads::streamEnded);
  stationIds.append(thread->staID());
  threads.append(thread);
}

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
