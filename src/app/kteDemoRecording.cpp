/*
 * Cuts a recorded RTCM stream into epochs once, at construction, and rebuilds any epoch later with
 * its times moved. GPS observation times decide where an epoch begins; other messages join the
 * epoch that is open. Comparing GPS with GLONASS times also yields the leap seconds of the
 * recording, which the GLONASS times need when they are moved. The stored epochs are never
 * altered, so each pass shifts from the recorded times; only the RTCM 2 parity state carries over
 * from one call to the next.
 */
#include "kteDemoRecording.h"

#include <algorithm>
#include <string>

#include "RTCM2packet.h"
#include "RTCM3Framing.h"
#include "ThirtyBitWord.h"

namespace {
constexpr qint64 msPerWeek = 604800LL * 1000;
constexpr qint64 msPerDay = 86400LL * 1000;
constexpr qint64 usPerHour = 3600LL * 1000 * 1000;
constexpr qint64 glonassAheadOfUtcMs = 3 * 3600 * 1000;

// The % operator keeps the sign of the dividend, so a negative difference needs the second step:
// -5 modulo 60 becomes 55.
qint64 positiveMod(qint64 value, qint64 modulus) { return ((value % modulus) + modulus) % modulus; }

// RTCM 3 payload bits, most significant first, from bit `at` on.
uint64_t bitsAt(const QByteArray& frame, int at, int n) {
  uint64_t value = 0;
  for (int i = 0; i < n; ++i) {
    const int bit = at + i;
    value = (value << 1) | ((uchar(frame[bit / 8]) >> (7 - bit % 8)) & 1u);
  }
  return value;
}

// Clears bits as well as setting them, because the field still holds the recorded time. The
// frame's CRC no longer fits afterwards and has to be renewed by the caller.
void setBitsAt(QByteArray& frame, int at, int n, uint64_t value) {
  for (int i = 0; i < n; ++i) {
    const int bit = at + i;
    const auto mask = static_cast<char>(1u << (7 - bit % 8));
    if ((value >> (n - 1 - i)) & 1u) {
      frame[bit / 8] = static_cast<char>(frame[bit / 8] | mask);
    } else {
      frame[bit / 8] = static_cast<char>(frame[bit / 8] & ~mask);
    }
  }
}

// Frame layout: 0xD3, 6 reserved bits and a 10-bit length, the payload, a 24-bit CRC. The
// payload begins with the message number (12 bits) and the station ID (12 bits); the epoch time
// follows.
constexpr int payloadBit = 24;
constexpr int epochTimeBit = payloadBit + 24;
int messageNumber(const QByteArray& frame) { return int(bitsAt(frame, payloadBit, 12)); }
bool isGpsObservation(int type) { return type >= 1001 && type <= 1004; }
bool isGlonassObservation(int type) { return type >= 1009 && type <= 1012; }

// RTCM 2 fields, in the data bits of a word (d1 is bit 23).
int zCount(uint32_t header2) { return int((header2 >> 11) & 0x1FFF); }
// Two data words are required because the time is read from the first and the GLONASS flag from
// the second.
bool isObservation(const std::vector<uint32_t>& data, uint32_t header1) {
  const int type = int((header1 >> 10) & 0x3F);
  return (type == 18 || type == 19) && data.size() >= 2;
}
uint32_t timeOfMeasurementUs(const std::vector<uint32_t>& data) { return data[0] & 0xFFFFF; }
bool isGlonass(const std::vector<uint32_t>& data) { return ((data[1] >> 21) & 1u) != 0; }

// Spreads the word over five bytes of six bits each, first bits first, with the bit order reversed
// within each byte: the six bits 100000 become 0x41.
void appendWord(QByteArray& out, uint32_t word30) {
  for (int b = 0; b < 5; ++b) {
    const uint32_t six = (word30 >> (24 - 6 * b)) & 0x3F;
    unsigned char byte = 0x40;
    for (int i = 0; i < 6; ++i) {
      byte |= static_cast<unsigned char>(((six >> (5 - i)) & 1u) << i);  // first bit least significant
    }
    out.append(static_cast<char>(byte));
  }
}
}  // namespace

kteDemoRecording::kteDemoRecording(Format format, const QByteArray& bytes) : streamFormat(format) {
  if (format == Format::rtcm3) {
    splitRtcm3(bytes);
  } else {
    splitRtcm2(bytes);
  }
  if (epochs.empty()) {
    // There is at least one epoch even for an empty recording, so index 0 is always valid.
    epochs.push_back({});
  }
  // The interval of the last two epochs ends a pass (one second where there are fewer).
  const qint64 last = epochs.back().offsetMs;
  const qint64 interval = epochs.size() > 1 ? std::max<qint64>(last - epochs[epochs.size() - 2].offsetMs, 1) : 1000;
  // Rounded up, as epochs are moved by whole seconds: a last offset of 9900 ms and an interval of
  // 200 ms give 11 s.
  period = int((last + interval + 999) / 1000);
}

