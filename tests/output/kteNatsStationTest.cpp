// A station's information on the broker: read back as written, the same bytes (and message id)
// for the same knowledge whatever the decoder's revision, and parts told later never erased.
#include <gtest/gtest.h>

#include <cstring>

#include "kteNatsStation.h"

namespace {

kteStationInfo told(bool position, bool antenna, bool receiver, int revision) {
  kteStationInfo info;
  info.revision = revision;
  if (position) {
    info.hasPosition = info.hasAntennaHeight = true;
    info.x = 4075580.3941;
    info.y = 931853.9712;
    info.z = 4801568.2432;
    info.antennaHeight = 0.071;
  }
  if (antenna) {
    info.hasAntenna = true;
    std::strcpy(info.antennaType, "LEIAR25.R3      LEIT");
    std::strcpy(info.antennaSerial, "10180007");
  }
  if (receiver) {
    info.hasReceiver = true;
    std::strcpy(info.receiverType, "LEICA GR25");
    std::strcpy(info.receiverVersion, "4.31/7.403");
    std::strcpy(info.receiverSerial, "1830399");
  }
  return info;
}

TEST(NatsStation, ReadsBackWhatWasWrittenAndRefusesWhatIsNotOne) {
  const QByteArray body = kteNatsStation::encode("WTZR0", told(true, true, true, 3));
  ASSERT_EQ(body.size(), kteNatsStation::size);
  QByteArray station;
  kteStationInfo info;
  ASSERT_TRUE(kteNatsStation::decode(body, station, info));
  EXPECT_EQ(station, "WTZR0");
  EXPECT_TRUE(info.hasPosition && info.hasAntennaHeight && info.hasAntenna && info.hasReceiver);
  EXPECT_EQ(info.x, 4075580.3941);
  EXPECT_EQ(info.antennaHeight, 0.071);
  EXPECT_STREQ(info.antennaType, "LEIAR25.R3      LEIT");
  EXPECT_STREQ(info.receiverSerial, "1830399");
  for (const QByteArray& bad : {body.left(100), QByteArray("KTE") + body.mid(3), body + "x"}) {
    EXPECT_FALSE(kteNatsStation::decode(bad, station, info));
  }
}

TEST(NatsStation, TheSameKnowledgeIsTheSameMessageIdInEveryInstance) {
  kteStationInfo a = told(true, true, false, 2), b = told(true, true, false, 7);
  // What lies past a text's end in the decoder's buffer is no part of it.
  std::memcpy(b.antennaSerial + 9, "junk", 4);
  std::memcpy(b.receiverType, "stale", 5);  // a part not told
  const QByteArray bodyA = kteNatsStation::encode("WTZR0", a), bodyB = kteNatsStation::encode("WTZR0", b);
  EXPECT_EQ(bodyA, bodyB);
  EXPECT_EQ(kteNatsStation::messageId("WTZR0", bodyA), kteNatsStation::messageId("WTZR0", bodyB));
  EXPECT_TRUE(kteNatsStation::messageId("WTZR0", bodyA).startsWith("WTZR0.station."));
  const QByteArray more = kteNatsStation::encode("WTZR0", told(true, true, true, 3));
  EXPECT_NE(kteNatsStation::messageId("WTZR0", more), kteNatsStation::messageId("WTZR0", bodyA));
}

TEST(NatsStation, AMessageThatLacksAPartDoesNotTakeItAway) {
  kteStationInfo known;
  kteNatsStation::merge(known, told(true, true, true, 3));
  const int revision = known.revision;
  // Another instance joined later and has only heard the antenna so far.
  kteNatsStation::merge(known, told(false, true, false, 1));
  EXPECT_TRUE(known.hasPosition && known.hasReceiver);
  EXPECT_STREQ(known.receiverType, "LEICA GR25");
  EXPECT_EQ(known.revision, revision) << "nothing changed";
  kteStationInfo moved = told(true, false, false, 4);
  moved.x += 1.0;
  kteNatsStation::merge(known, moved);
  EXPECT_EQ(known.x, 4075581.3941);
  EXPECT_GT(known.revision, revision);
}

}  // namespace
