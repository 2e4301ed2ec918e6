/*
 * Turns physical ranges, phase ranges, rates and signal strengths into MSM payloads. payload()
 * writes the header and masks, then the satellite data, then the signal data; widthsOf() tells
 * from the last digit of the message type which fields exist, how wide they are and what their
 * steps are. Ranges are split into a rough part shared by the satellite and a fine rest per cell,
 * and rates likewise. Masks and data must follow the same ascending order of satellite and signal
 * IDs, or a decoder would assign values to the wrong cells.
 */
#include "kteRtcm3MsmEncoder.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "kteBitWriter.h"
#include "kteRtcm3Encoder.h"

namespace {

// A width of 0 means that the kind does not send the field. Units in ms become metres when
// multiplied by rangeMs.
struct Widths {
  bool extended;  // extended satellite information and rough phase-range rates
  int fineRange, finePhase, lock, cnr;
  bool rate;
  double rangeUnit, phaseUnit, cnrUnit;  // ms, ms, dB-Hz
};

Widths widthsOf(int kind) {
  switch (kind) {
    case 1:
      return {false, 15, 0, 0, 0, false, std::ldexp(1.0, -24), 0, 0};
    case 2:
      return {false, 0, 22, 4, 0, false, 0, std::ldexp(1.0, -29), 0};
    case 3:
      return {false, 15, 22, 4, 0, false, std::ldexp(1.0, -24), std::ldexp(1.0, -29), 0};
    case 4:
      return {false, 15, 22, 4, 6, false, std::ldexp(1.0, -24), std::ldexp(1.0, -29), 1.0};
    case 5:
      return {true, 15, 22, 4, 6, true, std::ldexp(1.0, -24), std::ldexp(1.0, -29), 1.0};
    case 6:
      return {false, 20, 24, 10, 10, false, std::ldexp(1.0, -29), std::ldexp(1.0, -31), 1.0 / 16};
    default:
      return {true, 20, 24, 10, 10, true, std::ldexp(1.0, -29), std::ldexp(1.0, -31), 1.0 / 16};
  }
}

bool isGlonass(int type) { return type / 10 == 108; }

// The set keeps the IDs unique and ascending, which is the order of the signal mask and of the
// cells within a satellite.
std::set<int> signalsOf(const kteRtcm3MsmEncoder::Message& m) {
  std::set<int> ids;
  for (const auto& s : m.satellites) {
    for (const auto& c : s.cells) {
      ids.insert(c.signalId);
    }
  }
  return ids;
}

bool hasCell(const kteRtcm3MsmEncoder::Satellite& s, int signalId) {
  for (const auto& c : s.cells) {
    if (c.signalId == signalId) {
      return true;
    }
  }
  return false;
}

const kteRtcm3MsmEncoder::Cell* cellOf(const kteRtcm3MsmEncoder::Satellite& s, int signalId) {
  for (const auto& c : s.cells) {
    if (c.signalId == signalId) {
      return &c;
    }
  }
  return nullptr;
}

// The rough range of a satellite in units of 2^-10 ms: the smallest range of its cells, rounded
// down, so that every fine value is small and positive or nearly so.
int64_t roughRange(const kteRtcm3MsmEncoder::Satellite& s) {
  double smallest = 0;
  for (const auto& c : s.cells) {
    for (double r : {c.pseudorange, c.phaseRange}) {
      // 0 stands for no value and must not become the minimum; without a single value the result
      // is 0.
      if (r != 0 && (smallest == 0 || r < smallest)) {
        smallest = r;
      }
    }
  }
  // Satellite 3 of smallGpsEpochFrame(), at 20003000 m, gives 68324, which is 66 whole ms and
  // 740/1024, and leaves about 50.9 m for the fine pseudorange.
  return static_cast<int64_t>(std::floor(smallest / kteRtcm3MsmEncoder::rangeMs * 1024.0));
}

}  // namespace

int kteRtcm3MsmEncoder::cellCount(const Message& m) {
  int n = 0;
  for (const auto& s : m.satellites) {
    n += static_cast<int>(s.cells.size());
  }
  return n;
}

int kteRtcm3MsmEncoder::payloadBits(const Message& m) {
  const Widths w = widthsOf(m.type % 10);
  const int nsat = static_cast<int>(m.satellites.size());
  const int nsig = static_cast<int>(signalsOf(m).size());
  const int satBits = (m.type % 10 >= 4 ? 8 : 0) + (w.extended ? 4 : 0) + 10 + (w.extended ? 14 : 0);
  const int cellBits = w.fineRange + w.finePhase + w.lock + (w.lock ? 1 : 0) + w.cnr + (w.rate ? 15 : 0);
  // The small GPS epoch needs 169 + 3 + 3 * 36 + 3 * 80 = 520 bits. cutBytes does not count here.
  return 169 + nsat * nsig + nsat * satBits + cellCount(m) * cellBits;
}

double kteRtcm3MsmEncoder::rangeResolution(int kind) { return widthsOf(kind).rangeUnit * rangeMs; }
double kteRtcm3MsmEncoder::phaseResolution(int kind) { return widthsOf(kind).phaseUnit * rangeMs; }

