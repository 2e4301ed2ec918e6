#ifndef KTERTCM3ENCODER_H
#define KTERTCM3ENCODER_H

#include <QByteArray>
#include <QVector>
#include <cstdint>

// Builds RTCM 3 frames for tests: observation messages 1002/1004/1010/1012 from raw fields or
// from physical values, any payload framed with its CRC-24Q. Written from the message layout,
// independently of the decoder under test.
class kteRtcm3Encoder {
 public:
  // One satellite block as sent (units of the message fields).
  struct Satellite {
    int id = 1;                 // GPS satellite ID, or GLONASS slot number
    int codeL1 = 0;             // 0 C/A, 1 P
    int channel = 7;            // GLONASS frequency channel field: channel number + 7
    int64_t pseudorangeL1 = 0;  // 0.02 m, modulo the ambiguity unit
    int phaserangeL1 = 0;       // 0.0005 m relative to the pseudorange; -524288: none
    int lockL1 = 0;
    int ambiguity = 0;      // light-milliseconds (GPS) or two of them (GLONASS)
    int cnrL1 = 0;          // 0.25 dB-Hz; 0: none
    int codeL2 = 0;         // 0 C/A, 1..3 P
    int pseudorangeL2 = 0;  // 0.02 m relative to the L1 pseudorange; -8192: none
    int phaserangeL2 = 0;   // 0.0005 m relative to the L1 pseudorange; -524288: none
    int lockL2 = 0;
    int cnrL2 = 0;
  };

  static constexpr double gpsAmbiguityUnit = 299792.458;
  static constexpr double glonassAmbiguityUnit = 599584.916;
  static constexpr double gpsWavelengthL1 = 299792458.0 / 1575420000.0;
  static constexpr double gpsWavelengthL2 = 299792458.0 / 1227600000.0;
  static double glonassWavelengthL1(int channelNumber);
  static double glonassWavelengthL2(int channelNumber);

  // Fields for a satellite seen with these physical values: pseudoranges in metres, phases in
  // cycles of the given wavelengths, CNR in dB-Hz (0: not sent). The L1 pseudorange carries the
  // code range; code2 is the L2 pseudorange.
  static Satellite fromObservables(int id, double code1, double phase1, double code2, double phase2, double cnr1,
                                   double cnr2, double ambiguityUnit, double wavelength1, double wavelength2);

  // Payloads. msOfWeek for GPS, msOfDay (GLONASS time, UTC + 3 h) for GLONASS.
  static QByteArray gpsMessage(int type, uint32_t msOfWeek, bool synchronous, const QVector<Satellite>& satellites,
                               int station = 0);
  static QByteArray glonassMessage(int type, uint32_t msOfDay, bool synchronous, const QVector<Satellite>& satellites,
                                   int station = 0);
  // Station messages: antenna reference point (1005; 1006 with the antenna height), metres.
  static QByteArray stationPosition(int type, double x, double y, double z, double height = 0, int station = 0);
  // Antenna descriptor (1007; 1008 with the serial number).
  static QByteArray antennaDescriptor(int type, const QByteArray& descriptor, const QByteArray& serial = {},
                                      int setupId = 0, int station = 0);
  // Receiver and antenna descriptors (1033).
  static QByteArray receiverDescriptor(const QByteArray& antenna, const QByteArray& antennaSerial,
                                       const QByteArray& receiver, const QByteArray& firmware,
                                       const QByteArray& receiverSerial, int station = 0);
  // A GLONASS ephemeris (1020) of a slot and frequency channel, its orbit fields zero.
  static QByteArray glonassEphemeris(int slot, int channelNumber);

  // A payload holding only a message number and some filler, for messages the decoder must skip.
  static QByteArray otherMessage(int type, int fillerBytes);

  // Frame: preamble, reserved bits and length, payload, CRC-24Q.
  static QByteArray frame(const QByteArray& payload, int reservedBits = 0);
  static uint32_t crc24(const QByteArray& bytes);

  // GLONASS time of day of a GPS time of week, given GPS - UTC.
  static uint32_t glonassTimeOfDay(uint32_t gpsMsOfWeek, int gpsMinusUtc);
};

#endif