// Steps on by one byte wherever no complete frame with a matching CRC begins, so damaged stretches
// are left out and the search finds the next good frame.
void kteDemoRecording::splitRtcm3(const QByteArray& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
  qint64 epochTow = -1;
  for (qsizetype i = 0; i + 6 <= bytes.size();) {
    const int length = ((data[i + 1] & 3) << 8) | data[i + 2];
    if (data[i] != 0xD3 || i + 6 + length > bytes.size()) {
      ++i;
      continue;
    }
    const int crc = (data[i + 3 + length] << 16) | (data[i + 4 + length] << 8) | data[i + 5 + length];
    if (CRC24(3 + length, data + i) != crc) {
      ++i;
      continue;
    }
    const QByteArray frame = bytes.mid(i, 6 + length);
    i += 6 + length;
    // Eight payload bytes hold the 24 bits before the time and the 30 bits of the time itself; a
    // shorter frame counts as type 0 and its time is not read.
    const int type = length >= 8 ? messageNumber(frame) : 0;
    if (isGpsObservation(type)) {
      const qint64 tow = qint64(bitsAt(frame, epochTimeBit, 30));
      if (epochTow < 0) {
        firstEpochMs = tow;  // frames before the first observations join the first epoch
        if (epochs.empty()) {
          epochs.push_back({});
        }
      } else if (tow != epochTow) {
        // The modulus carries an epoch across the end of the week: 0 after a first epoch at
        // 604799000 gives an offset of 1000 ms.
        epochs.push_back({positiveMod(tow - firstEpochMs, msPerWeek), {}, {}});
      }
      epochTow = tow;
    } else if (isGlonassObservation(type) && epochTow >= 0 && recordedLeap < 0) {
      const qint64 tk = qint64(bitsAt(frame, epochTimeBit, 27));
      // At GPS midnight a GLONASS time of 10782000 ms, 18 s short of three hours, gives 18 leap
      // seconds. Differences of 100 s or more are not taken as a leap count.
      const qint64 leapMs = positiveMod(epochTow % msPerDay + glonassAheadOfUtcMs - tk, msPerDay);
      if (leapMs < 100000) {
        recordedLeap = int((leapMs + 500) / 1000);
      }
    }
    if (epochs.empty()) {
      epochs.push_back({});
    }
    epochs.back().frames.append(frame);
  }
}

void kteDemoRecording::splitRtcm2(const QByteArray& bytes) {
  rtcm2::RTCM2packet packet;
  const std::string stream = bytes.toStdString();
  std::size_t pos = 0;
  qint64 epochUs = -1;
  qint64 firstUs = 0;
  while (pos < stream.size()) {
    // The loop relies on this call to move pos on; nothing else here does.
    packet.getPacket(stream.data(), stream.size(), pos);
    if (!packet.valid()) {
      if (packet.incomplete()) {
        break;
      }
      continue;
    }
    Rtcm2Message m;
    // Drops the six parity bits; they are computed anew when the word is sent.
    m.header1 = (packet.header1() >> 6) & 0xFFFFFF;
    m.header2 = (packet.header2() >> 6) & 0xFFFFFF;
    for (int w = 0; w < packet.nDataWordsReceived(); ++w) {
      m.data.push_back((packet.dataWord(w) >> 6) & 0xFFFFFF);
    }
    if (isObservation(m.data, m.header1)) {
      // The Z-count runs in steps of 0.6 s: a count of 100 and 250000 us make 60.25 s of the hour.
      const qint64 us = qint64(zCount(m.header2)) * 600000 + timeOfMeasurementUs(m.data);
      if (!isGlonass(m.data)) {
        // Epochs are told apart at the decoder's resolution, 10 ms.
        if (epochUs < 0 || std::llabs(us - epochUs) >= 10000) {
          if (epochUs < 0) {
            firstUs = us;
            firstEpochMs = us / 1000;
            if (epochs.empty()) {
              epochs.push_back({});
            }
          } else {
            epochs.push_back({positiveMod(us - firstUs, usPerHour) / 1000, {}, {}});
          }
        }
        epochUs = us;
      } else if (epochUs < 0) {
        // The end of an epoch whose GPS messages were not recorded: sent again after the last
        // epoch of a pass, it would join that epoch with the wrong satellites.
        continue;
      } else if (recordedLeap < 0) {
        // Whole hours fall away here, the three of GLONASS time included: GPS at 5 s and GLONASS
        // at 3587 s of the hour give 18 s.
        const qint64 leapMs = positiveMod(epochUs - us, usPerHour) / 1000;
        if (leapMs < 100000) {
          recordedLeap = int((leapMs + 500) / 1000);
        }
      }
    }
    if (epochs.empty()) {
      epochs.push_back({});
    }
    epochs.back().messages.push_back(std::move(m));
  }
}

