#ifndef RTCM3DECODER_H
#define RTCM3DECODER_H

#include "GPSDecoder.h"

// Turns a RTCM 3 stream into observation records.
class RTCM3Decoder : public GPSDecoder {
 public:
  RTCM3Decoder();
  ~RTCM3Decoder() override;
  int Decode(char* bytes, int count) override;
};

#endif
