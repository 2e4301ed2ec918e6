#ifndef KTESTREAMTHREADS_H
#define KTESTREAMTHREADS_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <memory>

class kteStream;
class kteStreamWorkers;

// The streams of a run, owned, and the pool of worker threads they run on: the pipeline adds each
// as it starts it, and destroying the set stops them all at once. It counts the stations whose
// streams still run and says when the last has given up for good.
//
// Lives in the main thread; the streams' ends reach it queued.
class kteStreamThreads : public QObject {
  Q_OBJECT

 public:
  // workers: the threads of the pool (0: as many as the streams need, up to one per core).
  explicit kteStreamThreads(int workers = 0);
  // Raises every stream's stop first, then ends them all with one call per worker and deletes
  // each stream as soon as its worker has ended it, while the workers end the others; then the
  // workers are joined.
  ~kteStreamThreads() override;

  // Owned from here on; its end for good (kteStream::error) is counted.
  void add(kteStream* stream);
  // Starts a stream added before on the pool's workers.
  void start(kteStream* stream);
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
  // How long the stop waits for one stream's end before it leaves it for after the join.
  static constexpr int endWaitMs = 2000;

  QList<kteStream*> threads;
  std::unique_ptr<kteStreamWorkers> workers;
  QList<QByteArray> stationIds;
  bool closing = false;
};

#endif
