/*
 * Passes each call of a stream's record sink on to the next sink, if there is one, and hands
 * station information to the publisher first. Without a next sink, records, reconnections and
 * ephemerides end here.
 */
#include "kteNatsStationSink.h"

#include "kteNatsPublisher.h"

kteNatsStationSink::kteNatsStationSink(kteNatsPublisher& publisher, const QByteArray& staID,
                                       std::unique_ptr<kteRecordSink> next)
    : publisher(publisher), staID(staID), next(std::move(next)) {}

void kteNatsStationSink::newRecord(const Observation& obs) {
  if (next) {
    next->newRecord(obs);
  }
}

void kteNatsStationSink::reconnecting() {
  if (next) {
    next->reconnecting();
  }
}

void kteNatsStationSink::newStationInfo(const kteStationInfo& info) {
  publisher.publishStationInfo(staID, info);
  if (next) {
    next->newStationInfo(info);
  }
}

void kteNatsStationSink::newEphemeris(const kteEphemeris& eph) {
  if (next) {
    next->newEphemeris(eph);
  }
}
