#ifndef RTCM3MSM_H
#define RTCM3MSM_H

#include "RTCM3ParserData.h"

// Multiple Signal Messages: MSM1 to MSM7 of GPS (1071-1077), GLONASS (1081-1087), Galileo
// (1091-1097), SBAS (1101-1107), QZSS (1111-1117) and BeiDou (1121-1127).

// 1..7 for a message number of an MSM of any system, 0 for any other message.
int rtcm3MsmKind(int type);
// The RTCM3System of an MSM message number; -1 for messages that are no MSM.
int rtcm3MsmSystem(int type);

// Decodes one MSM4, MSM5, MSM6 or MSM7 of GPS, GLONASS, Galileo, QZSS, BeiDou or SBAS into the epoch
// being collected: header, satellite, signal and cell masks, rough and fine ranges and phase
// ranges, phase-range rates (MSM5/7), lock-time indicators, half-cycle flags and CNR. A message
// whose fields do not add up is ignored as a whole, with a log line. Returns what
// rtcm3BeginMessage and rtcm3EndMessage return.
int rtcm3DecodeMsm(RTCM3ParserData& parser, const unsigned char* payload, int length, int type);

// Minimum lock time in ms of a lock-time indicator: 4 bits (MSM4/5) or 10 bits (MSM6/7).
uint32_t rtcm3MsmLockTime(uint32_t indicator, bool extended);

#endif
