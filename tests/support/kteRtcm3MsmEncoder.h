#ifndef KTERTCM3MSMENCODER_H
#define KTERTCM3MSMENCODER_H

#include <QByteArray>
#include <QVector>
#include <cstdint>

// Builds RTCM 3 Multiple Signal Messages (MSM4 to MSM7 of every system, and MSM1 to MSM3 for
// messages a decoder is to skip) for tests, from physical values or with raw fields forced.
// Written from the message layout, independently of the decoder under test. Frame the payloads
// with kteRtcm3Encoder::frame.
class kteRtcm3MsmEncoder {
 public:
  static constexpr double rangeMs = 299792.458;  // one millisecond of range, m

  // One signal of a satellite. Values in metres (ranges, phase range = phase × wavelength), m/s
  // (phase-range rate) and dB-Hz; a range of 0 is sent as "no value".
  struct Cell {
    int signalId = 2;
    double pseudorange = 0;
    double phaseRange = 0;
    double rangeRate = 0;  // sent with MSM5/7 when the satellite's rough rate is sent
    bool noRate = false;   // fine phase-range rate "no value"
    int lock = 0;          // lock-time indicator as sent (4 or 10 bits)
    bool halfCycle = false;
    double cnr = 0;  // 0: "no value"
  };
  struct Satellite {
    int id = 1;        // 1..64
    int extended = 0;  // extended satellite information (MSM5/7): GLONASS channel + 7
    bool noRoughRange = false;
    bool noRoughRate = false;
    QVector<Cell> cells;
  };
  // One message. time: ms of the week (GPS, Galileo, QZSS; BeiDou: of the BeiDou week) or of
  // the GLONASS day.
  struct Message {
    int type = 1077;
    uint32_t time = 0;
    int glonassDayOfWeek = 7;
    bool moreFollow = false;
    int station = 0;
    QVector<Satellite> satellites;
    // Tests of hostile messages: bytes cut off the end.
    int cutBytes = 0;
  };

  static QByteArray payload(const Message& message);
  // A whole frame of a small GPS MSM7 epoch: satellites 3, 7 and 12, one L1 signal each, for
  // tests that need a stream to decode rather than particular values.
  static QByteArray smallGpsEpochFrame(uint32_t msOfWeek);

  // The number of cells the message carries and the bits its payload needs.
  static int cellCount(const Message& message);
  static int payloadBits(const Message& message);

  // The resolution of the kind's fine pseudorange and fine phase range, m.
  static double rangeResolution(int kind);
  static double phaseResolution(int kind);
};

#endif
