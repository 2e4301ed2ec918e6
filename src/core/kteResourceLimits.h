#ifndef KTERESOURCELIMITS_H
#define KTERESOURCELIMITS_H

#include <QByteArray>
#include <functional>

class QObject;
class QThread;

// What a process with thousands of streams runs out of first: file descriptors. Every stream
// holds its socket, and the RINEX writers of all streams hold at most rnxOpenFiles files
// (kteRinexFilePool); a worker's event dispatcher holds two, so a stream costs one descriptor,
// and RINEX a bounded number more.
//
// Stream threads are started here only while a reserve of descriptors is free; a thread that
// finds none waits, says so in the log, and starts once descriptors are free again. A thread the
// system will not create (the limit of processes of the user, or no memory for its stack) waits
// in the same line and is tried again, never left unstarted without a word. The reserve
// keeps room for what the program opens besides the streams: the binary output's clients, the
// output and log files, host-name lookups, and the threads of the toolkit that still carry a
// dispatcher of its own (each costs a wake-up descriptor, and the toolkit ends the whole program
// when one finds none).
//
// Used from the main thread only.
class kteResourceLimits {
 public:
  // At launch, before the toolkit's application object exists: raises the soft limit of open
  // descriptors to the hard limit and, without the window, chooses the toolkit's own event
  // dispatcher for the main thread and the toolkit's own threads (stream threads have theirs),
  // which costs less per wake-up than GLib's.
  static void atLaunch(bool windowless);

  // Raises the soft limit of open descriptors to the hard one; returns the limit in force.
  static long raiseDescriptorLimit();
  // The soft limit of open descriptors.
  static long descriptorLimit();
  // Whether n more descriptors could be opened right now.
  static bool descriptorsFree(int n);

  // Starts a stream now if reservedDescriptors are free, nothing waits before it and start()
  // succeeds. Else it waits in line: log gets one line now (and one should it then wait for
  // something else) and one when it starts, waiting the reason ("no file descriptor free",
  // "thread creation failed") for the stream's state; the line is tried again every retryMs from
  // the event loop. start() is called when it is its turn and returns false when the system
  // would not create a thread it needed (it is then tried again). A guard deleted while waiting
  // leaves the line.
  static void startWhenFree(QObject* guard, std::function<bool()> start, std::function<void(const QByteArray&)> log,
                            std::function<void(const QByteArray& reason)> waiting = nullptr);
  // What a stream that finds no descriptor for its socket says: the log line, the reason its
  // status shows, and the line once descriptors are free again.
  static QByteArray descriptorWaitLine();
  static QByteArray descriptorWaitReason();
  static QByteArray descriptorsBackLine();
  // Threads waiting to start.
  static int threadsWaiting();

  static constexpr int reservedDescriptors = 64;
  static constexpr int retryMs = 1000;
};

#endif
