// Station messages kept for the RINEX headers (antenna reference point and height, antenna and
// receiver descriptors), and which source-table message lists KTE can decode.
#include <gtest/gtest.h>

#include <memory>

#include "RTCM3Decoder.h"
#include "kteRtcm3Encoder.h"

namespace {

using Enc = kteRtcm3Encoder;

// Each test gets a fresh decoder, so revisions count from 0, and messages collects what the
// decoder reports through its sink.
class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    decoder = std::make_unique<RTCM3Decoder>();
    decoder->setMessageSink([this](const QByteArray& m) { messages.append(m); });
  }
  // Wraps the payload in a frame and decodes it in one call; station messages must never yield
  // observations. The result refers to the decoder's own data, so check it before feeding the next
  // message.
  const kteStationInfo& feed(const QByteArray& payload) {
    QByteArray frame = Enc::frame(payload);
    decoder->Decode(frame.data(), frame.size());
    EXPECT_TRUE(decoder->obsList.empty());
    return *decoder->stationInfo();
  }
  std::unique_ptr<RTCM3Decoder> decoder;
  QList<QByteArray> messages;
};

// The pointer is valid from the start; the has flags tell whether a part is known.
TEST_F(StationTest, NothingIsKnownBeforeTheFirstStationMessage) {
  const kteStationInfo* info = decoder->stationInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_FALSE(info->hasPosition || info->hasAntennaHeight || info->hasAntenna || info->hasReceiver);
  EXPECT_EQ(info->revision, 0);
}

TEST_F(StationTest, EachMessageAddsItsPartAndRaisesTheRevisionOnlyWhenSomethingChanged) {
  const kteStationInfo& a = feed(Enc::stationPosition(1005, 4075580.3172, 931854.0345, -4801568.2498));
  EXPECT_TRUE(a.hasPosition);
  EXPECT_FALSE(a.hasAntennaHeight);
  // The message codes coordinates in steps of 0.1 mm, so these four-decimal values survive the
  // coding and only floating-point error remains.
  EXPECT_NEAR(a.x, 4075580.3172, 1e-6);
  EXPECT_NEAR(a.y, 931854.0345, 1e-6);
  EXPECT_NEAR(a.z, -4801568.2498, 1e-6);
  EXPECT_EQ(a.revision, 1);
  // Every ten seconds the same again: no change.
  EXPECT_EQ(feed(Enc::stationPosition(1005, 4075580.3172, 931854.0345, -4801568.2498)).revision, 1);

  // The position is the same as before; the height alone raises the revision from 1 to 2.
  const kteStationInfo& b = feed(Enc::stationPosition(1006, 4075580.3172, 931854.0345, -4801568.2498, 1.2345));
  EXPECT_TRUE(b.hasAntennaHeight);
  EXPECT_NEAR(b.antennaHeight, 1.2345, 1e-9);
  EXPECT_EQ(b.revision, 2);

  const kteStationInfo& c = feed(Enc::antennaDescriptor(1008, "TRM59800.00     SCIS", "5000118382"));
  EXPECT_TRUE(c.hasAntenna);
  EXPECT_STREQ(c.antennaType, "TRM59800.00     SCIS");
  EXPECT_STREQ(c.antennaSerial, "5000118382");
  EXPECT_EQ(c.revision, 3);
  // 1007 names the descriptor only; the serial number stays.
  const kteStationInfo& d = feed(Enc::antennaDescriptor(1007, "LEIAR25.R4      LEIT"));
  EXPECT_STREQ(d.antennaType, "LEIAR25.R4      LEIT");
  EXPECT_STREQ(d.antennaSerial, "5000118382");
  EXPECT_EQ(d.revision, 4);

  // One message replaces both antenna texts and brings three receiver texts, yet the revision
  // rises by one only, from 4 to 5.
  const kteStationInfo& e = feed(
      Enc::receiverDescriptor("JAVRINGANT_DM   NONE", "00464", "JAVAD TRE_G3TH DELTA", "3.6.7 Mar,21,2017", "0087"));
  EXPECT_TRUE(e.hasReceiver);
  EXPECT_STREQ(e.antennaType, "JAVRINGANT_DM   NONE");
  EXPECT_STREQ(e.antennaSerial, "00464");
  EXPECT_STREQ(e.receiverType, "JAVAD TRE_G3TH DELTA");
  EXPECT_STREQ(e.receiverVersion, "3.6.7 Mar,21,2017");
  EXPECT_STREQ(e.receiverSerial, "0087");
  EXPECT_EQ(e.revision, 5);
  EXPECT_TRUE(e.hasPosition);  // what the other messages said is kept
  // Well-formed messages, repeated ones included, are accepted without a report.
  EXPECT_TRUE(messages.isEmpty());
}

