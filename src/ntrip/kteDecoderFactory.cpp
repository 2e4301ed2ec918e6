/*
 * Turns a stream format kind into a freshly allocated decoder owned by the caller, keeping no
 * state between calls.
 */
#include "kteDecoderFactory.h"

#include "RTCM2Decoder.h"
#include "RTCM3Decoder.h"
#include "RTIGSDecoder.h"
#include "kteZeroDecoder.h"

std::unique_ptr<kteDecoder> kteDecoderFactory::make(kteStreamFormat::Kind kind, const QString& staID,
                                                    const QString& rawDirectory) {
  using Kind = kteStreamFormat::Kind;
  // No default label, so compilers can warn when a new kind lacks a case; unhandled, it would fall
  // through to null.
  switch (kind) {
    case Kind::rtcm2:
      return std::make_unique<RTCM2Decoder>();
    case Kind::rtcm3:
      return std::make_unique<RTCM3Decoder>();
    case Kind::rtigs:
      return std::make_unique<RTIGSDecoder>();
    case Kind::raw:
      return std::make_unique<kteZeroDecoder>(staID, rawDirectory);
    case Kind::none:
      break;
  }
  return nullptr;
}
