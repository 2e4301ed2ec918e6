// The decoder counts the frames of a stream by message number, whether it reads them or not: what
// the stream's status shows for streams whose messages yield no record.
#include <gtest/gtest.h>

#include "RTCM3Decoder.h"
#include "kteRtcm3Encoder.h"

namespace {

using Enc = kteRtcm3Encoder;

void feed(RTCM3Decoder& decoder, QByteArray bytes, int piece) {
  for (qsizetype at = 0; at < bytes.size(); at += piece) {
    decoder.Decode(bytes.data() + at, int(std::min<qsizetype>(piece, bytes.size() - at)));
  }
  decoder.obsList.clear();
}

// Only frames whose CRC holds count, each once however the bytes are cut; a frame too short to
// carry a message number, noise and a damaged frame count nothing.
TEST(RTCM3MessageCount, CountsEachFrameWithACorrectCrcByItsNumber) {
  QByteArray damaged = Enc::frame(Enc::otherMessage(1019, 60));
  damaged[20] = char(damaged[20] ^ 0x01);
  const QByteArray stream = Enc::frame(Enc::otherMessage(1077, 40)) + Enc::frame(Enc::otherMessage(1005, 17)) +
                            QByteArray("\xD3\x00\x05noise", 8) + Enc::frame(Enc::otherMessage(1077, 300)) + damaged +
                            Enc::frame(QByteArray()) + Enc::frame(Enc::otherMessage(4094, 8)) +
                            Enc::frame(Enc::otherMessage(1087, 1));
  const QMap<int, qint64> expected{{1005, 1}, {1077, 2}, {1087, 1}, {4094, 1}};
  for (int piece : {1, 7, 1000}) {
    RTCM3Decoder decoder;
    EXPECT_TRUE(decoder.messageTypes().isEmpty());
    feed(decoder, stream, piece);
    EXPECT_EQ(decoder.messageTypes(), expected) << piece;
  }
}

// A stream of ever new numbers keeps a bounded table: numbers past the bound are not counted,
// those already known still are.
TEST(RTCM3MessageCount, CountsABoundedNumberOfDistinctNumbers) {
  QByteArray stream;
  for (int type = 1; type <= rtcm3MaxMessageTypes + 10; ++type) {
    stream += Enc::frame(Enc::otherMessage(type, 2));
  }
  stream += Enc::frame(Enc::otherMessage(1, 2));
  RTCM3Decoder decoder;
  feed(decoder, stream, 512);
  const QMap<int, qint64> counts = decoder.messageTypes();
  EXPECT_EQ(counts.size(), rtcm3MaxMessageTypes);
  EXPECT_EQ(counts.value(1), 2);
  EXPECT_FALSE(counts.contains(rtcm3MaxMessageTypes + 1));
}

}  // namespace
