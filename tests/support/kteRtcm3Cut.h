#ifndef KTERTCM3CUT_H
#define KTERTCM3CUT_H

#include <QByteArray>
#include <QList>
#include <functional>

// Cuts recorded RTCM 3 streams into the shapes real casters show: a system or a message type
// that joins some seconds after the first epoch, GLONASS MSM frames whose satellites do not yet
// tell their frequency channel. Works frame by frame on whole frames (anything between frames is
// kept as it is) and gives every changed frame a correct CRC.
class kteRtcm3Cut {
 public:
  struct Frame {
    int type = 0;
    // Seconds since the first GPS observation frame of the stream, by the GPS time of the latest
    // GPS observation frame (1002/1004/1071-1077) up to and including this one; -1 before it.
    double second = -1;
    int start = 0;   // offset of the preamble in the stream
    int length = 0;  // the whole frame, CRC included
  };
  static QList<Frame> frames(const QByteArray& stream);

  // The stream without the frames for which drop(type, second) is true.
  static QByteArray without(const QByteArray& stream, const std::function<bool(int type, double second)>& drop);
  // Only the frames of these message numbers, each the last of its epoch (synchronous bit 0):
  // one system's messages of a stream that sent several per epoch.
  static QByteArray only(const QByteArray& stream, const QList<int>& types);

  // GLONASS MSM5/MSM7 (1085/1087) frames before second `until` with their satellites' extended
  // information set to 15, "channel unknown".
  static QByteArray withoutGlonassChannels(const QByteArray& stream, double until);
};

#endif
