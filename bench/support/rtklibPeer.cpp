#include "rtklibPeer.h"

#include <cstdlib>
#include <cstring>

extern "C" {
int init_rtcm(void* rtcm);
void free_rtcm(void* rtcm);
int input_rtcm3(void* rtcm, unsigned char data);
int input_rtcm2(void* rtcm, unsigned char data);

// Callbacks the library expects its program to define.
struct rtklibTime {
  long time;
  double sec;
};
int showmsg(const char*, ...) { return 0; }
void settspan(rtklibTime, rtklibTime) {}
void settime(rtklibTime) {}
}

namespace {
// Far more than the library's decoder state needs, zeroed and aligned as it expects.
constexpr std::size_t stateBytes = 64u << 20;
}  // namespace

rtklibPeer::rtklibPeer() : state(std::aligned_alloc(64, stateBytes)) {
  std::memset(state, 0, stateBytes);
  init_rtcm(state);
}

rtklibPeer::~rtklibPeer() {
  free_rtcm(state);
  std::free(state);
}

int rtklibPeer::inputRtcm3(const unsigned char* bytes, std::size_t count) {
  int epochs = 0;
  for (std::size_t i = 0; i < count; ++i) {
    epochs += input_rtcm3(state, bytes[i]) == 1;
  }
  return epochs;
}

int rtklibPeer::inputRtcm2(const unsigned char* bytes, std::size_t count) {
  int epochs = 0;
  for (std::size_t i = 0; i < count; ++i) {
    epochs += input_rtcm2(state, bytes[i]) == 1;
  }
  return epochs;
}
