#include <gtest/gtest.h>

#include "kteDecodable.h"

namespace {

// Format and format-details fields as casters write them.
TEST(Decodable, FollowsTheFormatAndTheMessageTypesTheDecodersRead) {
  struct Case {
    const char* format;
    const char* details;
    bool decodes;
  };
  const Case cases[] = {
      {"RTCM 3.0", "1004(1),1006(10),1012(1)", true},
      {"RTCM 3.1", "1002(1)", true},
      {"RTCM3", "1010(1),1012(1)", true},             // GLONASS alone
      {"RTCM_3.2", " 1004(1), 1019", true},           // blanks and a type without rate
      {"RTCM 3.2", "1077(1),1087(1),1230(5)", true},  // MSM7 only
      {"RTCM 3.3", "1071(1),1081(1)", false},         // MSM1: ranges modulo a millisecond only
      {"RTCM 3.2", "1005(10),1033(10)", false},       // station data only
      {"RTCM 3.0", "", false},
      {"RTCM 3.0", "11004(1),10040(1)", false},  // the number, not a part of it
      {"RTCM 2.3", "1(1),3(10),18(1),19(1)", true},
      {"RTCM 2.1", "19(1)", true},
      {"RTCM 2.3", "1(1),3(10),31(1)", false},  // corrections only
      {"RTCM 2", "20(1),21(1)", false},
      {"RTIGS", "", true},
      {"rtigs", "200(1)", true},
      {"CMRx", "1004(1)", false},
      {"RAW", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kteDecodable::decodes(c.format, c.details), c.decodes) << c.format << " / " << c.details;
  }
}

}  // namespace
