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

// The key by which the synchroniser keeps epochs apart: weeks times 604800000 plus the
// milliseconds of week, rounded to the nearest millisecond (the resolution of RTCM 3 epoch
// times). Epochs of streams above 1 Hz each have their own key; a whole second's key is
// kteEpochKey times kteEpochKeyMsPerSecond, so whole-second streams are kept as by second.
constexpr qint64 kteEpochKeyMsPerSecond = 1000;
inline qint64 kteEpochKeyMs(int week, double secondsOfWeek) {
  return qint64(week) * 604800 * kteEpochKeyMsPerSecond +
         qint64(std::floor(secondsOfWeek * double(kteEpochKeyMsPerSecond) + 0.5));
}

#endif
