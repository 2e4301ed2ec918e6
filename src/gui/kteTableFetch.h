#ifndef KTETABLEFETCH_H
#define KTETABLEFETCH_H

#include <QString>
#include <QThread>
#include <atomic>

#include "kteProxy.h"
#include "kteSourceTable.h"

// One source-table fetch of the mountpoint dialog, in a thread of its own so that a silent or
// trickling caster never holds up the window. Its stop flag is bound to the thread, so cancel()
// ends every wait of the fetch (connecting, reading, the shared table lock) at once.
//
// Created and cancelled in the window's thread; the result is there once finished() was sent.
// Destroying it cancels the fetch and waits for the thread, which the stop ends within moments.
class kteTableFetch : public QThread {
  Q_OBJECT

 public:
  kteTableFetch(const QString& host, int port, const kteProxy& proxy, QObject* parent = nullptr);
  ~kteTableFetch() override;

  // From any thread: the fetch gives up as soon as its current wait sees the flag.
  void cancel();
  bool cancelled() const { return stopFlag.load(); }

  QString host() const { return casterHost; }
  int port() const { return casterPort; }
  // How the fetch ended; read only after finished().
  const kteSourceTable::Fetch& result() const { return fetched; }

 signals:
  // Bytes and lines of the table read so far (sent from the fetch's thread).
  void progress(qint64 bytes, int lines);

 protected:
  void run() override;

 private:
  const QString casterHost;
  const int casterPort;
  const kteProxy proxy;
  std::atomic<bool> stopFlag{false};
  kteSourceTable::Fetch fetched;
};

#endif
