#include "kteRinex.h"

// Placeholder until the RINEX writer lands.
kteRinex::kteRinex(const QByteArray&, const QUrl&, const QByteArray&, const QByteArray&, const QByteArray&,
                   const QByteArray&) {}
kteRinex::~kteRinex() = default;
void kteRinex::setReconnectFlag(bool) {}
void kteRinex::deepCopy(const Observation*) {}
void kteRinex::dumpEpoch(int) {}
