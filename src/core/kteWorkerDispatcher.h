#ifndef KTEWORKERDISPATCHER_H
#define KTEWORKERDISPATCHER_H

#include <sys/epoll.h>

#include <QAbstractEventDispatcher>
#include <atomic>
#include <unordered_map>
#include <vector>

#include "kteDispatcherTimers.h"

class QSocketNotifier;

// The event dispatcher of a stream worker, a thread that serves the sockets of thousands of
// streams: it waits in epoll, so a wake costs what is ready, not what is watched. The toolkit's
// own dispatcher polls every socket notifier of its thread on every wake and builds the list of
// them anew each time; with a few thousand sockets per worker that is most of the processor time
// a message costs.
//
// Serves socket notifiers (read, write and exception, several on one descriptor), timers delivered as
// timer events (kteDispatcherTimers), posted events, and wakeUp() / interrupt() from any thread
// (an eventfd). It holds two descriptors: its epoll instance and its eventfd.
//
// Installed with QThread::setEventDispatcher before the thread starts; all but wakeUp() and
// interrupt() are called in that thread.
class kteWorkerDispatcher : public kteDispatcherTimers {
  Q_OBJECT
 public:
  explicit kteWorkerDispatcher(QObject* parent = nullptr);
  ~kteWorkerDispatcher() override;

  bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
  void registerSocketNotifier(QSocketNotifier* notifier) override;
  void unregisterSocketNotifier(QSocketNotifier* notifier) override;
  void wakeUp() override;
  void interrupt() override;

  // Whether the system gave it its descriptors; without them the thread is not to be started
  // with it.
  bool isValid() const { return epollFd >= 0 && wakeFd >= 0; }

 private:
  // The notifiers of one descriptor (several may share it), in the order they came.
  struct Watched {
    std::vector<QSocketNotifier*> notifiers;
    std::uint32_t events = 0;
  };
  void watch(int fd, Watched& watched);
  void markReady(const epoll_event& event);

  int epollFd = -1;
  int wakeFd = -1;
  std::unordered_map<int, Watched> watchedFds;
  // Notifiers whose descriptor is ready, in the order they are told; unregistering one takes it
  // out, so a notifier deleted by another's slot is never reached.
  std::vector<QSocketNotifier*> pending;
  std::vector<epoll_event> ready;
  std::atomic<bool> woken{false};
};

#endif
