#ifndef KTELOADFLOOR_H
#define KTELOADFLOOR_H

#include <QByteArray>
#include <vector>

// The least one message of a stream can cost on this machine, measured in the load run itself
// so that the load figures can be given as multiples of it: waking a thread for the message,
// decoding it and formatting its records for the outputs.
//
// The wake is measured on real loopback TCP sockets, one message per wake, as many streams at
// 1 Hz arrive spread over each second: with a thread per socket blocked in poll(), and
// event-driven, one thread waiting in epoll over all sockets. Only the receiving side's
// processor time is counted (the caster's sending is not the client's cost). Decoding
// (RTCM3Decoder) and formatting (an ASCII line and a binary record per record) are timed with
// Google Benchmark. Each figure is the least of a few tries, as others share the machine.
struct kteLoadFloor {
  int threads = 0;              // sockets (and threads) of the wake measurement
  long messages = 0;            // messages per wake measurement
  double wakeThreadUs = 0;      // processor time per message, a thread per socket
  double wakeEventUs = 0;       // processor time per message, one thread, epoll
  double wakeLatencyP50Us = 0;  // send to the woken thread holding the bytes, thread per socket
  double wakeLatencyP95Us = 0;
  double decodeUs = 0;         // one message
  double formatUs = 0;         // its records, ASCII line and binary record each
  int recordsPerMessage = 0;   // records one message decodes into
  double threadKiB = 0;        // resident memory per blocked thread with its socket
  double stopUsPerThread = 0;  // wake a blocked thread to stop and join it

  double perMessageThreadUs() const { return wakeThreadUs + decodeUs + formatUs; }
  double perMessageEventUs() const { return wakeEventUs + decodeUs + formatUs; }

  // frames: messages of one stream for successive epochs, as the caster sends them.
  static kteLoadFloor measure(const std::vector<QByteArray>& frames, int threads = 256, int rounds = 40);
  // Wake measurements taken; the figures are those of the cheapest.
  static constexpr int attempts = 3;
  void print() const;
};

#endif
