#ifndef KTENATSEPHEMERISOUTPUT_H
#define KTENATSEPHEMERISOUTPUT_H

#include "kteEphemerisOutput.h"
#include "kteNatsPublisher.h"

// The publisher's side of the merged ephemerides: each set once, whichever streams brought it
// (kteEphemerisMerge), to PREFIX.eph.SYSTEM. The publisher is the pipeline's and outlives the
// merge that holds this.
class kteNatsEphemerisOutput : public kteEphemerisOutput {
 public:
  explicit kteNatsEphemerisOutput(kteNatsPublisher& publisher) : publisher(publisher) {}
  void newEphemeris(const kteEphemeris& eph) override { publisher.publishEphemeris(eph); }

 private:
  kteNatsPublisher& publisher;
};

#endif
