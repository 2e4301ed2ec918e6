#ifndef KTEOUTPUTCOUNTERS_H
#define KTEOUTPUTCOUNTERS_H

#include <QString>
#include <QtGlobal>

// What the synchroniser and its outputs have done since the start, copied out for whoever shows
// it (the status page, /metrics): counts only, so that a reader needs no lock and the
// synchroniser only adds one here and there.
struct kteOutputCounters {
  qint64 epochsReleased = 0;      // epochs handed to the outputs
  qint64 recordsDroppedLate = 0;  // records of an epoch released already
  qint64 asciiLinesWritten = 0;   // observation lines in the ASCII file
  int epochsHeld = 0;             // epochs waiting for their release now
  bool hasReleaseDelay = false;
  double lastReleaseDelaySeconds = 0.0;  // the clock minus the epoch's time at its release
  // The outputs as configured and as they are.
  int waitTime = 0;
  bool asciiOn = false;
  QString asciiPath;
  bool asciiFailing = false;  // the last write to the ASCII file failed
  int binaryPort = 0;         // 0: no binary output
  int binaryClients = 0;
};

#endif
