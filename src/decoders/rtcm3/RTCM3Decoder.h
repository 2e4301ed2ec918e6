#ifndef RTCM3DECODER_H
#define RTCM3DECODER_H

#include "GPSDecoder.h"
#include "RTCM3ParserData.h"

// Turns a RTCM 3 stream into observation records.
class RTCM3Decoder : public GPSDecoder {
 public:
  RTCM3Decoder();
  ~RTCM3Decoder() override;
  int Decode(char* bytes, int count) override;
  QMap<int, qint64> messageTypes() const override;

 private:
  void appendEpoch(const RTCM3EpochData& epoch);

  RTCM3ParserData parser;
};

#endif
