#include "RTCM3Decoder.h"

// Placeholder until the RTCM 3 decoder lands: consumes everything, yields nothing.
RTCM3Decoder::RTCM3Decoder() = default;
RTCM3Decoder::~RTCM3Decoder() = default;
int RTCM3Decoder::Decode(char*, int count) { return count; }
