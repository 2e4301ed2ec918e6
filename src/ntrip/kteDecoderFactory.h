#ifndef KTEDECODERFACTORY_H
#define KTEDECODERFACTORY_H

#include <QString>
#include <memory>

#include "kteDecoder.h"
#include "kteStreamFormat.h"

// The decoder object of each kind of kteStreamFormat: the one place that names the decoder
// classes, for the stream thread and the conversion of recorded streams alike.
namespace kteDecoderFactory {
// A new decoder for kind; null for Kind::none. staID and rawDirectory are used by the raw kind
// only (the file's name and directory, see kteZeroDecoder).
std::unique_ptr<kteDecoder> make(kteStreamFormat::Kind kind, const QString& staID = QString(),
                                 const QString& rawDirectory = QString());
}  // namespace kteDecoderFactory

#endif
