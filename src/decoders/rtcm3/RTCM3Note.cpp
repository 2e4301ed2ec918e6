/*
 * Formats log lines for the parser's sink and thins out repeated complaints, which are logged at
 * counts 1, 10, 100 and so on.
 */
#include "RTCM3Note.h"

#include <cstdarg>
#include <cstdio>

void rtcm3Note(RTCM3ParserData& parser, const char* format, ...) {
  if (parser.noteSink == nullptr) {
    return;
  }
  char text[300];
  va_list args;
  va_start(args, format);
  // Text beyond 299 characters is cut off, still null-terminated.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  parser.noteSink(parser.noteContext, text);
}

// True for powers of ten: 100 divides down to 1, while 20 stops at 2 and 0 stays 0.
bool rtcm3Often(long n) {
  while (n >= 10 && n % 10 == 0) {
    n /= 10;
  }
  return n == 1;
}

void rtcm3Malformed(RTCM3ParserData& parser, int type, const char* why) {
  // Counted even without a sink, and before the test, so the first is logged.
  ++parser.malformedMessages;
  if (rtcm3Often(parser.malformedMessages)) {
    rtcm3Note(parser, "Message %d ignored: %s (%ld observation messages ignored so far)", type, why,
              parser.malformedMessages);
  }
}

void rtcm3SatelliteBeyond(RTCM3ParserData& parser, int system, int id, int type) {
  ++parser.satellitesBeyond;
  if (rtcm3Often(parser.satellitesBeyond)) {
    rtcm3Note(parser, "Satellite %c%02d of message %d is beyond its constellation and dropped (%ld so far)",
              rtcm3SystemLetters[system], id, type, parser.satellitesBeyond);
  }
}
