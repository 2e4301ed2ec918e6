#ifndef RTIGSDECODER_H
#define RTIGSDECODER_H

#include <string>

#include "CGPS_Transform.h"
#include "kteDecoder.h"

// Turns a RTIGS stream into observation records: every GPS observation record (type 200) gives
// one record per satellite; station, ephemeris and met records are skipped.
class RTIGSDecoder : public kteDecoder {
 public:
  RTIGSDecoder();
  ~RTIGSDecoder() override;
  int Decode(char* bytes, int count) override;

  // Bytes kept for the next call (an incomplete record).
  std::size_t bufferedBytes() const { return buffer.size(); }

 private:
  void emitRecord(const unsigned char* record, unsigned short length);

  CGPS_Transform transform;
  std::string buffer;
};

#endif
