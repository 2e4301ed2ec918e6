#ifndef GPSDECODER_H
#define GPSDECODER_H

#include <QList>
#include <QMap>

#include "Observation.h"

// What the stream thread drives without knowing the stream's format.
//
// Decode is called once per chunk read from the socket; chunk boundaries are arbitrary, so a
// decoder keeps incomplete input between calls. Every complete observation becomes a new
// Observation appended to obsList; from then on the stream thread owns it. A decoder may abandon
// a call by throwing a constant text (const char*), which the stream thread logs before it
// reconnects; records appended before the throw stay listed.
class GPSDecoder {
 public:
  virtual int Decode(char* bytes, int count) = 0;
  // Frames seen so far by message number, for the stream's status; empty for formats whose
  // decoder does not count them.
  virtual QMap<int, qint64> messageTypes() const { return {}; }
  // Frees the list itself, not the records still in it: those belong to the stream thread.
  virtual ~GPSDecoder() = default;

  QList<Observation*> obsList;
};

#endif