QByteArray kteRtcm3MsmEncoder::payload(const Message& m) {
  const int kind = m.type % 10;
  const Widths w = widthsOf(kind);
  kteBitWriter out;
  out.put(12, m.type);
  out.put(12, m.station);
  if (isGlonass(m.type)) {
    out.put(3, m.glonassDayOfWeek);
    out.put(27, m.time);
  } else {
    out.put(30, m.time);
  }
  out.put(1, m.moreFollow ? 1 : 0);
  out.put(3, 0);  // issue of data station
  out.put(7, 0);  // reserved
  out.put(2, 0);  // clock steering
  out.put(2, 0);  // external clock
  out.put(1, 0);  // divergence-free smoothing
  out.put(3, 0);  // smoothing interval

  // Satellite mask: bit 1 (first sent) is satellite 1. Satellites go in ID order.
  QVector<Satellite> sats = m.satellites;
  // Satellite IDs must be distinct and within 1 to 64, or the mask would announce fewer satellites
  // than the data holds.
  std::sort(sats.begin(), sats.end(), [](const Satellite& a, const Satellite& b) { return a.id < b.id; });
  for (int id = 1; id <= 64; ++id) {
    bool present = false;
    for (const auto& s : sats) {
      present = present || s.id == id;
    }
    out.putBit(present);
  }
  const std::set<int> signalIds = signalsOf(m);
  for (int id = 1; id <= 32; ++id) {
    out.putBit(signalIds.count(id) != 0);
  }
  for (const auto& s : sats) {
    for (int id : signalIds) {
      out.putBit(hasCell(s, id));
    }
  }

  // Satellite data, field after field.
  QVector<int64_t> rough;
  for (const auto& s : sats) {
    rough.append(roughRange(s));
  }
  if (kind >= 4) {
    for (int i = 0; i < sats.size(); ++i) {
      // 255 marks the rough range as invalid; the part below 1 ms and the fine values still come
      // from the real range.
      out.put(8, sats[i].noRoughRange ? 255 : rough[i] / 1024);
    }
  }
  if (w.extended) {
    for (const auto& s : sats) {
      out.put(4, s.extended);
    }
  }
  for (int i = 0; i < sats.size(); ++i) {
    out.put(10, rough[i] % 1024);
  }
  QVector<int> roughRates;
  if (w.extended) {
    for (const auto& s : sats) {
      // The first cell's rate, rounded to whole m/s, serves the whole satellite. The 15-bit fine
      // rate reaches about 1.6 m/s either way, so the other cells' rates must lie that close to
      // it.
      const double rate = s.cells.isEmpty() ? 0 : s.cells[0].rangeRate;
      roughRates.append(static_cast<int>(std::lround(rate)));
      out.put(14, s.noRoughRate ? -8192 : roughRates.last());
    }
  }

  // Signal data, field after field, cells in satellite-major order.
  struct Sent {
    // Points into sats, which must stay unchanged until the signal data is written.
    const Cell* cell;
    // Rebuilt from the rounded-down integer, so that the fine values make up for what the rounding
    // took away.
    double rough;  // m
    int roughRate;
  };
  QVector<Sent> cells;
  for (int i = 0; i < sats.size(); ++i) {
    for (int id : signalIds) {
      if (const Cell* c = cellOf(sats[i], id)) {
        cells.append({c, rough[i] / 1024.0 * rangeMs, w.extended ? roughRates[i] : 0});
      }
    }
  }
  auto fine = [](double value, double rough, double unitMs, int bits) -> int64_t {
    if (value == 0) {
      // The most negative number of the field's width means no value, such as -16384 for 15 bits.
      return -(int64_t{1} << (bits - 1));
    }
    return std::llround((value - rough) / (unitMs * rangeMs));
  };
  if (w.fineRange) {
    for (const Sent& s : cells) {
      out.put(w.fineRange, fine(s.cell->pseudorange, s.rough, w.rangeUnit, w.fineRange));
    }
  }
  if (w.finePhase) {
    for (const Sent& s : cells) {
      out.put(w.finePhase, fine(s.cell->phaseRange, s.rough, w.phaseUnit, w.finePhase));
    }
  }
  if (w.lock) {
    for (const Sent& s : cells) {
      out.put(w.lock, s.cell->lock);
    }
    for (const Sent& s : cells) {
      out.put(1, s.cell->halfCycle ? 1 : 0);
    }
  }
  if (w.cnr) {
    for (const Sent& s : cells) {
      // 45 dB-Hz becomes 45 in MSM4 and 720 in MSM7.
      out.put(w.cnr, std::lround(s.cell->cnr / w.cnrUnit));
    }
  }
  if (w.rate) {
    for (const Sent& s : cells) {
      // A rate of 123.4567 m/s has 123 as its rough part and leaves 4567 here.
      out.put(15, s.cell->noRate ? -16384 : std::llround((s.cell->rangeRate - s.roughRate) / 0.0001));
    }
  }
  QByteArray bytes = out.bytes;
  // The cut comes before framing, so a frame's length and CRC fit the shortened payload while its
  // masks still announce the full data.
  bytes.chop(m.cutBytes);
  return bytes;
}

QByteArray kteRtcm3MsmEncoder::smallGpsEpochFrame(uint32_t msOfWeek) {
  Message m;
  m.type = 1077;
  m.time = msOfWeek;
  for (int id : {3, 7, 12}) {
    Satellite s;
    s.id = id;
    Cell c;
    c.pseudorange = 2e7 + id * 1000.0;
    c.phaseRange = c.pseudorange + 10;
    c.cnr = 45;
    c.lock = 100;
    s.cells.append(c);
    m.satellites.append(s);
  }
  return kteRtcm3Encoder::frame(payload(m));
}
