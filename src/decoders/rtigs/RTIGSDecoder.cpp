#include "RTIGSDecoder.h"

#include <cmath>

namespace {
constexpr unsigned char markerHigh = 0x00;  // record type 200, big-endian
constexpr unsigned char markerLow = 0xC8;
}  // namespace

RTIGSDecoder::RTIGSDecoder() = default;
RTIGSDecoder::~RTIGSDecoder() = default;

int RTIGSDecoder::Decode(char* bytes, int count) {
  if (bytes == nullptr || count <= 0) {
    return decodeOk;  // nothing new: what is buffered has been looked at already
  }
  buffer.append(bytes, static_cast<std::size_t>(count));
  const auto* data = reinterpret_cast<const unsigned char*>(buffer.data());
  const std::size_t size = buffer.size();
  std::size_t pos = 0;
  // Every complete record is decoded now: a record left for the next read would wait for ever on
  // a stream that stalls, and a backlog would build on one that does not.
  while (pos < size) {
    std::size_t start = pos;
    while (start + 1 < size && !(data[start] == markerHigh && data[start + 1] == markerLow)) {
      ++start;
    }
    if (start + 1 >= size) {
      // No record start. A last 0x00 may be the first half of one split across reads.
      pos = (start < size && data[start] == markerHigh) ? start : size;
      break;
    }
    pos = start;
    if (size - pos < static_cast<std::size_t>(CGPS_Transform::headerBytes)) {
      break;  // the length field is not there yet
    }
    const unsigned short length = transform.GetRTIGSHdrRecBytes(data + pos);
    if (length < CGPS_Transform::headerBytes || length > CGPS_Transform::maxObsRecordBytes) {
      // No observation record is that long or that short: the marker was a chance pair of bytes
      // (RTIGS has no other synchronisation); look for the next one behind it.
      pos += 2;
      continue;
    }
    if (size - pos < length) {
      break;  // wait for the rest of the record
    }
    emitRecord(data + pos, length);
    pos += length;
  }
  buffer.erase(0, pos);
  return count;
}

void RTIGSDecoder::emitRecord(const unsigned char* record, unsigned short length) {
  rtigs_obs header{};
  const short n = transform.Decode_RTIGS_Obs(record, length, header);
  for (short i = 0; i < n; ++i) {
    const CMEAS& m = transform.measurements[i];
    Observation& o = obsList.emplace_back();
    o.satSys = 'G';
    o.satNum = m.prn;
    o.gpsWeek = static_cast<int>(m.GPSTime / 604800u);
    o.gpsSeconds = static_cast<double>(m.GPSTime % 604800u);
    o.C1 = m.caRange;
    o.P1 = m.p1Range;
    o.P2 = m.p2Range;
    o.L1 = m.l1Phase;
    o.L2 = m.l2Phase;
    o.S1 = m.caStrength;
    o.S2 = m.l2Strength;
    o.SNR1 = static_cast<int>(std::ceil(o.S1 * 9.0 / 60.0));
    o.SNR2 = static_cast<int>(std::ceil(o.S2 * 9.0 / 60.0));
  }
}
