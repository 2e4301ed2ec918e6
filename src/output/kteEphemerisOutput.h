#ifndef KTEEPHEMERISOUTPUT_H
#define KTEEPHEMERISOUTPUT_H

#include <QByteArray>
#include <functional>
#include <utility>

#include "kteEphemeris.h"

// What the merged broadcast ephemerides of every stream are handed to: the merged navigation
// file (rnxNavMerged), the ephemeris port (ephPort), a publisher. kteEphemerisMerge, which owns
// the outputs, hands each one every set once, whichever streams carried it and however often, in
// the order the sets arrived (sets of one satellite never go back in time); an output knows
// nothing of streams.
//
// Lives in the main thread, where the stream threads' sets arrive (queued); newEphemeris must not
// block: an output that sends over a network keeps bounded queues of its own.
class kteEphemerisOutput {
 public:
  kteEphemerisOutput() = default;
  kteEphemerisOutput(const kteEphemerisOutput&) = delete;
  kteEphemerisOutput& operator=(const kteEphemerisOutput&) = delete;
  virtual ~kteEphemerisOutput() = default;

  // A set no stream brought before. eph.frame is the RTCM 3 frame as received.
  virtual void newEphemeris(const kteEphemeris& eph) = 0;
  // The end of a run (a conversion's end, the program's stop): no set follows. handOver: files
  // are finished as at the end of their period (handed to the user's script).
  virtual void stop(bool handOver) { (void)handOver; }

  // Why the output could not be opened as configured; empty when it is open.
  QByteArray openingError() const { return openError; }
  // Where later log lines go (set by the merge that takes the output).
  void setMessageSink(std::function<void(const QByteArray&)> sink) { messageSink = std::move(sink); }

 protected:
  void failedToOpen(const QByteArray& why) { openError = why; }
  void say(const QByteArray& msg) const {
    if (messageSink) {
      messageSink(msg);
    }
  }

 private:
  QByteArray openError;
  std::function<void(const QByteArray&)> messageSink;
};

#endif
