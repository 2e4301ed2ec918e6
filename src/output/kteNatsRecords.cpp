/*
 * Packs observations into a little-endian binary message and unpacks it again: a header with a
 * mark, version, system and record count, then for each record a fixed part, three extra bytes and
 * its signals. Both directions use the same fixed offsets, so a layout change has to be made in
 * both, and in step with the record writer of kteSyncFormat.
 */
#include "kteNatsRecords.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kteSyncFormat.h"
#include "kteWireReal.h"

namespace {

// Two code characters, four 8-byte reals and one byte of flags: 35 bytes, with the flags at offset
// 34.
constexpr int signalSize = 2 + 4 * 8 + 1;

qint32 getInt(const char* in) { return qFromLittleEndian<qint32>(in); }

}  // namespace

QByteArray kteNatsRecords::encode(const std::vector<Observation>& records) {
  const size_t count = std::min<size_t>(records.size(), maxRecords);
  QByteArray out;
  qsizetype size = headerSize;
  for (size_t i = 0; i < count; ++i) {
    // Uses the same caps as the writing loop below; if they differed, the loop would write past
    // the buffer or leave a tail that decode() rejects. Two signals add 3 + 70 bytes to the fixed
    // part.
    size += kteSyncFormat::recordSize + 3 +
            qsizetype(std::min<size_t>(records[i].received.size(), maxSignals)) * signalSize;
  }
  out.resize(size);
  char* at = out.data();
  at[0] = 'K';
  at[1] = 'T';
  at[2] = 'E';
  at[3] = version;
  // Taken from the first record alone, so the caller has to pass records of one system. An empty
  // list gives 0.
  at[4] = count > 0 ? records[0].satSys : 0;
  at[5] = 0;
  qToLittleEndian<quint16>(quint16(count), at + 6);
  at += headerSize;
  for (size_t i = 0; i < count; ++i) {
    const Observation& obs = records[i];
    kteSyncFormat::writeBinaryRecord(obs, at);
    at += kteSyncFormat::recordSize;
    *at++ = char((obs.lostLock1 ? 1 : 0) | (obs.lostLock2 ? 2 : 0));
    *at++ = char(qint8(std::clamp(obs.frequencyChannel, -128, 127)));
    const size_t signalCount = std::min<size_t>(obs.received.size(), maxSignals);
    *at++ = char(quint8(signalCount));
    for (size_t s = 0; s < signalCount; ++s) {
      const kteSignal& sig = obs.received[s];
      at[0] = sig.code[0];
      at[1] = sig.code[1];
      kteWirePutReal(at + 2, sig.pseudorange);
      kteWirePutReal(at + 10, sig.phase);
      kteWirePutReal(at + 18, sig.doppler);
      kteWirePutReal(at + 26, sig.cnr);
      at[34] = char((sig.lostLock ? 1 : 0) | (sig.halfCycle ? 2 : 0));
      at += signalSize;
    }
  }
  return out;
}

// Returns true only when the whole message fits the layout; on failure the list is left empty,
// never partly filled.
bool kteNatsRecords::decode(const QByteArray& message, std::vector<Observation>& records) {
  records.clear();
  if (message.size() < headerSize || message[0] != 'K' || message[1] != 'T' || message[2] != 'E' ||
      message[3] != version) {
    return false;
  }
  const char* at = message.constData() + headerSize;
  const char* const end = message.constData() + message.size();
  const int count = qFromLittleEndian<quint16>(message.constData() + 6);
  records.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    if (end - at < kteSyncFormat::recordSize + 3) {
      records.clear();
      return false;
    }
    Observation obs;
    obs.flags = getInt(at + 0);
    std::memcpy(obs.stationId, at + 4, 20);
    obs.stationId[20] = 0;
    obs.satSys = at[25];
    obs.satNum = getInt(at + 28);
    obs.slot = getInt(at + 32);
    obs.gpsWeek = getInt(at + 36);
    obs.gpsSeconds = kteWireGetReal(at + 40);
    double* values[] = {&obs.C1, &obs.C2, &obs.P1, &obs.P2, &obs.L1, &obs.L2, &obs.S1, &obs.S2};
    for (int v = 0; v < 8; ++v) {
      *values[v] = kteWireGetReal(at + 48 + 8 * v);
    }
    obs.SNR1 = getInt(at + 112);
    obs.SNR2 = getInt(at + 116);
    at += kteSyncFormat::recordSize;
    obs.lostLock1 = (at[0] & 1) != 0;
    obs.lostLock2 = (at[0] & 2) != 0;
    obs.frequencyChannel = qint8(at[1]);
    // Read as unsigned: a count of 200 would otherwise become -56 and pass the length check below.
    const int signalCount = quint8(at[2]);
    at += 3;
    if (end - at < qsizetype(signalCount) * signalSize) {
      records.clear();
      return false;
    }
    obs.received.resize(size_t(signalCount));
    for (int s = 0; s < signalCount; ++s) {
      kteSignal& sig = obs.received[size_t(s)];
      sig.code[0] = at[0];
      sig.code[1] = at[1];
      sig.code[2] = 0;
      sig.pseudorange = kteWireGetReal(at + 2);
      sig.phase = kteWireGetReal(at + 10);
      sig.doppler = kteWireGetReal(at + 18);
      sig.cnr = kteWireGetReal(at + 26);
      sig.lostLock = (at[34] & 1) != 0;
      sig.halfCycle = (at[34] & 2) != 0;
      at += signalSize;
    }
    records.push_back(std::move(obs));
  }
  // Bytes left over mean that count and content disagree, so the message is refused.
  if (at != end) {
    records.clear();
    return false;
  }
  return true;
}

QByteArray kteNatsRecords::messageId(const QByteArray& station, char system, int gpsWeek, double gpsSeconds) {
  // Rounded, not cut, so that a product just below a whole millisecond does not give another id
  // for the same epoch: 345600.1 s becomes 345600100.
  const qint64 ms = qint64(std::llround(gpsSeconds * 1000.0));
  return station + '.' + system + '.' + QByteArray::number(gpsWeek) + '.' + QByteArray::number(ms);
}
