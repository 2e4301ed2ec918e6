#ifndef KTEEPOCH_H
#define KTEEPOCH_H

#include <QtGlobal>
#include <cmath>

// The key of the whole GPS second nearest to an epoch: weeks times 604800 plus the seconds of
// week rounded to the nearest second. 64 bits, so that it does not overflow when GPS weeks pass
// 3550 (an int would from 2048 on).
inline qint64 kteEpochKey(int week, double secondsOfWeek) {
  return qint64(week) * 604800 + qint64(std::floor(secondsOfWeek + 0.5));
}

#endif
