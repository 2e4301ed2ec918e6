#ifndef KTEZERODECODER_H
#define KTEZERODECODER_H

#include <QString>

#include "GPSDecoder.h"

// Keeps a stream exactly as received (formats ZERO and SP3): every byte goes to the stream's file
// of the local day; no records.
class kteZeroDecoder : public GPSDecoder {
 public:
  explicit kteZeroDecoder(const QString& staID);
  ~kteZeroDecoder() override;
  int Decode(char* bytes, int count) override;
};

#endif
