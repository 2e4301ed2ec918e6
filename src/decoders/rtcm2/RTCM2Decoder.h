#ifndef RTCM2DECODER_H
#define RTCM2DECODER_H

#include "GPSDecoder.h"

// Turns a RTCM 2.x stream into observation records.
class RTCM2Decoder : public GPSDecoder {
 public:
  RTCM2Decoder();
  ~RTCM2Decoder() override;
  int Decode(char* bytes, int count) override;
};

#endif
