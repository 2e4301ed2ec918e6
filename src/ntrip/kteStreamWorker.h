#ifndef KTESTREAMWORKER_H
#define KTESTREAMWORKER_H

#include <QBasicTimer>
#include <QObject>
#include <QThread>
#include <atomic>
#include <ctime>
#include <functional>
#include <queue>
#include <unordered_map>
#include <vector>

class kteStream;

// One thread of the stream pool: its event loop owns the sockets of the streams placed on it
// and runs their state machines. Every wait of every stream is a deadline kept here, in one heap,
// behind one timer: a stream costs no timer of its own, and a deadline that moves later (the data
// time-out, pushed on by every read) costs nothing until it is due.
//
// Made and destroyed in the main thread; the object lives in its thread from start() on. post()
// is safe from any thread; all else runs in the worker's thread.
class kteStreamWorker : public QObject {
  Q_OBJECT

 public:
  // Steady-clock milliseconds, the unit of every stream deadline.
  static qint64 now();

  kteStreamWorker();
  // Ends the streams still on it (their sockets aborted) and joins the thread.
  ~kteStreamWorker() override;

  // Starts the thread; false when the system would not create it (it may be tried again).
  bool start();
  bool isRunning() const { return thread.isRunning(); }
  // Runs call in the worker's thread, after what was posted before it.
  void post(std::function<void()> call);
  // Streams placed on it and not yet ended.
  int load() const { return streamCount; }
  // Counts a stream the pool places on it, before its add() is posted.
  void placing() { ++streamCount; }
  // The processor time its thread has used; false before the thread has run.
  bool cpuTime(std::timespec& used) const;

  // In the worker's thread: takes the stream on and begins it.
  void add(kteStream* stream);
  // Forgets the stream (it ended); its pending wakes are dropped.
  void remove(quint64 id);
  kteStream* find(quint64 id) const;
  // Wakes the stream of id at the millisecond due (kteStream::onDeadline).
  void wakeAt(quint64 id, qint64 due);
  // Ends every stream on it at once: the pool's stop.
  void endAll();
  // Ends the thread once what is posted before has run.
  void quit();

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  struct Wake {
    qint64 due;
    quint64 id;
    bool operator>(const Wake& other) const { return due > other.due; }
  };
  void armTimer();

  QThread thread;
  std::unordered_map<quint64, kteStream*> streams;
  std::priority_queue<Wake, std::vector<Wake>, std::greater<Wake>> wakes;
  QBasicTimer timer;
  qint64 timerDue = -1;
  std::atomic<int> streamCount{0};
  std::atomic<bool> hasCpuClock{false};
  clockid_t cpuClock{};
};

#endif
