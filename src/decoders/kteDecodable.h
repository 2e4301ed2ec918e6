#ifndef KTEDECODABLE_H
#define KTEDECODABLE_H

#include <QString>

// Which streams of a source-table KTE's decoders turn into records, judged from the table's
// 'format' field (its decoder, as kteStreamFormat reads it) and 'format-details' field (the
// message types that decoder turns into records). A new decoder (or new message types of one)
// adds its rule here, and the mountpoint dialog marks what this says.
namespace kteDecodable {
// RTCM 2.x carrying message type 18 or 19, RTCM 3 carrying 1002, 1004, 1010 or 1012, and RTIGS.
bool decodes(const QString& format, const QString& formatDetails);
}  // namespace kteDecodable

#endif
