// What the message parser reports per completed epoch: whether its ranges carry their ambiguity.
#include <gtest/gtest.h>

#include <QDateTime>
#include <memory>
#include <vector>

#include "RTCM3Parser.h"
#include "kteClock.h"
#include "kteGpsTime.h"
#include "kteRtcm3Encoder.h"

namespace {

using Enc = kteRtcm3Encoder;

constexpr uint32_t t0 = 302400000;  // ms of GPS week 2305; GPS - UTC 18 s

struct Parser {
  Parser() : data(RTCM3ParserCreate(nullptr, nullptr, nullptr)) {
    kteClock::setFixed(kteGpsTime::toUtc(2305, t0 / 1000.0));
  }
  ~Parser() { kteClock::reset(); }
  // Feeding contract of the framing; returns the parser's results and the satellites of each epoch.
  std::vector<int> feed(const QByteArray& bytes) {
    std::vector<int> results;
    for (char c : bytes) {
      data->frameBuffer[data->bufferedBytes++] = static_cast<unsigned char>(c);
      if (data->bufferedBytes < data->bytesWanted) {
        continue;
      }
      while (int r = RTCM3Parser(*data)) {
        results.push_back(r);
      }
    }
    return results;
  }
  RTCM3ParserPointer data;
};

Enc::Satellite sat(int id, bool withAmbiguity) {
  const double range = withAmbiguity ? 21000000.0 + id * 1000.0 : 250000.0 + id * 1000.0;
  Enc::Satellite s = Enc::fromObservables(id, range, range / Enc::gpsWavelengthL1, range, range / Enc::gpsWavelengthL2,
                                          40, 40, Enc::gpsAmbiguityUnit, Enc::gpsWavelengthL1, Enc::gpsWavelengthL2);
  return s;
}

QByteArray gps(int type, bool sync, const QVector<Enc::Satellite>& sats) {
  return Enc::frame(Enc::gpsMessage(type, t0, sync, sats));
}

QByteArray glonass(bool sync, const QVector<Enc::Satellite>& sats) {
  return Enc::frame(Enc::glonassMessage(1012, Enc::glonassTimeOfDay(t0, 18), sync, sats));
}

struct AmbiguityCase {
  const char* name;
  QByteArray stream;
  int result;
};

void PrintTo(const AmbiguityCase& c, std::ostream* os) { *os << c.name; }

class EpochResult : public ::testing::TestWithParam<AmbiguityCase> {};

// 2 (ranges modulo the ambiguity) only when no satellite of the epoch carried its ambiguity,
// whichever message closed it.
TEST_P(EpochResult, TellsWhetherTheEpochsRangesAreComplete) {
  Parser parser;
  EXPECT_EQ(parser.feed(GetParam().stream), std::vector<int>{GetParam().result});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EpochResult,
    ::testing::Values(
        AmbiguityCase{"withAmbiguity", gps(1004, false, {sat(1, true), sat(2, true)}), 1},
        AmbiguityCase{"noneWithAmbiguity", gps(1002, false, {sat(1, false), sat(2, false)}), 2},
        AmbiguityCase{"oneOfTwo", gps(1002, false, {sat(1, false), sat(2, true)}), 1},
        AmbiguityCase{"closedByAnEmptyGlonassMessage", gps(1004, true, {sat(1, true)}) + glonass(false, {}), 1},
        AmbiguityCase{"gpsWithoutGlonassWith", gps(1004, true, {sat(1, false)}) + glonass(false, {sat(5, true)}), 1},
        AmbiguityCase{"noSatellitesNothingToWarnAbout", glonass(false, {}), 1}),
    [](const ::testing::TestParamInfo<AmbiguityCase>& info) { return info.param.name; });

}  // namespace
