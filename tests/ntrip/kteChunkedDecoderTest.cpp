/*
 * Feeds kteChunkedDecoder complete and broken chunked bodies and checks what it appends to the
 * output, what done() and broken() say and which error it names. The first test cuts each wire
 * text into pieces of many sizes, with a new decoder for each size, since a decoder keeps its
 * place in the framing between calls of feed(). The second feeds each broken text in one call and
 * then a good chunk, to show that the failure sticks.
 */
#include <gtest/gtest.h>

#include <QList>

#include "kteChunkedDecoder.h"

namespace {

struct ChunkCase {
  const char* what;
  QByteArray wire;
  QByteArray payload;
  bool done;
};

// Every case is fed whole and in pieces of every size, so that any size line, line end or
// extension is split across reads somewhere.
TEST(ChunkedDecoder, PayloadComesThroughWhateverTheReadsCutThroughTheFraming) {
  // 70000 is 0x11170, the size line of the large case, so five hex digits have to be read.
  const QByteArray big(70000, 'b');
  const QList<ChunkCase> cases = {
      {"one chunk and the zero chunk", "4\r\ndata\r\n0\r\n\r\n", "data", true},
      {"chunks, extensions, both cases of hex digits",
       "3;a=b\r\nabc\r\nA\r\n0123456789\r\nf ; x\r\n0123456789abcde\r\n",
       "abc0123456789"
       "0123456789abcde",
       false},
      {"zero chunk with extension and trailer", "2\r\nxy\r\n0;end\r\nX-A: 1\r\nX-B: 2\r\n\r\n", "xy", true},
      {"bare line feeds", "2\nxy\n0\n\n", "xy", true},
      {"binary data that looks like framing", "6\r\n\r\n0\r\n\r\r\n1\r\n\n\r\n", QByteArray("\r\n0\r\n\r\n", 6) + "\n",
       false},
      {"bytes after the end are not the body's", "1\r\nz\r\n0\r\n\r\nGARBAGE", "z", true},
      {"a large chunk", "11170\r\n" + big + "\r\n", big, false},
  };
  for (const ChunkCase& c : cases) {
    // The large wire is 70009 bytes long, so its piece sizes go 1, 998, 1995 and so on up to
    // 69791: 71 runs in place of 70009.
    for (qsizetype piece = 1; piece <= c.wire.size(); piece += (c.wire.size() > 1000 ? 997 : 1)) {
      kteChunkedDecoder decoder;
      QByteArray out;
      for (qsizetype at = 0; at < c.wire.size(); at += piece) {
        ASSERT_TRUE(decoder.feed(c.wire.mid(at, piece), out))
            << c.what << " piece " << piece << ": " << decoder.error().constData();
      }
      ASSERT_EQ(out, c.payload) << c.what << " piece " << piece;
      EXPECT_EQ(decoder.done(), c.done) << c.what;
    }
  }
}

TEST(ChunkedDecoder, BrokenFramingIsNamedAndStopsTheBody) {
  const struct {
    QByteArray wire;
    const char* error;
    // What came before the break stays delivered: with "4", "data", "XX" the four bytes are in out
    // although feed() fails.
    QByteArray payloadBefore;
  } cases[] = {
      {"zz\r\n", "chunk size line is no number", ""},
      {";ext\r\n", "chunk size line is no number", ""},
      {"4 x\r\ndata\r\n", "chunk size line is no number", ""},
      {"4\r\ndataXX\r\n", "chunk data not followed by its line end", "data"},
      {"1000000000000000\r\n", "chunk size too large", ""},
      {"1;" + QByteArray(kteChunkedDecoder::maxSizeLineBytes, 'e') + "\r\n", "chunk size line too long", ""},
      {"0\r\n" + QByteArray(kteChunkedDecoder::maxTrailerBytes + 10, 'T'), "trailer line too long", ""},
  };
  for (const auto& c : cases) {
    kteChunkedDecoder decoder;
    QByteArray out;
    EXPECT_FALSE(decoder.feed(c.wire, out)) << c.wire.left(40).constData();
    EXPECT_TRUE(decoder.broken());
    EXPECT_EQ(decoder.error(), c.error) << c.wire.left(40).constData();
    EXPECT_EQ(out, c.payloadBefore);
    // Once broken, nothing more comes out.
    EXPECT_FALSE(decoder.feed("1\r\nx\r\n", out));
    EXPECT_EQ(out, c.payloadBefore);
  }
}

}  // namespace
