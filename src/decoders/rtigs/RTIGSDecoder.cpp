#include "RTIGSDecoder.h"

// Placeholder until the RTIGS decoder lands: consumes everything, yields nothing.
RTIGSDecoder::RTIGSDecoder() = default;
RTIGSDecoder::~RTIGSDecoder() = default;
int RTIGSDecoder::Decode(char*, int count) { return count; }
