#ifndef RTCM3DECODER_H
#define RTCM3DECODER_H

#include <QHash>
#include <QString>
#include <memory>
#include <vector>

#include "RTCM3Parser.h"
#include "kteDecoder.h"

// Turns a RTCM 3 stream into observation records: the legacy messages 1002/1004/1010/1012 and
// MSM4 to MSM7 of GPS, GLONASS, Galileo, QZSS, BeiDou and SBAS, every satellite of an epoch. Keeps
// the station messages (stationInfo), counts every message type (takeMessageCounts) and decodes
// the broadcast ephemerides (takeEphemerides, RTCM3Ephemeris). Decode takes every byte and never
// fails; a stream whose ranges lack their ambiguity is converted all the same and said so once.
//
// Which received signal fills which field of a record is one table per system (RTCM3Signals.cpp).
// Records of MSM carry every signal in `received`; records of the legacy messages carry the fields
// only.
class RTCM3Decoder : public kteDecoder {
 public:
  RTCM3Decoder();
  ~RTCM3Decoder() override;
  int Decode(char* bytes, int count) override;
  QMap<int, qint64> messageTypes() const override;
  const kteStationInfo* stationInfo() const override;
  bool takeMessageCounts(std::vector<MessageCount>& counts) override;
  bool takeEphemerides(std::vector<kteEphemeris>& sets) override;

  // Sets kept for takeEphemerides at most; beyond, the oldest are let go, so that a stream whose
  // sets nobody takes holds a bounded amount.
  static constexpr int maxPendingEphemerides = 1024;

  // Whether KTE turns messages of this number into records: 1002, 1004, 1010, 1012 and MSM4 to
  // MSM7 of GPS, GLONASS, Galileo, QZSS, BeiDou and SBAS. MSM1 to MSM3 carry ranges modulo one
  // millisecond only and are not decodable.
  static bool isDecodable(int messageType);
  // Whether a source-table's message list ("format-details", such as "1004(1),1006(10)" or
  // "1077(1) 1087(1)") names at least one decodable message; false for a list naming none, and
  // for an empty one, which tells nothing.
  static bool canDecode(const QString& formatDetails);

 private:
  void appendEpoch(const RTCM3EpochData& epoch);
  static void note(void* context, const char* text);
  static void ephemerisFrame(void* context, const unsigned char* frame, int length);

  kteStationInfo station;
  RTCM3ParserPointer parser;
  bool moduloReported = false;  // the stream has been said to lack the ambiguity fields

  std::vector<kteEphemeris> pendingEphemerides;  // decoded since the last takeEphemerides
  struct LastSet {
    uint64_t issue;
    int64_t toeGpsMs;
  };
  QHash<int, LastSet> lastSets;  // per satellite key, the set last handed out
  long refusedEphemerides = 0;
};

#endif
