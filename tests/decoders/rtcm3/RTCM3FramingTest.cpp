// Frame search and CRC: frames are found wherever the reads cut them, exactly once, and garbage
// never grows the buffer.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QVector>
#include <cstring>
#include <random>

#include "RTCM3Framing.h"
#include "RTCM3Parser.h"
#include "kteRtcm3Encoder.h"

namespace {

QByteArray bytes(std::initializer_list<int> values) {
  QByteArray b;
  for (int v : values) {
    b.append(static_cast<char>(v));
  }
  return b;
}

// Drives the search as the decoder does, collecting the payload of every frame delivered.
class FrameFeeder {
 public:
  FrameFeeder() : owned(RTCM3ParserCreate(nullptr, nullptr, nullptr)), parser(*owned) {}

  // Feeds one read; returns the frames it completed.
  QVector<QByteArray> feed(const QByteArray& read) {
    QVector<QByteArray> frames;
    for (char c : read) {
      parser.frameBuffer[parser.bufferedBytes++] = static_cast<unsigned char>(c);
      maxBuffered = std::max(maxBuffered, parser.bufferedBytes);
      if (parser.bufferedBytes < parser.bytesWanted) {
        continue;
      }
      while (GetMessage(parser)) {
        frames.append(QByteArray(reinterpret_cast<const char*>(parser.frameBuffer) + 3, parser.payloadLength));
        // A parser that finds the same frame again and again never returns: fail instead.
        if (frames.size() > read.size()) {
          ADD_FAILURE() << "more frames than bytes: a frame is delivered again";
          return frames;
        }
      }
    }
    return frames;
  }

  RTCM3ParserPointer owned;
  RTCM3ParserData& parser;
  int maxBuffered = 0;
};

const QByteArray emptyFrame = bytes({0xD3, 0x00, 0x00, 0x47, 0xEA, 0x4B});

struct CrcCase {
  QByteArray input;
  int crc;
};

TEST(RTCM3Crc, KnownValues) {
  const CrcCase cases[] = {
      {QByteArray(), 0x000000},
      {QByteArray("123456789"), 0xCDE703},  // the published check value of CRC-24Q
      {bytes({0xD3, 0x00, 0x00}), 0x47EA4B},
      {bytes({0xFF}), int(kteRtcm3Encoder::crc24(bytes({0xFF})))},
  };
  for (const CrcCase& c : cases) {
    EXPECT_EQ(CRC24(c.input.size(), reinterpret_cast<const unsigned char*>(c.input.constData())), c.crc)
        << c.input.toHex().toStdString();
  }
}

TEST(RTCM3Crc, AgreesWithTheBitSerialDefinitionOnRandomData) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    QByteArray data(random() % 1100, '\0');
    for (char& c : data) {
      c = static_cast<char>(random());
    }
    ASSERT_EQ(CRC24(data.size(), reinterpret_cast<const unsigned char*>(data.constData())),
              int(kteRtcm3Encoder::crc24(data)))
        << "length " << data.size();
  }
}

TEST(RTCM3Framing, EmptyPayloadFramesAreEachDeliveredOnce) {
  FrameFeeder feeder;
  const QVector<QByteArray> frames = feeder.feed(emptyFrame + emptyFrame + emptyFrame);
  EXPECT_EQ(frames.size(), 3);
  for (const QByteArray& f : frames) {
    EXPECT_TRUE(f.isEmpty());
  }
  EXPECT_EQ(feeder.parser.bufferedBytes, 0);
}

TEST(RTCM3Framing, FrameFedByteByByteIsDeliveredOnceOnItsLastByte) {
  const QByteArray payload = kteRtcm3Encoder::otherMessage(1005, 16);
  const QByteArray frame = kteRtcm3Encoder::frame(payload);
  FrameFeeder feeder;
  for (int i = 0; i < frame.size(); ++i) {
    const QVector<QByteArray> frames = feeder.feed(frame.mid(i, 1));
    if (i + 1 < frame.size()) {
      ASSERT_TRUE(frames.isEmpty()) << "delivered at byte " << i;
    } else {
      ASSERT_EQ(frames.size(), 1);
      EXPECT_EQ(frames[0], payload);
    }
  }
  EXPECT_TRUE(feeder.feed(QByteArray(10, '\0')).isEmpty());
}

TEST(RTCM3Framing, SeveralFramesInOneReadComeInOrder) {
  const QByteArray a = kteRtcm3Encoder::otherMessage(1005, 10);
  const QByteArray b = kteRtcm3Encoder::otherMessage(1006, 200);
  const QByteArray longest(1023, '\x5A');
  FrameFeeder feeder;
  const QVector<QByteArray> frames =
      feeder.feed(kteRtcm3Encoder::frame(a) + kteRtcm3Encoder::frame(longest) + emptyFrame + kteRtcm3Encoder::frame(b));
  ASSERT_EQ(frames.size(), 4);
  EXPECT_EQ(frames[0], a);
  EXPECT_EQ(frames[1], longest);
  EXPECT_TRUE(frames[2].isEmpty());
  EXPECT_EQ(frames[3], b);
}

