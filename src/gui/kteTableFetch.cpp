#include "kteTableFetch.h"

#include "kteStop.h"

kteTableFetch::kteTableFetch(const QString& host, int port, const kteProxy& proxy, QObject* parent)
    : QThread(parent), casterHost(host), casterPort(port), proxy(proxy) {}

kteTableFetch::~kteTableFetch() {
  cancel();
  wait();
}

void kteTableFetch::cancel() {
  stopFlag = true;
  kteStop::wake(&stopFlag);
}

void kteTableFetch::run() {
  kteStop::bind(&stopFlag);
  // The dialog always asks the caster anew; the cache is filled for the stream threads.
  fetched = kteSourceTable::fetchForDialog(casterHost, casterPort, proxy,
                                           [this](qint64 bytes, int lines) { emit progress(bytes, lines); });
  kteStop::unbind();
}
