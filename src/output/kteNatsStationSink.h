#ifndef KTENATSSTATIONSINK_H
#define KTENATSSTATIONSINK_H

#include <QByteArray>
#include <memory>

#include "kteRecordSink.h"

class kteNatsPublisher;

// A stream thread's record sink while publishing: each change of what the stream tells of its
// station goes to the publisher (PREFIX.station.STATION) as the stream hands it on, before the
// records that follow it; everything else, the station information too, goes on to the stream's
// RINEX writer when it has one. Lives in the stream thread, like the writer it holds; the
// publisher is the pipeline's and outlives the stream threads.
class kteNatsStationSink : public kteRecordSink {
 public:
  kteNatsStationSink(kteNatsPublisher& publisher, const QByteArray& staID, std::unique_ptr<kteRecordSink> next);

  void newRecord(const Observation& obs) override;
  void reconnecting() override;
  void newStationInfo(const kteStationInfo& info) override;
  void newEphemeris(const kteEphemeris& eph) override;

 private:
  kteNatsPublisher& publisher;
  const QByteArray staID;
  std::unique_ptr<kteRecordSink> next;
};

#endif
