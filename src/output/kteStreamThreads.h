#ifndef KTESTREAMTHREADS_H
#define KTESTREAMTHREADS_H

#include <QByteArray>
#include <QList>
#include <QObject>

class kteStreamThread;

// The stream threads of a run, owned: the pipeline adds each as it starts it, and destroying the
// set stops them all at once. It counts the stations whose streams still run and says when the
// last has given up for good.
//
// Lives in the main thread; the threads' ends reach it queued.
class kteStreamThreads : public QObject {
  Q_OBJECT

 public:
  kteStreamThreads() = default;
  // Raises every thread's stop first, then waits for all and deletes them: thousands of threads
  // blocked in network waits end together, in about the time of the slowest one.
  ~kteStreamThreads() override;

  // Owned from here on; its end for good (kteStreamThread::error) is counted.
  void add(kteStreamThread* thread);
  // Stations whose stream has not given up for good.
  int running() const { return int(stationIds.size()); }

 public slots:
  // The stream of staID gave up for good.
  void streamEnded(QByteArray staID);

 signals:
  void newMessage(QByteArray msg);
  // The last running stream gave up for good.
  void lastStreamEnded();

 private:
  QList<kteStreamThread*> threads;
  QList<QByteArray> stationIds;
  bool closing = false;
};

#endif
