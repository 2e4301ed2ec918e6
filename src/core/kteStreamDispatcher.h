#ifndef KTESTREAMDISPATCHER_H
#define KTESTREAMDISPATCHER_H

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

#include <QAbstractEventDispatcher>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kteDispatcherTimers.h"

class QSocketNotifier;

// The event dispatcher of a stream thread, which holds no descriptor of its own.
//
// The toolkit's dispatchers keep a wake-up descriptor per thread (an eventfd, or GLib's pipe),
// so a stream costs two descriptors: its socket and its thread's wake-up. With the process held
// to a hard limit of open files, that halves the streams one process can run. This dispatcher
// sleeps in ppoll() on its socket notifiers' descriptors, up to its next timer, and is woken by
// a flag plus a real-time signal sent to its thread alone. The signal is blocked in the thread
// except inside ppoll (whose mask opens it for the sleep only), so a wake that comes between the
// look at the flag and the sleep is kept pending and ends that sleep at once; nothing else in the
// thread is ever interrupted by it.
//
// It serves what a stream thread needs: socket notifiers (several on one descriptor), timers
// delivered as timer events, posted events (queued calls, deleteLater), wakeUp() from any thread
// at any time (before the thread starts, a wake is kept for its first round; once the thread is
// closing down, it is only a flag) and interrupt(). Timers of every type are kept to the
// millisecond.
//
// Installed with QThread::setEventDispatcher before the thread starts; it then belongs to that
// thread, which deletes it when it ends. All but wakeUp() and interrupt() are called in that
// thread.
class kteStreamDispatcher : public kteDispatcherTimers {
  Q_OBJECT
 public:
  explicit kteStreamDispatcher(QObject* parent = nullptr);
  ~kteStreamDispatcher() override;

  bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
  void registerSocketNotifier(QSocketNotifier* notifier) override;
  void unregisterSocketNotifier(QSocketNotifier* notifier) override;
  void wakeUp() override;
  void interrupt() override;
  void startingUp() override;
  void closingDown() override;

  // The signal that wakes a sleeping stream thread (a real-time signal no one else handles).
  static int wakeSignal();

 private:
  struct Notifier {
    QSocketNotifier* notifier;
    int fd;
    short events;
  };

  // Binds the dispatcher to the calling thread: blocks the wake signal there and notes the
  // thread so that wakeUp() can reach it.
  void attach();
  void detach();
  int markPending();
  int activateNotifiers();

  std::vector<Notifier> notifiers;
  // Notifiers whose descriptor is ready, in the order they are told; unregistering one takes it
  // out, so a notifier deleted by another's slot is never reached.
  std::vector<QSocketNotifier*> pending;
  // What the last sleep watched, one entry per descriptor; read back before any event is sent,
  // so a round nested in an event's slot may reuse it.
  std::vector<pollfd> polled;

  std::atomic<bool> woken{false};
  // Set while the thread is in (or about to enter) ppoll: only then does a wake need the signal.
  std::atomic<bool> sleeping{false};
  // Set while a signal sent to the thread has not yet ended a sleep.
  std::atomic<bool> signalSent{false};
  // Guards the thread a signal may be sent to, against the thread closing down meanwhile.
  std::mutex threadMutex;
  pthread_t thread{};
  // The kernel's ids of the process and the thread: the wake signal goes straight to them, as
  // pthread_kill would send it with two changes of the sender's signal mask around it, each
  // under the lock all threads of the process share for their signals.
  pid_t processId = 0;
  pid_t threadId = 0;
  bool attached = false;
  // The thread's signal mask before attach, and the one ppoll sleeps with.
  sigset_t maskBefore{};
  sigset_t sleepMask{};
};

#endif
