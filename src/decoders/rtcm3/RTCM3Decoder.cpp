#include "RTCM3Decoder.h"

#include <QRegularExpression>
#include <cstring>

#include "RTCM3Ephemeris.h"
#include "RTCM3Msm.h"
#include "RTCM3Note.h"
#include "RTCM3Parser.h"
#include "RTCM3Signals.h"
#include "RTCM3Time.h"

namespace {

// The cells that fill a record's fields: per field the listed cell carrying the value that comes
// first in the system's list (RTCM3Signals.cpp).
struct Chosen {
  enum { c1, p1, c2, p2, phase1, cnr1, phase2, cnr2, count };
  const RTCM3Cell* cell[count] = {};
  unsigned char rank[count] = {rtcm3NotListed, rtcm3NotListed, rtcm3NotListed, rtcm3NotListed,
                               rtcm3NotListed, rtcm3NotListed, rtcm3NotListed, rtcm3NotListed};

  void offer(int field, unsigned char r, bool carried, const RTCM3Cell& c) {
    if (carried && r < rank[field]) {
      rank[field] = r;
      cell[field] = &c;
    }
  }
  double value(int field, double RTCM3Cell::*member) const { return cell[field] ? cell[field]->*member : 0.0; }
};

// The signal class 1..9 of a CNR, as the legacy messages have always given it: the CNR in
// quarters of a dB-Hz, divided by 24.
int snrClass(double cnr) {
  const int cls = static_cast<int>(cnr * 4.0) / 24;
  return cls < 1 ? 1 : cls > 9 ? 9 : cls;
}

}  // namespace

RTCM3Decoder::RTCM3Decoder() : parser(RTCM3ParserCreate(&RTCM3Decoder::note, this, &station)) {
  parser->ephemerisSink = &RTCM3Decoder::ephemerisFrame;
  parser->ephemerisContext = this;
}

RTCM3Decoder::~RTCM3Decoder() = default;

void RTCM3Decoder::note(void* context, const char* text) { static_cast<RTCM3Decoder*>(context)->message(text); }

int RTCM3Decoder::Decode(char* bytes, int count) {
  if (bytes == nullptr || count <= 0) {
    return decodeOk;
  }
  RTCM3ParserData& p = *parser;
  int done = 0;
  while (done < count) {
    // Bytes go straight into the frame buffer, as many as it has room for, so that junk is
    // searched in long stretches; frames are found in the same order as if the bytes came one by
    // one, and nothing is allocated. The search always leaves room (see GetMessage).
    const int room = rtcm3BufferSize - p.bufferedBytes;
    const int take = room < count - done ? room : count - done;
    std::memcpy(p.frameBuffer + p.bufferedBytes, bytes + done, take);
    p.bufferedBytes += take;
    done += take;
    if (p.bufferedBytes < p.bytesWanted) {
      continue;
    }
    int result;
    while ((result = RTCM3Parser(p)) != 0) {
      if (result == 2 && !moduloReported) {
        // A receiver that sends no ambiguity field leaves it out of every epoch, once a second for
        // as long as the stream runs; one line tells the operator that this stream's ranges, and
        // the RINEX files made of them, are modulo one light-millisecond.
        message("No valid RINEX! All values are modulo 299792.458!");
        moduloReported = true;
      }
      appendEpoch(p.epoch);
    }
  }
  return count;
}

QMap<int, qint64> RTCM3Decoder::messageTypes() const {
  QMap<int, qint64> counts;
  for (int i = 0; i < parser->messageTypeCount; ++i) {
    counts.insert(parser->messageCounts[i].type, parser->messageCounts[i].count);
  }
  return counts;
}