TEST(RTCM3Framing, GarbageIsDroppedAndKeepsAtMostTwoBytes) {
  FrameFeeder feeder;
  QByteArray garbage(5000, '\0');
  for (int i = 0; i < garbage.size(); ++i) {
    garbage[i] = static_cast<char>(i % 211);  // never 0xD3
  }
  EXPECT_TRUE(feeder.feed(garbage).isEmpty());
  EXPECT_LE(feeder.parser.bufferedBytes, 2);
  EXPECT_LE(feeder.maxBuffered, 6);  // the shortest frame
  const QByteArray payload = kteRtcm3Encoder::otherMessage(1019, 50);
  const QVector<QByteArray> frames = feeder.feed(kteRtcm3Encoder::frame(payload));
  ASSERT_EQ(frames.size(), 1);
  EXPECT_EQ(frames[0], payload);
}

TEST(RTCM3Framing, PreambleWithReservedBitsSetIsNoFrameStart) {
  const QByteArray payload = kteRtcm3Encoder::otherMessage(1033, 5);
  FrameFeeder feeder;
  // Correct CRCs, but the six bits after the preamble are not zero: no frame of any caster.
  QByteArray stream;
  for (int reserved : {0x01, 0x20, 0x3F}) {
    stream += kteRtcm3Encoder::frame(payload, reserved);
  }
  const QVector<QByteArray> frames = feeder.feed(stream + kteRtcm3Encoder::frame(payload));
  ASSERT_EQ(frames.size(), 1);
  EXPECT_EQ(frames[0], payload);
}

TEST(RTCM3Framing, CorruptedFrameIsSkippedAndTheNextOneFound) {
  const QByteArray a = kteRtcm3Encoder::otherMessage(1005, 20);
  const QByteArray b = kteRtcm3Encoder::otherMessage(1006, 20);
  for (int at : {1, 2, 3, 10, 25}) {  // the length bits, the payload, the CRC
    QByteArray broken = kteRtcm3Encoder::frame(a);
    broken[at] = static_cast<char>(broken[at] ^ 0x01);
    FrameFeeder feeder;
    // A damaged length may announce more bytes than follow; the stream goes on with more frames.
    const QVector<QByteArray> frames =
        feeder.feed(broken + kteRtcm3Encoder::frame(b) + kteRtcm3Encoder::frame(b) + QByteArray(400, '\0'));
    ASSERT_EQ(frames.size(), 2) << "corrupted byte " << at;
    EXPECT_EQ(frames[0], b);
  }
}

TEST(RTCM3Framing, FalsePreambleHoldsTheSearchOnlyUntilItsLengthHasArrived) {
  const QByteArray payload = kteRtcm3Encoder::otherMessage(1005, 30);
  const QByteArray frame = kteRtcm3Encoder::frame(payload);
  FrameFeeder feeder;
  // 0xD3 announcing 1023 bytes, then a true frame: it is found once 1029 bytes are buffered.
  EXPECT_TRUE(feeder.feed(bytes({0xD3, 0x03, 0xFF}) + frame).isEmpty());
  const QVector<QByteArray> frames = feeder.feed(QByteArray(1029 - 3 - frame.size(), '\0'));
  ASSERT_EQ(frames.size(), 1);
  EXPECT_EQ(frames[0], payload);
  EXPECT_LE(feeder.maxBuffered, rtcm3BufferSize);
}

// Frames hidden in junk of several kinds, read in pieces of random size: every frame is found,
// exactly once and in order, and nothing else.
struct GarbageCase {
  const char* name;
  char (*byte)(std::mt19937& random, int i);
};

class RTCM3FramingGarbage : public ::testing::TestWithParam<GarbageCase> {};

TEST_P(RTCM3FramingGarbage, FramesAreAllFoundAndTheBufferStaysBounded) {
  std::mt19937 random(11);
  QByteArray stream;
  QVector<QByteArray> sent;
  for (int i = 0; i < 60; ++i) {
    QByteArray garbage(random() % 1500, '\0');
    for (int k = 0; k < garbage.size(); ++k) {
      garbage[k] = GetParam().byte(random, k);
    }
    const QByteArray payload = kteRtcm3Encoder::otherMessage(1005 + i, random() % 300);
    sent.append(payload);
    stream += garbage + kteRtcm3Encoder::frame(payload);
  }
  stream += QByteArray(1029, '\0');  // lets the search give up on the last false preambles
  FrameFeeder feeder;
  QVector<QByteArray> found;
  for (int at = 0; at < stream.size();) {
    const int n = std::min<int>(1 + random() % 700, stream.size() - at);
    found += feeder.feed(stream.mid(at, n));
    at += n;
  }
  EXPECT_EQ(found, sent);
  EXPECT_LE(feeder.maxBuffered, rtcm3BufferSize);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RTCM3FramingGarbage,
    ::testing::Values(GarbageCase{"RichInPreambles",
                                  [](std::mt19937& r, int) { return static_cast<char>(r() % 4 == 0 ? 0xD3 : r()); }},
                      // Every preamble passes the reserved bits and announces a long frame that overlaps the
                      // next ones, the real frame among them.
                      GarbageCase{"HeadersOfLongFrames",
                                  [](std::mt19937& r, int i) {
                                    const int k = i % 3;
                                    return static_cast<char>(k == 0 ? 0xD3 : k == 1 ? int(r() % 4) : int(r()));
                                  }},
                      GarbageCase{"Preambles", [](std::mt19937&, int) { return static_cast<char>(0xD3); }}),
    [](const ::testing::TestParamInfo<GarbageCase>& info) { return std::string(info.param.name); });

}  // namespace
