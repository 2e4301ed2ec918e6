#ifndef RTIGSDECODER_H
#define RTIGSDECODER_H

#include "GPSDecoder.h"

// Turns a RTIGS stream into observation records.
class RTIGSDecoder : public GPSDecoder {
 public:
  RTIGSDecoder();
  ~RTIGSDecoder() override;
  int Decode(char* bytes, int count) override;
};

#endif
