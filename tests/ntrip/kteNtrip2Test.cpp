// NTRIP 2.0 streams against the test caster: the request's bytes, the chunked answer undone on
// its way to the decoder and the raw file, and GGA sentences repeated at the configured interval
// on both protocol versions.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "kteClock.h"
#include "kteMessageLines.h"
#include "kteNtripRequest.h"
#include "kteStreamHarness.h"
#include "kteUtils.h"

namespace {

using kteMessageLines::joined;

kteCasterLink ntrip(int version) {
  kteCasterLink link;
  link.ntripVersion = version;
  return link;
}

// The request the caster got on connection n, once its header is in.
QByteArray requestOf(const kteTestCaster& caster, int n) {
  kteTestCaster::waitFor([&] { return caster.requests().value(n).bytes.contains("\r\n\r\n"); }, 5000);
  return caster.requests().value(n).bytes;
}

TEST(Ntrip2, RequestIsHttp11WithHostVersionAndAgentAndTheAccountOnlyWhenThereIsOne) {
  const QByteArray agent = "User-Agent: NTRIP KTE 1.4\r\n";
  struct {
    const char* what;
    QUrl url;
    bool absolute;
    QByteArray gga;
    QByteArray bytes;
  } cases[] = {
      {"stream with account",
       QUrl("//us%40er:p%3Aw@caster.example:2101/ABCD0"),
       false,
       {},
       "GET /ABCD0 HTTP/1.1\r\nHost: caster.example:2101\r\nNtrip-Version: Ntrip/2.0\r\n" + agent +
           "Authorization: Basic " + QByteArray("us@er:p:w").toBase64() + "\r\nConnection: close\r\n\r\n"},
      {"source-table without account",
       QUrl("//caster.example:2101"),
       false,
       {},
       "GET / HTTP/1.1\r\nHost: caster.example:2101\r\nNtrip-Version: Ntrip/2.0\r\n" + agent +
           "Connection: close\r\n\r\n"},
      {"through a plain proxy, with GGA", QUrl("//u:p@caster.example:2101/VRS"), true, "$GPGGA,x*00\r\n",
       "GET http://caster.example:2101/VRS HTTP/1.1\r\nHost: caster.example:2101\r\nNtrip-Version: Ntrip/2.0\r\n" +
           agent + "Authorization: Basic " + QByteArray("u:p").toBase64() + "\r\nConnection: close\r\n\r\n" +
           "$GPGGA,x*00\r\n"},
      {"an IPv6 caster",
       QUrl("//[::1]:2101/M"),
       false,
       {},
       "GET /M HTTP/1.1\r\nHost: [::1]:2101\r\nNtrip-Version: Ntrip/2.0\r\n" + agent + "Connection: close\r\n\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kteNtripRequest::build(c.url, 2, c.absolute, c.gga), c.bytes) << c.what;
  }
  EXPECT_EQ(kteNtripRequest::tunnel("caster.example", 443),
            "CONNECT caster.example:443 HTTP/1.1\r\nHost: caster.example:443\r\n" + agent + "\r\n");
}

TEST(Ntrip2, ChunkedStreamReachesTheDecoderAsItsPayloadAcrossReadsAndReconnections) {
  kteClock::setFixed(dateAndTimeFromGPSweek(1430, 1000.0));
  QByteArray lines;
  for (int i = 0; i < 40; ++i) {
    lines += "1430 " + QByteArray::number(1000 + i) + "\n";
  }
  kteTestCaster caster;
  // Chunks of 7 bytes cut the records; 3-byte pieces cut the size lines and their line ends.
  caster.setReplies("/M", {kteTestCasterReply::ntrip2(lines.left(200), 7, true, 3, 1),
                           kteTestCasterReply::ntrip2(lines.mid(200), 5, false, 4, 1)});
  kteStreamHarness h(caster, "M", "ZERO", 2000, 10);
  h.stream().setCasterLink(ntrip(2));
  h.stream().setDecoder(new kteLineDecoder);
  h.start();
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return h.records.size() >= 40; }, 20000)) << joined(h.messages).constData();
  kteClock::reset();
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(h.records[i].seconds, 1000.0 + i) << i;
  }
  // The zero chunk ended the first answer; the second connection went on where it left off.
  EXPECT_EQ(h.messages,
            QList<QByteArray>({"M: stream ended by the caster, reconnecting", "M: reconnected after 1 attempt"}));
  EXPECT_EQ(caster.connectionCount("/M"), 2);
  EXPECT_TRUE(requestOf(caster, 0).startsWith(
      "GET /M HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(caster.port()) + "\r\nNtrip-Version: Ntrip/2.0\r\n"));
}

TEST(Ntrip2, RawStreamArrivesByteForByte) {
  QTemporaryDir dir;
  QByteArray data;
  for (int i = 0; i < 6000; ++i) {
    data += char((i * 131 + 7) % 256);
  }
  kteTestCaster caster;
  caster.setReply("/M", kteTestCasterReply::ntrip2(data, 1000, false, 333, 1));
  kteStreamHarness h(caster, "M", "ZERO", 2000, 10);
  h.stream().setCasterLink(ntrip(2));
  h.stream().setRawFileDirectory(dir.path());
  h.start();
  QFile file(dir.path() + "/M_" + kteClock::nowLocal().date().toString("yyMMdd"));
  auto content = [&] {
    file.close();
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return content().size() >= data.size(); }, 10000))
      << joined(h.messages).constData();
  EXPECT_EQ(content(), data);
  EXPECT_EQ(h.messages, QList<QByteArray>{"M: Get Data in original format"});
}