void RTCM3Decoder::appendEpoch(const RTCM3EpochData& epoch) {
  for (int i = 0; i < epoch.satCount; ++i) {
    const RTCM3Satellite& sat = epoch.satellites[i];
    Chosen chosen;
    int signalCount = 0;
    // Lock lost on a signal of a frequency that has no phase at this epoch: the record still says
    // so, and the RINEX writer puts the flag on that frequency's next phase.
    bool lostWithoutPhase1 = false;
    bool lostWithoutPhase2 = false;
    for (int c = sat.firstCell; c >= 0; c = epoch.cells[c].next) {
      const RTCM3Cell& cell = epoch.cells[c];
      if (cell.code[0] == '\0') {
        continue;
      }
      ++signalCount;
      const RTCM3FieldRanks& r = rtcm3FieldRanks(sat.system, cell.code);
      const bool range = cell.pseudorange != 0.0, phase = cell.phase != 0.0, cnr = cell.cnr != 0.0;
      chosen.offer(Chosen::c1, r.c1, range, cell);
      chosen.offer(Chosen::p1, r.p1, range, cell);
      chosen.offer(Chosen::c2, r.c2, range, cell);
      chosen.offer(Chosen::p2, r.p2, range, cell);
      chosen.offer(Chosen::phase1, r.first, phase, cell);
      chosen.offer(Chosen::cnr1, r.first, cnr, cell);
      chosen.offer(Chosen::phase2, r.second, phase, cell);
      chosen.offer(Chosen::cnr2, r.second, cnr, cell);
      if (!phase && cell.lostLock) {
        lostWithoutPhase1 = lostWithoutPhase1 || r.first != rtcm3NotListed;
        lostWithoutPhase2 = lostWithoutPhase2 || r.second != rtcm3NotListed;
      }
    }
    if (signalCount == 0) {
      continue;  // in the satellite mask without a signal the decoder knows (said so once)
    }
    Observation& obs = obsList.emplace_back();
    obs.satSys = rtcm3SystemLetters[sat.system];
    obs.satNum = sat.system == sysSbas ? sat.number + rtcm3SbasRecordOffset : sat.number;
    obs.gpsWeek = epoch.week;
    obs.gpsSeconds = epoch.timeOfWeek / 1000.0;
    obs.frequencyChannel = sat.channel;
    obs.C1 = chosen.value(Chosen::c1, &RTCM3Cell::pseudorange);
    obs.P1 = chosen.value(Chosen::p1, &RTCM3Cell::pseudorange);
    obs.C2 = chosen.value(Chosen::c2, &RTCM3Cell::pseudorange);
    obs.P2 = chosen.value(Chosen::p2, &RTCM3Cell::pseudorange);
    // A frequency's phase, with its signal class and loss of lock, comes from one signal; its CNR
    // from the first signal of the list that has one.
    if (const RTCM3Cell* l1 = chosen.cell[Chosen::phase1]) {
      obs.L1 = l1->phase;
      obs.SNR1 = l1->cnr != 0.0 ? snrClass(l1->cnr) : 0;
      obs.lostLock1 = l1->lostLock || l1->halfCycle;
    }
    if (const RTCM3Cell* l2 = chosen.cell[Chosen::phase2]) {
      obs.L2 = l2->phase;
      obs.SNR2 = l2->cnr != 0.0 ? snrClass(l2->cnr) : 0;
      obs.lostLock2 = l2->lostLock || l2->halfCycle;
    }
    obs.lostLock1 = obs.lostLock1 || (obs.L1 == 0.0 && lostWithoutPhase1);
    obs.lostLock2 = obs.lostLock2 || (obs.L2 == 0.0 && lostWithoutPhase2);
    obs.S1 = chosen.value(Chosen::cnr1, &RTCM3Cell::cnr);
    obs.S2 = chosen.value(Chosen::cnr2, &RTCM3Cell::cnr);
    if (!sat.legacy) {
      obs.received.reserve(signalCount);
      for (int c = sat.firstCell; c >= 0; c = epoch.cells[c].next) {
        const RTCM3Cell& cell = epoch.cells[c];
        if (cell.code[0] == '\0') {
          continue;
        }
        kteSignal s;
        s.code[0] = cell.code[0];
        s.code[1] = cell.code[1];
        s.pseudorange = cell.pseudorange;
        s.phase = cell.phase;
        s.doppler = cell.doppler;
        s.cnr = cell.cnr;
        s.lostLock = cell.lostLock != 0;
        s.halfCycle = cell.halfCycle != 0;
        obs.received.push_back(s);
      }
    }
  }
}

