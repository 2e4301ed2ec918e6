#ifndef RTCM2DECODER_H
#define RTCM2DECODER_H

#include <cstddef>

#include "RTCM2_Obs.h"
#include "RTCM2packet.h"
#include "kteDecoder.h"

// Turns a RTCM 2.x stream into observation records: the carrier phases (type 18) and
// pseudoranges (type 19) of GPS and GLONASS satellites, one record per satellite and epoch. The
// hour-relative time tags are placed in the hour nearest to the clock. Decode takes every byte and
// never fails: a packet with a bad word, or one that cannot be read, is skipped.
class RTCM2Decoder : public kteDecoder {
 public:
  RTCM2Decoder();
  ~RTCM2Decoder() override;
  int Decode(char* bytes, int count) override;

  // Stream bytes whose bits are kept for the next call (the words so far of a packet of at most 33
  // words, or the at most four word bytes a header search goes on from): at most 164 whatever the
  // stream holds. The packet is assembled as its bytes come, in a state of fixed size, so that a
  // stream read one byte at a time costs no more per byte than one read in large pieces.
  std::size_t bufferedBytes() const { return packet.heldBytes(); }

 private:
  void emitEpoch(int week, double seconds);

  rtcm2::RTCM2_Obs obs;
  rtcm2::RTCM2packet packet;
};

#endif