// The shift is in whole seconds, so the first epoch keeps its fraction of a second. For RTCM 2
// with a first epoch at 1200500 ms and gpsMs 7201300, the lag is 800 ms, the epoch lands at
// 7200500 and the shift is 2400 s. The shift is only known modulo the week or the hour, which is
// all the time fields can hold.
kteDemoRecording::Shift kteDemoRecording::shiftTo(qint64 gpsMs) const {
  const qint64 cycleMs = streamFormat == Format::rtcm3 ? msPerWeek : usPerHour / 1000;
  const qint64 lagMs = positiveMod(positiveMod(gpsMs, cycleMs) - firstEpochMs, 1000);
  Shift result;
  result.firstEpochGpsMs = gpsMs - lagMs;
  result.seconds = positiveMod(positiveMod(result.firstEpochGpsMs, cycleMs) - firstEpochMs, cycleMs) / 1000;
  return result;
}

// The index is not checked and must be below epochCount. For RTCM 2 the calls must follow the
// order of sending, since each word's parity depends on the word before.
QByteArray kteDemoRecording::epochBytes(int i, qint64 shift, int leapSeconds) {
  const Epoch& epoch = epochs[size_t(i)];
  return streamFormat == Format::rtcm3 ? rtcm3Bytes(epoch, shift, leapSeconds) : rtcm2Bytes(epoch, shift, leapSeconds);
}

QByteArray kteDemoRecording::rtcm3Bytes(const Epoch& epoch, qint64 shift, int leapSeconds) const {
  // Where the recording tells no leap seconds, GLONASS moves like GPS. Recorded with 17 and sent
  // with 18, it moves by one second less.
  const qint64 leapAdded = recordedLeap >= 0 ? leapSeconds - recordedLeap : 0;
  QByteArray out;
  // Taken by value, so the rewriting below leaves the recording untouched.
  for (QByteArray frame : epoch.frames) {
    const int type = frame.size() >= 14 ? messageNumber(frame) : 0;
    if (isGpsObservation(type)) {
      const qint64 tow = qint64(bitsAt(frame, epochTimeBit, 30));
      setBitsAt(frame, epochTimeBit, 30, uint64_t(positiveMod(tow + shift * 1000, msPerWeek)));
    } else if (isGlonassObservation(type)) {
      const qint64 tk = qint64(bitsAt(frame, epochTimeBit, 27));
      setBitsAt(frame, epochTimeBit, 27, uint64_t(positiveMod(tk + (shift - leapAdded) * 1000, msPerDay)));
    } else {
      out += frame;
      continue;
    }
    const int end = int(frame.size()) - 3;
    const int crc = CRC24(end, reinterpret_cast<const unsigned char*>(frame.constData()));
    frame[end] = static_cast<char>(crc >> 16);
    frame[end + 1] = static_cast<char>(crc >> 8);
    frame[end + 2] = static_cast<char>(crc);
    out += frame;
  }
  return out;
}

QByteArray kteDemoRecording::rtcm2Bytes(const Epoch& epoch, qint64 shift, int leapSeconds) {
  const qint64 leapAdded = recordedLeap >= 0 ? leapSeconds - recordedLeap : 0;
  QByteArray out;
  auto send = [&](uint32_t data24) {
    const uint32_t word = rtcm2::ThirtyBitWord::encode(data24, lastTwoBits);
    lastTwoBits = word & 3u;
    appendWord(out, word);
  };
  for (Rtcm2Message m : epoch.messages) {
    int z = zCount(m.header2);
    if (isObservation(m.data, m.header1)) {
      // GLONASS time tags follow UTC: they move by the leap seconds added since, too.
      const qint64 moveUs = (shift - (isGlonass(m.data) ? leapAdded : 0)) * 1000000;
      // Joined before moving, because the move can carry into the Z-count: count 100 and 250000 us
      // moved by 1 s become count 102 and 50000 us.
      const qint64 us = positiveMod(qint64(z) * 600000 + timeOfMeasurementUs(m.data) + moveUs, usPerHour);
      z = int(us / 600000);
      m.data[0] = (m.data[0] & ~0xFFFFFu) | uint32_t(us % 600000);
    } else {
      // A shift of 1 s adds (10 + 3) / 6 = 2 counts, or 1.2 s; the count wraps at 6000, one hour.
      z = int(positiveMod(z + (shift * 10 + 3) / 6, 6000));  // nearest 0.6 s
    }
    m.header2 = (m.header2 & ~(0x1FFFu << 11)) | (uint32_t(z) << 11);
    send(m.header1);
    send(m.header2);
    for (uint32_t w : m.data) {
      send(w);
    }
  }
  return out;
}
