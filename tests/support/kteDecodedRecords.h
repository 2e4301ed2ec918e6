#ifndef KTEDECODEDRECORDS_H
#define KTEDECODEDRECORDS_H

#include <QList>
#include <QString>

#include "Observation.h"
#include "kteDecoder.h"

// What a decoder's tests read of the records it completed.
namespace kteDecodedRecords {
// The records the decoder completed so far, as copies; its list is left empty and its records
// freed, as a stream thread leaves them.
QList<Observation> take(kteDecoder& decoder);
// One "seconds after fromSeconds:satellites" per epoch ("2:G5 R7"), epochs joined by ";", so that
// a comparison shows which satellites came in which epoch.
QString epochs(const QList<Observation>& records, double fromSeconds);
}  // namespace kteDecodedRecords

#endif
