#ifndef KTESTOP_H
#define KTESTOP_H

#include <atomic>
#include <functional>
#include <vector>

class QAbstractSocket;

// How a stream thread is stopped at once wherever it blocks: its body binds its stop flag to
// itself, and every blocking wait it reaches (socket waits, reconnection pauses, source-table
// and skeleton fetches) gives up as soon as the flag is raised.
//
// In a bound thread the waits sleep in the thread's event dispatcher until the socket, the
// deadline or a wake() says something happened, so hundreds of silent streams cost no processor
// time. Outside a bound thread (the main thread, tests) they are the toolkit's waits, cut into
// slices.
class kteStop {
 public:
  // Binds flag to the calling thread until unbind (or the thread ends); the flag must outlive it.
  static void bind(const std::atomic<bool>* flag);
  static void unbind();
  static bool requested();
  // Called after raising a flag, from any thread: ends the wait of the thread bound to it.
  static void wake(const std::atomic<bool>* flag);
  // wake() for many flags at once (thousands of threads told to stop in one go); a woken thread's
  // unbind waits until the last of them is woken.
  static void wakeAll(const std::vector<const std::atomic<bool>*>& flags);

  // As the toolkit's waits: true when the event came within ms, false on time-out, error or stop.
  static bool waitForConnected(QAbstractSocket& socket, int ms);
  static bool waitForReadyRead(QAbstractSocket& socket, int ms);
  static bool waitForBytesWritten(QAbstractSocket& socket, int ms);
  // Sleeps ms; false when the stop came first.
  static bool sleep(int ms);
  // Waits until done() holds while the socket works on its own (a TLS handshake): true when it
  // held within ms, false on time-out, a closed socket or stop.
  static bool waitUntil(QAbstractSocket& socket, int ms, const std::function<bool()>& done);

  static constexpr int sliceMs = 50;
  // The longest a bound thread sleeps without looking at its flag, should a wake() be missed.
  // Longer than the pause between the messages of a 1 Hz stream, by more than their jitter: an
  // alarm of just that pause rings before about every other message and wakes the thread for
  // nothing.
  static constexpr int backstopMs = 1500;
};

#endif
