#ifndef RTCM3STATEPOOL_H
#define RTCM3STATEPOOL_H

#include <cstddef>

#include "RTCM3ParserData.h"

// The parser states of all RTCM 3 streams of the process, zero-filled, taken from the system a
// block of states at a time and given back when the last state is returned. A state's pages
// only become resident as its stream touches them. Returning a state does not give its pages
// back to the system at once: doing so once per stream is one change of the address space (and
// a flush on every processor running the process) per stream, which made ending ten thousand
// streams cost the main thread over half a second. A state returned is cleared when it is handed
// out again. Safe from any thread.
class RTCM3StatePool {
 public:
  // Throws std::bad_alloc when the system has no memory left.
  static RTCM3ParserData* take();
  static void give(RTCM3ParserData* state);
  // States handed out now.
  static size_t live();
  // Mappings held now: none once every state was returned.
  static size_t blocks();
};

#endif
