#ifndef KTESTREAMSTARTER_H
#define KTESTREAMSTARTER_H

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QUrl>
#include <atomic>

class kteGetThread;

// Builds the stream threads of one Start away from the window. Building a stream thread pauses
// its builder for a tenth of a second, so that the streams start that far apart; done in the
// window's thread, 300 streams would freeze the window for half a minute. Each finished thread
// is moved to the window's thread and handed over through readyThreads(); the window registers
// it with the synchroniser and starts it there.
class kteStreamStarter : public QThread {
  Q_OBJECT

 public:
  struct Stream {
    QUrl mountPoint;
    QByteArray format;
    QByteArray latitude;
    QByteArray longitude;
    QByteArray nmea;
    int iMount = 0;
  };
  struct Ready {
    kteGetThread* thread;
    int index;  // position in the list given to the constructor
  };

  // The threads are handed to the thread this starter is created in.
  explicit kteStreamStarter(const QList<Stream>& streams, QObject* parent = nullptr);
  // Stops building (a pause in progress ends early) and frees every thread not yet taken.
  ~kteStreamStarter() override;

  // Asks the builder to stop before the next stream; returns without waiting.
  void stop();
  // Hands over (and forgets) the threads built since the last call, in building order.
  QList<Ready> readyThreads();
  int total() const { return int(streams.size()); }

  // Streams start at least this far apart.
  static constexpr int spacingMs = 100;

 signals:
  // One more thread is waiting in readyThreads().
  void threadReady();

 protected:
  void run() override;

 private:
  const QList<Stream> streams;
  QThread* const target;
  std::atomic<bool> stopRequested{false};
  QMutex mutex;
  QList<Ready> ready;
};

#endif
