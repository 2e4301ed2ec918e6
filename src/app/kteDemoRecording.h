#ifndef KTEDEMORECORDING_H
#define KTEDEMORECORDING_H

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <vector>

// A recorded stream of the demo, cut into its epochs and sent again with every epoch moved to
// another time, as a receiver running now would send it.
//
// RTCM 3: the epoch times of messages 1001-1004 (GPS, milliseconds of week) and 1009-1012
// (GLONASS, milliseconds of the day in UTC + 3 h, so moved by the leap seconds added since the
// recording as well) are rewritten and each frame gets its CRC-24Q anew; other frames go out
// unchanged. RTCM 2: the modified Z-count of every message and the time of measurement of
// types 18 and 19 are rewritten, and all words are sent with their parity computed anew.
//
// Lives in the demo caster's thread.
class kteDemoRecording {
 public:
  enum class Format { rtcm3, rtcm2 };

  kteDemoRecording(Format format, const QByteArray& bytes);

  Format format() const { return streamFormat; }
  int epochCount() const { return int(epochs.size()); }
  // Milliseconds of epoch i after the first epoch.
  qint64 offsetMs(int i) const { return epochs[size_t(i)].offsetMs; }
  // One pass of the recording in whole seconds: up to one epoch interval after its last epoch,
  // so that the next pass goes on at the recording's pace.
  int periodSeconds() const { return period; }

  // The move, in whole seconds, that brings the first epoch to GPS time gpsMs (milliseconds since
  // the GPS start, 1980-01-06) or to less than a second before it, and where it then is.
  struct Shift {
    qint64 seconds = 0;
    qint64 firstEpochGpsMs = 0;
  };
  Shift shiftTo(qint64 gpsMs) const;
  // Epoch i moved by shift seconds; leapSeconds is GPS - UTC now (GLONASS times follow UTC).
  QByteArray epochBytes(int i, qint64 shift, int leapSeconds);

  // GPS - UTC at the time of the recording as its GPS and GLONASS epoch times tell, or -1 where the
  // recording has no epoch with both.
  int recordedLeapSeconds() const { return recordedLeap; }

 private:
  struct Rtcm2Message {
    uint32_t header1 = 0;  // data bits d1..d24 of each word, true form
    uint32_t header2 = 0;
    std::vector<uint32_t> data;
  };
  struct Epoch {
    qint64 offsetMs = 0;
    QList<QByteArray> frames;            // RTCM 3: whole frames
    std::vector<Rtcm2Message> messages;  // RTCM 2
  };

  void splitRtcm3(const QByteArray& bytes);
  void splitRtcm2(const QByteArray& bytes);
  QByteArray rtcm3Bytes(const Epoch& epoch, qint64 shift, int leapSeconds) const;
  QByteArray rtcm2Bytes(const Epoch& epoch, qint64 shift, int leapSeconds);

  Format streamFormat;
  std::vector<Epoch> epochs;
  qint64 firstEpochMs = 0;  // RTCM 3: ms of GPS week; RTCM 2: ms of the GPS hour
  int period = 1;
  int recordedLeap = -1;
  uint32_t lastTwoBits = 0;  // RTCM 2: D29 and D30 of the word sent last
};

#endif
