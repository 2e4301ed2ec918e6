#include "RTCM2Decoder.h"

// Placeholder until the RTCM 2.x decoder lands: consumes everything, yields nothing.
RTCM2Decoder::RTCM2Decoder() = default;
RTCM2Decoder::~RTCM2Decoder() = default;
int RTCM2Decoder::Decode(char*, int count) { return count; }