const kteStationInfo* RTCM3Decoder::stationInfo() const { return &station; }

bool RTCM3Decoder::takeMessageCounts(std::vector<MessageCount>& counts) {
  RTCM3ParserData& p = *parser;
  for (int i = 0; i < p.seenTypes; ++i) {
    RTCM3MessageCount& counted = p.messageCounts[p.seenOrder[i]];
    counts.push_back({counted.type, counted.seen});
    counted.seen = 0;
  }
  p.seenTypes = 0;
  return true;
}

void RTCM3Decoder::ephemerisFrame(void* context, const unsigned char* frame, int length) {
  RTCM3Decoder& self = *static_cast<RTCM3Decoder*>(context);
  const RTCM3ParserData& p = *self.parser;
  // The stream's own time: the clock, moved by how far the stream's epochs ran ahead of it.
  RTCM3Ephemeris::StreamTime now{};
  rtcm3Now(now.utcMs, now.gpsMs);
  if (p.streamTimeKnown) {
    now.utcMs += p.streamAheadMs;
    now.gpsMs += p.streamAheadMs;
  }
  kteEphemeris eph;
  QByteArray why;
  const RTCM3Ephemeris::Result result = RTCM3Ephemeris::decode(frame, length, now, eph, why);
  if (result != RTCM3Ephemeris::decoded) {
    if (result != RTCM3Ephemeris::notEphemeris && rtcm3Often(++self.refusedEphemerides)) {
      const int type = length > 4 ? (frame[3] << 4) | (frame[4] >> 4) : 0;
      self.message("Ephemeris message " + QByteArray::number(type) + " dropped: " + why + " (" +
                   QByteArray::number(static_cast<qlonglong>(self.refusedEphemerides)) + " dropped so far)");
    }
    return;
  }
  // A set the stream repeats, or an older one it goes back to, brings nothing new.
  const int64_t toe = int64_t{eph.toeWeek} * rtcm3MsPerWeek + static_cast<int64_t>(eph.toeSeconds * 1000.0);
  const auto last = self.lastSets.find(eph.satelliteKey());
  if (last != self.lastSets.end() && (last->issue == eph.issueKey() || toe < last->toeGpsMs)) {
    return;
  }
  self.lastSets.insert(eph.satelliteKey(), {eph.issueKey(), toe});
  if (self.pendingEphemerides.size() >= static_cast<size_t>(maxPendingEphemerides)) {
    self.pendingEphemerides.erase(self.pendingEphemerides.begin());
  }
  self.pendingEphemerides.push_back(std::move(eph));
}

bool RTCM3Decoder::takeEphemerides(std::vector<kteEphemeris>& sets) {
  for (kteEphemeris& eph : pendingEphemerides) {
    sets.push_back(std::move(eph));
  }
  pendingEphemerides.clear();
  return true;
}

bool RTCM3Decoder::isDecodable(int messageType) {
  switch (messageType) {
    case 1002:
    case 1004:
    case 1010:
    case 1012:
      return true;
    default:
      return rtcm3MsmSystem(messageType) >= 0 && rtcm3MsmKind(messageType) >= 4;
  }
}

bool RTCM3Decoder::canDecode(const QString& formatDetails) {
  // Message numbers are four digits, each followed by its rate in parentheses or not at all; a
  // rate is no message number.
  static const QRegularExpression rate(QStringLiteral("\\([^)]*\\)"));
  static const QRegularExpression number(QStringLiteral("(?<![0-9])([0-9]{4})(?![0-9])"));
  QString list = formatDetails;
  list.replace(rate, QStringLiteral(" "));
  auto it = number.globalMatch(list);
  while (it.hasNext()) {
    if (isDecodable(it.next().captured(1).toInt())) {
      return true;
    }
  }
  return false;
}
