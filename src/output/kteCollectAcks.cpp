/*
 * Appends each record's epoch key as raw bytes, then passes the largest to the callback.
 */
#include "kteCollectAcks.h"

#include <cstring>

#include "kteEpoch.h"

void kteCollectAcks::formatRecord(const Observation& obs, Records& records) {
  const qint64 key = kteEpochKeyMs(obs.gpsWeek, obs.gpsSeconds);
  records.bytes.append(reinterpret_cast<const char*>(&key), sizeof(key));
}

void kteCollectAcks::writeEpoch(Records& records) {
  qint64 newest = -1;
  for (qsizetype at = 0; at + qsizetype(sizeof(qint64)) <= records.bytes.size(); at += sizeof(qint64)) {
    qint64 key;
    // Copied out because the byte buffer may not be aligned for qint64.
    std::memcpy(&key, records.bytes.constData() + at, sizeof(key));
    newest = std::max(newest, key);
  }
  // Without records newest stays -1 and nothing is reported.
  if (newest >= 0 && written) {
    written(newest);
  }
}