TEST_F(StationTest, TextsFromTheStreamAreCutToTheirFieldAndKeptPrintable) {
  const QByteArray longName(40, 'A');
  // The serial number holds an escape character and a newline, which could drive a terminal or
  // break a header line. Each becomes one question mark, so the length stays 7.
  const kteStationInfo& a = feed(Enc::antennaDescriptor(1008, longName, QByteArray("SN\x1b[2J\n", 7)));
  EXPECT_EQ(std::string(a.antennaType), std::string(31, 'A'));
  EXPECT_STREQ(a.antennaSerial, "SN?[2J?");
  // Only the cut is reported; replacing characters is silent.
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0], "A station descriptor of 40 characters is cut to 31");
}

TEST_F(StationTest, MessagesShorterThanTheirFieldsChangeNothingAndAreSaidSo) {
  // A complete message first, so that there is a known state, revision 1 and x = 1, for the cut
  // ones to leave alone.
  feed(Enc::stationPosition(1006, 1, 2, 3, 0.5));
  // The cuts fall at different places: inside the last number, inside a text, and in the last case
  // after three bytes, which hold just the message number and station number.
  const QByteArray cut[] = {
      Enc::stationPosition(1005, 7, 8, 9).chopped(1),
      Enc::stationPosition(1006, 7, 8, 9, 1.5).chopped(1),
      Enc::antennaDescriptor(1007, "ABCDEF").chopped(3),
      Enc::antennaDescriptor(1008, "ABC", "123456").chopped(2),
      Enc::receiverDescriptor("A", "B", "C", "D", "EFGH").chopped(2),
      Enc::receiverDescriptor("A", "B", "C", "D", "E").left(3),
  };
  for (const QByteArray& payload : cut) {
    const kteStationInfo& info = feed(payload);
    EXPECT_EQ(info.revision, 1);
    // The cut position messages carry 7 here, so a partly stored one would show.
    EXPECT_DOUBLE_EQ(info.x, 1.0);
    EXPECT_FALSE(info.hasAntenna);
  }
  ASSERT_FALSE(messages.isEmpty());
  EXPECT_TRUE(messages[0].startsWith("Message 1005 ignored: shorter than its fields")) << messages[0].toStdString();
}

// One decodable observation message is enough, whatever else is listed. Commas and spaces both
// separate entries and the rate in brackets may be missing. Numbers must match whole, so 10770 is
// not taken for 1077, and the 1004 in 1013(1004) is a rate.
TEST(RTCM3CanDecode, SourceTableMessageListsWithADecodableObservationMessage) {
  struct Case {
    const char* details;
    bool decodable;
  };
  const Case cases[] = {
      {"1004(1),1006(10),1008(10),1012(1),1033(10)", true},
      {"1002(1),1006(10)", true},
      {"1010(1)", true},
      {"1077(1),1087(1),1097(1),1127(1),1005(10)", true},
      {"1074(1) 1084(1)", true},
      {"1115(1)", true},
      {"1126", true},
      {"1005(10),1230(10),1084(1)", true},
      {"1071(1),1081(1),1091(1)", false},  // MSM1 to MSM3 carry ranges modulo one millisecond
      {"1073(1),1083(1),1123(1)", false},
      {"1104(1),1107(1)", true},  // SBAS
      {"1001(1),1003(1),1009(1),1011(1)", false},
      {"1005(10),1019(60),1020(60),1230(10)", false},
      {"1033(3600),1013(1004)", false},  // a rate is no message number
      {"10770(1)", false},
      {"", false},
      {"RTCM 3.2", false},
  };
  // Not fatal, so one run names every list that is judged wrongly.
  for (const Case& c : cases) {
    EXPECT_EQ(RTCM3Decoder::canDecode(c.details), c.decodable) << c.details;
  }
}

}  // namespace
