#ifndef KTESTOP_H
#define KTESTOP_H

#include <atomic>

class QAbstractSocket;

// How a stream thread is stopped at once wherever it blocks: its body binds its stop flag to
// itself, and every blocking wait it reaches (socket waits, reconnection pauses, source-table
// and skeleton fetches) waits in short slices and gives up as soon as the flag is raised.
// Outside a bound thread (the main thread, tests) the waits are the toolkit's, in slices.
class kteStop {
 public:
  // Binds flag to the calling thread until unbind (or the thread ends); the flag must outlive it.
  static void bind(const std::atomic<bool>* flag);
  static void unbind();
  static bool requested();

  // As the toolkit's waits: true when the event came within ms, false on time-out, error or stop.
  static bool waitForConnected(QAbstractSocket& socket, int ms);
  static bool waitForReadyRead(QAbstractSocket& socket, int ms);
  static bool waitForBytesWritten(QAbstractSocket& socket, int ms);
  // Sleeps ms; false when the stop came first.
  static bool sleep(int ms);

  static constexpr int sliceMs = 50;
};

#endif
