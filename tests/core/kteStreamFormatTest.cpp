#include <gtest/gtest.h>

#include "kteStreamFormat.h"

namespace {

using Kind = kteStreamFormat::Kind;

struct FormatCase {
  const char* format;  // as a source-table or an entry writes it
  Kind kind;
  const char* entry;  // what the dialog writes into the entry
};

std::ostream& operator<<(std::ostream& os, const FormatCase& c) { return os << '"' << c.format << '"'; }

class StreamFormat : public ::testing::TestWithParam<FormatCase> {};

// Every spelling is read as its decoder, and the entry written for it is one that the settings
// of earlier versions read as the same decoder ("RTCM_3", "RTCM_2", "RTIGS", "ZERO" in it).
TEST_P(StreamFormat, ReadsTheDecoderAndWritesAnEntryEveryVersionReads) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(kteStreamFormat::kindOf(QString::fromUtf8(c.format)), c.kind);
  const QString entry = kteStreamFormat::entryText(QString::fromUtf8(c.format));
  EXPECT_EQ(entry, QString::fromUtf8(c.entry));
  // The entry reads back as the same decoder, or as raw when none reads the format.
  EXPECT_EQ(kteStreamFormat::kindOf(entry), c.kind == Kind::none ? Kind::raw : c.kind);
  EXPECT_FALSE(entry.contains(QLatin1Char(' ')));  // entries are split at blanks
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, StreamFormat,
    ::testing::Values(
        // RTCM 3 as casters write it, and as entries have stored it.
        FormatCase{"RTCM 3", Kind::rtcm3, "RTCM_3"}, FormatCase{"RTCM 3.0", Kind::rtcm3, "RTCM_3.0"},
        FormatCase{"RTCM 3.1", Kind::rtcm3, "RTCM_3.1"}, FormatCase{"RTCM 3.2", Kind::rtcm3, "RTCM_3.2"},
        FormatCase{"RTCM 3.3", Kind::rtcm3, "RTCM_3.3"}, FormatCase{"RTCM3", Kind::rtcm3, "RTCM_3"},
        FormatCase{"RTCM3.2", Kind::rtcm3, "RTCM_3.2"}, FormatCase{"RTCM3.x", Kind::rtcm3, "RTCM_3.x"},
        FormatCase{"RTCM 3.x", Kind::rtcm3, "RTCM_3.x"}, FormatCase{"RTCM_3.0", Kind::rtcm3, "RTCM_3.0"},
        FormatCase{"RTCM_3", Kind::rtcm3, "RTCM_3"}, FormatCase{"rtcm3", Kind::rtcm3, "RTCM_3"},
        FormatCase{" RTCM 3.1 ", Kind::rtcm3, "RTCM_3.1"}, FormatCase{"RTCM-3", Kind::rtcm3, "RTCM_3"},
        FormatCase{"Rtcm  3 . 2", Kind::rtcm3, "RTCM_3.2"},
        // RTCM 2.
        FormatCase{"RTCM 2", Kind::rtcm2, "RTCM_2"}, FormatCase{"RTCM 2.0", Kind::rtcm2, "RTCM_2.0"},
        FormatCase{"RTCM 2.1", Kind::rtcm2, "RTCM_2.1"}, FormatCase{"RTCM 2.2", Kind::rtcm2, "RTCM_2.2"},
        FormatCase{"RTCM 2.3", Kind::rtcm2, "RTCM_2.3"}, FormatCase{"RTCM2", Kind::rtcm2, "RTCM_2"},
        FormatCase{"RTCM_2.x", Kind::rtcm2, "RTCM_2.x"}, FormatCase{"rtcm_2.3", Kind::rtcm2, "RTCM_2.3"},
        // The others a stream thread reads.
        FormatCase{"RTIGS", Kind::rtigs, "RTIGS"}, FormatCase{"rtigs", Kind::rtigs, "RTIGS"},
        FormatCase{"ZERO", Kind::raw, "ZERO"}, FormatCase{"zero", Kind::raw, "ZERO"},
        FormatCase{"SP3", Kind::raw, "SP3"},
        // Read by no decoder: kept as raw streams. A number without its dot is not guessed at
        // (3.2 or 32?), nor a version past one digit or a major no decoder reads.
        FormatCase{"RTCM32", Kind::none, "ZERO"}, FormatCase{"RTCM 3.10", Kind::none, "ZERO"},
        FormatCase{"RTCM 1", Kind::none, "ZERO"}, FormatCase{"RTCM", Kind::none, "ZERO"},
        FormatCase{"RTCM 3.2 MSM", Kind::none, "ZERO"}, FormatCase{"CMR+", Kind::none, "ZERO"},
        FormatCase{"CMRx", Kind::none, "ZERO"}, FormatCase{"BINEX", Kind::none, "ZERO"},
        FormatCase{"RAW", Kind::none, "ZERO"}, FormatCase{"UBX", Kind::none, "ZERO"},
        FormatCase{"", Kind::none, "ZERO"}, FormatCase{"RTIGS2", Kind::none, "ZERO"}));

}  // namespace
