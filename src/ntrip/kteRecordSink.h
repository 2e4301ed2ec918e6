#ifndef KTERECORDSINK_H
#define KTERECORDSINK_H

#include "Observation.h"
#include "kteEphemeris.h"

// What a stream thread hands every record that passed its epoch check to, besides the
// synchroniser: the stream's own RINEX writer. Called in the stream thread, in stream order; the
// sink copies what it keeps and must not block for long (a stop ends its network waits).
class kteRecordSink {
 public:
  virtual ~kteRecordSink() = default;
  virtual void newRecord(const Observation& obs) = 0;
  // The stream is lost and being reconnected: what comes next may repeat or skip epochs.
  virtual void reconnecting() = 0;
  // What the stream broadcast about its station, each time it changes (before the records that
  // follow it).
  virtual void newStationInfo(const kteStationInfo& info) { (void)info; }
  // A broadcast ephemeris set the stream brought, each set once per stream, in stream order (the
  // RINEX writer's navigation files).
  virtual void newEphemeris(const kteEphemeris& eph) { (void)eph; }
};

#endif
