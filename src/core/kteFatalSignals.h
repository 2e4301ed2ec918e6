#ifndef KTEFATALSIGNALS_H
#define KTEFATALSIGNALS_H

// A process that ends on a fatal signal (SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL) leaves one line
// in its log first, "yy-MM-dd hh:mm:ss Fatal signal SIGSEGV (11): KTE ends", so that an operator
// who finds KTE gone knows how it ended. The handler writes that line with write(2) to the log's
// descriptor and nothing else (no lock, no allocation: the process may have failed inside
// either), then lets the signal end the process as it would have, core dump included.
//
// The line's time is the local time with the offset from UTC the log had when its descriptor was
// last given; a change of summer time since then puts it an hour off.
class kteFatalSignals {
 public:
  // Once at launch, in the main thread; the main thread gets a stack of its own for the handler,
  // so that the line is written even when its stack overflowed.
  static void install();
  // The descriptor the log writes to now (-1: none, the line goes to standard error). Called by
  // the log whenever it opens or closes its file.
  static void setLogDescriptor(int fd);
};

#endif
