#include "kteZeroDecoder.h"

// Placeholder until raw stream files land.
kteZeroDecoder::kteZeroDecoder(const QString&) {}
kteZeroDecoder::~kteZeroDecoder() = default;
int kteZeroDecoder::Decode(char*, int count) { return count; }
