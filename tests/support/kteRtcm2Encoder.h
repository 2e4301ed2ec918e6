#ifndef KTERTCM2ENCODER_H
#define KTERTCM2ENCODER_H

#include <cstdint>
#include <string>
#include <vector>

// A small RTCM 2 transmitter for tests: computes each word's parity from the navigation-message
// equations with the last two bits of the word before it, inverts the data bits after a word that
// ended with a 1, and packs the 30-bit words six bits to a byte, first bit least significant.
class kteRtcm2Encoder {
 public:
  struct Sat {
    int id = 0;  // 5-bit satellite ID as sent (0 stands for 32)
    bool glonass = false;
    bool pCode = false;
    int64_t value = 0;  // type 18: phase in 1/256 cycle (signed); type 19: range in 0.02 m
  };

  // The 24 data bits in true form -> the 30-bit word as sent, advancing the D29/D30 state.
  uint32_t encodeWord(uint32_t data24);
  // Appends one word, or a whole message (two header words and the data words).
  void word(uint32_t data24);
  void message(int type, int stationId, int modZCount, const std::vector<uint32_t>& data, int seq = 0, int health = 0);
  // Appends a word of no message that ends with the given last bit, so that the next word is sent
  // inverted (true) or not (false).
  void filler(bool lastBitOne);

  // Data words of a type 18 or 19 message.
  static std::vector<uint32_t> observations(bool l2, uint32_t timeOfMeasurementUs, const std::vector<Sat>& sats,
                                            bool badFrequency = false);

  // Appends a type 18 (phase) or 19 (range) message.
  void type18(int modZCount, bool l2, uint32_t timeUs, const std::vector<Sat>& sats, int stationId = 7);
  void type19(int modZCount, bool l2, uint32_t timeUs, const std::vector<Sat>& sats, int stationId = 7);

  // 24-bit data words from a sequence of fields, packed first field first; the last word padded.
  class BitWriter {
   public:
    void put(uint64_t value, int n);
    std::vector<uint32_t> words() const;

   private:
    std::vector<bool> bits;
  };

  std::string bytes;    // everything sent so far
  int lastTwoBits = 0;  // D29 (bit 1) and D30 (bit 0) of the last word sent

 private:
  void pack(uint32_t word30);
};

#endif
