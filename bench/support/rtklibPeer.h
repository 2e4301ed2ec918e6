#ifndef RTKLIBPEER_H
#define RTKLIBPEER_H

#include <cstddef>

// RTKLIB's RTCM decoders from Debian's librtklib-dev, the peer our decoders are timed against on
// the same bytes in the same run. The library ships without a header; the few entry points used
// are declared here.
class rtklibPeer {
 public:
  rtklibPeer();
  ~rtklibPeer();
  rtklibPeer(const rtklibPeer&) = delete;
  rtklibPeer& operator=(const rtklibPeer&) = delete;

  // Feed bytes one by one, as the library expects; returns the number of completed epochs.
  int inputRtcm3(const unsigned char* bytes, std::size_t count);
  int inputRtcm2(const unsigned char* bytes, std::size_t count);

 private:
  void* state;
};

#endif
