#ifndef RTCM3DECODER_H
#define RTCM3DECODER_H

#include "GPSDecoder.h"
#include "RTCM3ParserData.h"

// Turns a RTCM 3 stream into observation records. Decode takes every byte and never fails; a
// stream whose ranges lack their ambiguity is converted all the same and said so once.
class RTCM3Decoder : public GPSDecoder {
 public:
  RTCM3Decoder();
  ~RTCM3Decoder() override;
  int Decode(char* bytes, int count) override;
  QMap<int, qint64> messageTypes() const override;

 private:
  void appendEpoch(const RTCM3EpochData& epoch);

  RTCM3ParserData parser;
  bool moduloReported = false;  // the stream has been said to lack the ambiguity fields
};

#endif
