#ifndef KTERESOURCELIMITS_H
#define KTERESOURCELIMITS_H

#include <QByteArray>
#include <functional>

class QThread;

// What a process with thousands of streams runs out of first: file descriptors. Every stream
// holds its socket, the event dispatcher of its thread holds a wake-up descriptor, and a RINEX
// writer holds its file.
//
// A toolkit thread cannot run without its dispatcher, and when the dispatcher finds no
// descriptor the toolkit (GLib's or Qt's own, alike) ends the whole program on the spot instead
// of failing that thread. So stream threads are started here only while a reserve of
// descriptors is free; a thread that finds none waits, says so in the log, and starts once
// descriptors are free again. The reserve also keeps room for what the program opens besides
// the streams: the binary output's clients, the output and log files, host-name lookups.
//
// Used from the main thread only.
class kteResourceLimits {
 public:
  // At launch, before the toolkit's application object exists: raises the soft limit of open
  // descriptors to the hard limit and, without the window, chooses the toolkit's own event
  // dispatcher, which costs less per stream thread than GLib's.
  static void atLaunch(bool windowless);

  // Raises the soft limit of open descriptors to the hard one; returns the limit in force.
  static long raiseDescriptorLimit();
  // The soft limit of open descriptors.
  static long descriptorLimit();
  // Whether n more descriptors could be opened right now.
  static bool descriptorsFree(int n);

  // Starts thread now if reservedDescriptors are free and no thread waits before it. Else it
  // waits in line: log gets one line now and one when it starts; the line is tried again every
  // retryMs from the event loop. A thread deleted while waiting leaves the line.
  static void startThread(QThread* thread, std::function<void(const QByteArray&)> log);
  // Threads waiting to start.
  static int threadsWaiting();

  static constexpr int reservedDescriptors = 64;
  static constexpr int retryMs = 1000;
};

#endif
