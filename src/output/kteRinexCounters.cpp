/*
 * Holds the process-wide totals, each starting at zero.
 */
#include "kteRinexCounters.h"

std::atomic<qint64> kteRinexCounters::closed{0};
std::atomic<qint64> kteRinexCounters::failed{0};
std::atomic<qint64> kteRinexCounters::reopened{0};
