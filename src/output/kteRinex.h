#ifndef KTERINEX_H
#define KTERINEX_H

#include <QByteArray>
#include <QUrl>

#include "Observation.h"

// Writes one stream's RINEX 2.11 observation files: one per station and interval, headers from
// personal or public skeletons, epochs from the stream thread's own copies of the records, the
// user's script started on every closed file.
class kteRinex {
 public:
  kteRinex(const QByteArray& staID, const QUrl& mountPoint, const QByteArray& format, const QByteArray& latitude,
           const QByteArray& longitude, const QByteArray& nmea);
  // Closes the current file; does not start the script.
  ~kteRinex();

  // The stream thread raises it each time it starts reconnecting.
  void setReconnectFlag(bool flag);
  // Keeps a copy of obs for the next epoch record; the caller keeps obs.
  void deepCopy(const Observation* obs);
  // Writes every pending copy older than the second maxTime (an epoch key) as one epoch record,
  // opening, closing and handing over files at interval ends.
  void dumpEpoch(int maxTime);
};

#endif