// The seconds of day of every GGA sentence in bytes, in the order sent.
QList<int> ggaSeconds(const QByteArray& bytes) {
  QList<int> seconds;
  for (qsizetype at = bytes.indexOf("$GPGGA,"); at >= 0; at = bytes.indexOf("$GPGGA,", at + 1)) {
    const QByteArray t = bytes.mid(at + 7, 6);
    seconds << t.left(2).toInt() * 3600 + t.mid(2, 2).toInt() * 60 + t.mid(4, 2).toInt();
  }
  return seconds;
}

// A virtual reference station's stream. Each sentence carries the second it was made in: with an
// interval of 1 s no two sentences share a second, and three of them arrive while the stream
// goes on. With 0 the request's sentence stays the only one while the caster's paced stream
// delivers for seconds.
TEST(Ntrip2, GgaIsSentAgainEveryIntervalOnBothVersionsAndOnlyWithTheRequestAtZero) {
  QTemporaryDir dir;
  const QByteArray data(600, 'd');
  struct Case {
    int version;
    int interval;
  };
  for (const Case c : {Case{1, 1}, Case{2, 1}, Case{1, 0}}) {
    kteTestCaster caster;
    caster.setReply("/VRS", c.version == 2 ? kteTestCasterReply::ntrip2(data, 10, false, 15, 100)
                                           : kteTestCasterReply::stream(data, 10, 100));
    kteStreamHarness h(caster, "VRS", "ZERO", 20000, 10, "yes");
    h.stream().setCasterLink(ntrip(c.version));
    h.stream().setGgaInterval(c.interval);
    h.stream().setRawFileDirectory(dir.path());
    h.start();
    auto sent = [&] { return caster.requests().value(0).bytes; };
    if (c.interval > 0) {
      ASSERT_TRUE(kteTestCaster::waitFor([&] { return ggaSeconds(sent()).size() >= 3; }, 15000)) << c.version;
      const QList<int> seconds = ggaSeconds(sent());
      for (int i = 1; i < seconds.size(); ++i) {
        EXPECT_GE((seconds[i] - seconds[i - 1] + 86400) % 86400, 1) << c.version << " sentence " << i;
      }
    } else {
      QFile raw(dir.path() + "/VRS_" + kteClock::nowLocal().date().toString("yyMMdd"));
      ASSERT_TRUE(kteTestCaster::waitFor([&] { return raw.size() >= 350; }, 15000));  // 3.5 s of the caster's pace
      EXPECT_EQ(ggaSeconds(sent()).size(), 1);
    }
    // Every sentence is whole: the request's header, then nothing but sentences.
    const QByteArray bytes = sent();
    const QByteArray after = bytes.mid(bytes.indexOf("\r\n\r\n") + 4);
    for (const QByteArray& line : after.split('\n')) {
      EXPECT_TRUE(line.isEmpty() ||
                  (line.startsWith("$GPGGA,") && line.endsWith("\r") && line.contains(",5005.4000,N,00839.6000,E,")))
          << line.constData();
    }
    EXPECT_EQ(caster.connectionCount("/VRS"), 1);
    QFile::remove(dir.path() + "/VRS_" + kteClock::nowLocal().date().toString("yyMMdd"));
  }
}

// A sixth field meant as a protocol but naming none known keeps the stream from starting (its
// account must not go out in the clear to a caster meant for TLS); any other text there, a field
// an old entry's double blank moved, is passed over as it always was.
TEST(Ntrip2, AnUnknownProtocolIsNotStartedAndAMovedFieldIsPassedOver) {
  kteTestCaster caster;
  caster.setReply("/M", kteTestCasterReply::stream("data"));
  const kteOptions options;
  {
    kteStreamHarness typo(caster, "M", "ZERO");
    typo.stream().setCasterLink(
        kteCasterLink::fromEntry(kteMountPoint::splitEntry(caster.entry("M", "ZERO") + " ntrip2+TSL"), options));
    typo.start();
    ASSERT_TRUE(kteTestCaster::waitFor([&] { return typo.errors == 1; }, 5000));
    EXPECT_EQ(typo.messages, QList<QByteArray>{"M: unknown caster protocol ntrip2+TSL in the entry (known: ntrip1, "
                                               "ntrip2, ntrip1+tls, ntrip2+tls)"});
    EXPECT_EQ(caster.connectionCount(), 0);
  }
  QTemporaryDir dir;
  kteStreamHarness moved(caster, "M", "ZERO");
  const QString entry = caster.entryUrl("M") + " ZERO 50  8 no";
  const kteCasterLink link = kteCasterLink::fromEntry(kteMountPoint::splitEntry(entry), options);
  EXPECT_EQ(link.ntripVersion, 1);
  EXPECT_FALSE(link.tls);
  moved.stream().setCasterLink(link);
  moved.stream().setRawFileDirectory(dir.path());
  moved.start();
  ASSERT_TRUE(moved.waitForMessage("M: Get Data in original format"));
  EXPECT_TRUE(caster.requests().value(0).bytes.startsWith("GET /M HTTP/1.0\r\n"));
}

}  // namespace
